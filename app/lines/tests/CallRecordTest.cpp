// The call record: engine events to status codes and texts, intercom and auto-answer, barge-in and
// conference marking, failure texts, and the release of the line at the end.
#include <gtest/gtest.h>

#include "app/core/ToolsDurations.h"
#include "app/lines/OldSipCall.h"
#include "testing/FakeMainLoop.h"

using namespace std::chrono_literals;

namespace {

// Drives one OldSipCall by calling its engine events directly, with an environment that counts
// what the record asks for. The record starts as an incoming call on the line; tests that need a
// placed or an untouched call make their own.
struct RecordFixture : ::testing::Test {
    RecordFixture() {
        tools::setTranslator([](const QString& k) { return k; });
        env.isCurrentLine = [this](PhoneLine*) { return current; };
        // One mark turns the line into a conference line, as markConferenceLine raises the same
        // counter. Setting conferenceMarks to 0 therefore also makes the line a plain one again.
        env.isConferenceLine = [this](PhoneLine*) { return conferenceMarks > 0; };
        env.markConferenceLine = [this](PhoneLine*) { ++conferenceMarks; };
        env.lineIndex = [](PhoneLine*) { return 2; };
        env.setTransferStatus = [this](PhoneLine*, int s) { transferStatus = s; };
        env.callStateChanged = [this](PhoneLine*, OldSipCall* c) {
            // Takes code and text as they stand at the moment of the call, for example "5
            // .msg.dialing", so the record must have set both before it tells the view.
            shown << QStringLiteral("%1 %2").arg(c->m_nVCECallStatus).arg(c->m_callStatusText);
        };
        env.answer = [this](PhoneLine*) { ++answers; };
        env.releaseLine = [this](PhoneLine*) { ++releases; };
        env.hasSession = [this] { return session; };
        env.conferenceExtension = [] { return QStringLiteral("800"); };
        env.privateConferenceNumber = [] { return QStringLiteral("8123"); };
        env.autoAnswer = [this] { return autoAnswer; };
        env.canProceedIntercom = [] { return true; };
        env.microphonePresent = [this] { return microphone; };
        // Keeps the action instead of running it, so a test can see that it was handed over and
        // then run it by hand.
        env.intercomStart = [this](std::function<void()> action) { intercomAction = std::move(action); };
        env.busyStart = [this] { ++busy; };
        record = std::make_unique<OldSipCall>(env);
        record->incomingCallVCE(line);
    }
    ~RecordFixture() override { tools::setTranslator(nullptr); }

