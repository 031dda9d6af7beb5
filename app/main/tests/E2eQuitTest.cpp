// A quit (SIGTERM, as the menu's Quit) in each state a call can be in: ringing in (as the caller gives up,
// while the program may still be ending the call, and once it has released the line), dialling out,
// connected and held. The program ends by itself with status 0 within the step's
// bound, having said so in its log; when it does not, the harness prints how it ended (its status, its
// signal with every thread's backtrace from its core, or every thread's backtrace when it hangs).
#include <gtest/gtest.h>

#include <csignal>

#include <QRegularExpression>
#include <QString>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"

using namespace qp::stack::test;

namespace {

enum class State { RingingIn, AsTheCallerGivesUp, RangInAndGaveUp, DiallingOut, Connected, Held };

struct Case {
    const char* name;
    State state;
};

class E2eQuit : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(sip.start(e2e::registrar()) && sip.waitListening()) << sip.errors();
        // Nothing listens on the API's port: the API session fails on its own and the SIP side goes on.
        ASSERT_TRUE(e2e::importAccount(phone, sip.port(),
                                       QStringLiteral("http://127.0.0.1:%1").arg(freePort()), &error))
            << error.toStdString();
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
            << diagnostics();
        ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound)) << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }

    std::string diagnostics() {
        return phone.diagnostics(6000) + "\n--- peer ---\n" + peer.messages() + peer.errors();
    }
    QString lineStatus() { return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus")).text; }
    void dial(uint16_t port) {
        e2e::typeNumber(x.display(), phone, window, QStringLiteral("sip:300@127.0.0.1:%1").arg(port));
        e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Return")});
    }
    // The in-call panel's button above its caption.
    bool clickPanelButton(const QString& caption) {
        return e2e::clickPanelButton(x.display(), phone, caption);
    }

    e2e::XServer x;
    SippPeer sip;
    SippPeer peer;
    e2e::Phone phone;
    QString window;
};

TEST_P(E2eQuit, EndsTheProgramWhateverTheCall) {
    switch (GetParam().state) {
        case State::RingingIn:
        case State::AsTheCallerGivesUp:
        case State::RangInAndGaveUp: {
            static const QRegularExpression contact(
                QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
            const QRegularExpressionMatch at = contact.match(QString::fromStdString(sip.messages()));
            ASSERT_TRUE(at.hasMatch()) << sip.messages();
            // The caller that gives up hangs up after a while of ringing: the quit comes once it has.
            const bool givesUp = GetParam().state != State::RingingIn;
            SippOptions in =
                sippScenario(givesUp ? QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tour_caller.xml"
                                     : QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_quit_caller.xml");
            in.remote = "127.0.0.1:" + at.captured(1).toStdString();
            ASSERT_TRUE(peer.start(in)) << peer.errors();
            ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: VCECall: ringing"), qp::test::kSessionBound))
                << diagnostics();
            ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Reject"), qp::test::kStepBound)) << diagnostics();
            if (givesUp) {
                EXPECT_EQ(peer.wait(qp::test::kSessionBound), 0) << diagnostics();
            }
            // As the caller gives up, the quit may meet the call's end on its way (the tour quits so).
            if (GetParam().state == State::RangInAndGaveUp) {
                ASSERT_TRUE(phone.waitForLog(QStringLiteral("LIN: releasing line"), qp::test::kStepBound))
                    << diagnostics();
            }
            break;
        }
        case State::DiallingOut:
            ASSERT_TRUE(peer.start(sippScenario(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_quit_far.xml")) &&
                        peer.waitListening())
                << peer.errors();
            dial(peer.port());
            ASSERT_TRUE(
                e2e::waitUntil([&] { return peer.messages().find("180 Ringing") != std::string::npos; },
                               qp::test::kSessionBound))
                << diagnostics();
            break;
        case State::Connected:
        case State::Held:
            // The held call's far end takes the hold re-INVITE.
            ASSERT_TRUE(
                peer.start(sippScenario(GetParam().state == State::Held ? QP_SOURCE_DIR
                                            "/app/main/tests/fixtures/e2e_tour_far.xml"
                                                                        : "call/uas_answer_bye_in.xml")) &&
                peer.waitListening())
                << peer.errors();
            dial(peer.port());
            ASSERT_TRUE(e2e::waitUntil([&] { return lineStatus().startsWith(QStringLiteral("Connected")); },
                                       qp::test::kSessionBound))
                << diagnostics();
            if (GetParam().state == State::Held) {
                ASSERT_TRUE(clickPanelButton(QStringLiteral("Hold"))) << diagnostics();
                ASSERT_TRUE(phone.waitForScreen(QStringLiteral("On hold"), qp::test::kSessionBound))
                    << diagnostics();
            }
            break;
    }
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
    EXPECT_TRUE(phone.log().contains(QStringLiteral("APP: App will terminate"))) << diagnostics();
}

// A crash is told with where each thread stood: the program's core read back.
TEST(E2eCrash, IsToldWithEveryThreadsBacktrace) {
    e2e::XServer x;
    e2e::Phone phone;
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    ASSERT_FALSE(e2e::visibleWindow(x.display(), phone.pid(), qp::test::kSessionBound).isEmpty())
        << phone.diagnostics(4000);
    ::kill(pid_t(phone.pid()), SIGSEGV);
    EXPECT_EQ(phone.stop(), -1);
    const QString ending = phone.ending();
    EXPECT_TRUE(ending.contains(QStringLiteral("ended by signal %1").arg(SIGSEGV))) << ending.toStdString();
    // The main thread's stack down to the program's entry point.
    static const QRegularExpression mainFrame(QStringLiteral("^#\\d+ .* in main\\b"),
                                              QRegularExpression::MultilineOption);
    EXPECT_TRUE(ending.contains(mainFrame)) << ending.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Calls, E2eQuit,
                         ::testing::Values(Case{"RingingIn", State::RingingIn},
                                           Case{"AsTheCallerGivesUp", State::AsTheCallerGivesUp},
                                           Case{"RangInAndGaveUp", State::RangInAndGaveUp},
                                           Case{"DiallingOut", State::DiallingOut},
                                           Case{"Connected", State::Connected}, Case{"Held", State::Held}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