    FakeMainLoop loop;
    CallRecordEnv env;
    std::unique_ptr<OldSipCall> record;
    int lineStorage = 0;
    PhoneLine* line = reinterpret_cast<PhoneLine*>(&lineStorage);
    bool current = true, session = true, autoAnswer = false, microphone = true;
    int conferenceMarks = 0, transferStatus = 0, answers = 0, releases = 0, busy = 0;
    QStringList shown;
    std::function<void()> intercomAction;
};

TEST_F(RecordFixture, EventsToCodesAndTexts) {
    record->onVCEDialing();
    record->onVCEEstablished(false);
    record->onVCEHold();
    record->onVCEEstablished(false);
    record->onVCEHeld();
    // The list is compared whole: one entry for each event, and none from the incomingCallVCE in
    // the constructor.
    EXPECT_EQ(shown, (QStringList{"5 .msg.dialing", "2 .msg.connected", "6 .msg.hold", "2 .msg.connected",
                                  "7 .msg.held"}));
    EXPECT_TRUE(record->m_bAnswered);
    EXPECT_EQ(releases, 0);
}

TEST_F(RecordFixture, RingingIntercomAndAutoAnswer) {
    // Code 8 needs the current line and either a caller who asked for intercom or the auto-answer
    // setting. When both apply the intercom text wins. Off the current line the call rings with
    // code 4, whatever was asked.
    struct Case {
        bool asked, autoAnswer, current;
        int code;
        const char* text;
        bool answersItself;
    } cases[] = {
        {false, false, true, 4, ".msg.ringing", false},    {true, false, false, 4, ".msg.ringing", false},
        {false, true, true, 8, ".msg.aacall", true},       {true, true, true, 8, ".msg.intercomcall", true},
        {true, false, true, 8, ".msg.intercomcall", true}, {false, true, false, 4, ".msg.ringing", false},
    };
    for (const Case& c : cases) {
        // Cleared first, because an action left from an earlier row would pass for one handed over
        // in this row.
        intercomAction = nullptr;
        answers = 0;
        record = std::make_unique<OldSipCall>(env);
        record->incomingCallVCE(line);
        record->m_bIntercom = c.asked;
        autoAnswer = c.autoAnswer;
        current = c.current;
        record->onVCERinging();
        EXPECT_EQ(record->m_nVCECallStatus, c.code);
        EXPECT_EQ(record->m_callStatusText, QString::fromLatin1(c.text));
        ASSERT_EQ(bool(intercomAction), c.answersItself);
        if (intercomAction)
            intercomAction();
        EXPECT_EQ(answers, c.answersItself ? 1 : 0);
    }
}

TEST_F(RecordFixture, BargeInAndConferenceNumbers) {
    record->m_remoteExt = QStringLiteral("cm_barge_in");
    record->m_remoteName = QStringLiteral("X");
    record->onVCERinging();
    EXPECT_TRUE(record->m_bBargedIn);
    // The marker in place of a number is replaced by a translated label and the name is emptied,
    // so the view shows neither of the raw values.
    EXPECT_EQ(record->m_remoteExt, QStringLiteral(".accall.mnu.bargein"));
    EXPECT_TRUE(record->m_remoteName.isEmpty());
    EXPECT_EQ(conferenceMarks, 0);

    // A call to the conference extension or the private conference number, taken or placed, marks its line
    // (the line the Conference button goes back to); another number does not.
    const struct Case {
        const char* number;
        bool placed;
        bool marked;
    } cases[] = {{"800", false, true}, {"8123", false, true}, {"800", true, true},
                 {"8123", true, true}, {"301", true, false},  {"301", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + (c.placed ? " placed" : " taken"));
        conferenceMarks = 0;
        record = std::make_unique<OldSipCall>(env);
        if (c.placed)
            record->makeCallVCE(line);
        else
            record->incomingCallVCE(line);
        // The number is set after the call has its line and before the event, so it is the event
        // that compares it and marks the line.
        record->m_remoteExt = QString::fromLatin1(c.number);
        c.placed ? record->onVCEDialing() : record->onVCERinging();
        EXPECT_EQ(conferenceMarks, c.marked ? 1 : 0);
    }

    conferenceMarks = 0;
    // The extension with a suffix counts as the conference too. The record is the one from the
    // last row, 301, which had not marked its line.
    record->m_remoteExt = QStringLiteral("800**5");
    record->onVCERefreshContact();
    EXPECT_EQ(conferenceMarks, 1);
    record->onVCERefreshContact();  // already a conference line
    EXPECT_EQ(conferenceMarks, 1);

    // Without a session even the plain conference extension leaves the line unmarked.
    session = false;
    conferenceMarks = 0;
    record->m_remoteExt = QStringLiteral("800");
    record->onVCERinging();
    EXPECT_EQ(conferenceMarks, 0);
}

TEST_F(RecordFixture, FailureTexts) {
    // A message from the engine is shown as it is. Without one, 503 is named in the text, while
    // 12345 and 0 become an internal error, or a missing microphone if there is none.
    struct Case {
        int code;
        const char* message;
        bool microphone;
        const char* text;
    } cases[] = {
        {486, "Busy here", true, "Busy here"},
        {503, "", true, ".msg.callfailed, error 503"},
        {12345, "", true, ".msg.callfailed, internal error"},
        {12345, "", false, ".msg.callfailed, no microphone"},
        {0, "", true, ".msg.callfailed, internal error"},
    };
    for (const Case& c : cases) {
        microphone = c.microphone;
        // The false says that the call lives on, which is why one record can take all the rows and
        // the line is not released at the end.
        record->onVCERequestFailed(3, c.code, false, QString::fromUtf8(c.message));
        EXPECT_EQ(record->m_callStatusText, QString::fromUtf8(c.text)) << c.code;
    }
    EXPECT_EQ(transferStatus, 3);
    EXPECT_EQ(releases, 0);
}

TEST_F(RecordFixture, FailedCallPlaysBusyAndReleasesTheLineOnceHalfASecondLater) {
    record->onVCEDialing();
    // The true says that the call is gone. The status turns to 1 at once, but tone and release
    // wait, so the failure text stays on the line for 500 ms: nothing at 499, both at 500.
    record->onVCERequestFailed(0, 486, true, QStringLiteral("Busy"));
    EXPECT_EQ(record->m_nVCECallStatus, 1);
    loop.advance(499ms);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(releases, 0);
    loop.advance(1ms);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(shown.last(), QStringLiteral("1 Busy"));
    // An end reported after the failure must not release the line a second time, as it may already
    // carry another call.
    record->onVCEEnded();
    EXPECT_EQ(releases, 1);
}

TEST_F(RecordFixture, EndedAtOnceWithTheDurationWhenConnected) {
    // A call that never connected ends without a duration in its text, and its line is released
    // without the loop having to run.
    record->onVCEEnded();
    EXPECT_EQ(shown.last(), QStringLiteral("1 .msg.callended"));
    EXPECT_EQ(releases, 1);

    auto connected = std::make_unique<OldSipCall>(env);
    connected->makeCallVCE(line);
    connected->onVCEEstablished(false);
    // Moves the start back by 65 seconds instead of waiting. It has to follow onVCEEstablished,
    // which sets the start time.
    connected->m_timeStart = connected->m_timeStart.addSecs(-65);
    connected->onVCEEnded();
    EXPECT_EQ(connected->m_callStatusText,
              QStringLiteral(".msg.callended, %1").arg(tools::stringFormatDuration(65, false)));
    EXPECT_EQ(busy, 0);
}

TEST_F(RecordFixture, HoldBeforeConnectStartsTheTimerAndNoMicrophoneShows) {
    EXPECT_EQ(record->getCallCurrentDuration(), -1);
    // The duration is -1 until the timer starts; a hold that comes before any established event
    // starts it as well, giving 0.
    record->onVCEHold();
    EXPECT_EQ(record->getCallCurrentDuration(), 0);
    microphone = false;
    record->onVCEEstablished(false);
    EXPECT_EQ(record->m_callStatusText, QStringLiteral(".msg.connected, no microphone"));
}

TEST_F(RecordFixture, ARecordGoneBeforeItsBusyToneDoesNothing) {
    record->onVCERequestFailed(0, 486, true, QString());
    // The delayed work must be bound to the record's life: one second is well past the 500 ms, and
    // a callback still pending would use a freed record.
    record.reset();
    loop.advance(1s);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(releases, 0);
}

}  // namespace
