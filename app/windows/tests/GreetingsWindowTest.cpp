/*
 * Drives the greetings window through its six slots, uploads and recording tab, using a recording
 * session in place of the PBX. The fixture replaces the file chooser with a stored path, and
 * feed() delivers the greetings and the file list through the registered view. Two kinds of
 * waiting are involved: the fake clock moves the window's timers, while files are read on the real
 * thread pool and need waitForUpload() to bring the result back. A test of an upload that may ask
 * a question therefore waits for the reading first and then advances the clock.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QThreadPool>

#include "app/kelvo/QKViews.h"
#include "app/windows/GreetingsWindow.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/tests/FakeWindowsSession.h"
#include "app/windows/tests/WindowsTestKit.h"
#include "testing/FakeMainLoop.h"
#include "testing/QtWait.h"

namespace {

// Opens the window without data, so it starts disabled; tests that need usable slots call feed()
// first.
class GreetingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerConfigurationWindows();
        // Reads the member at each call, so a test can withdraw playing on the phone while the
        // window is open.
        WindowsEnv::instance().canPlayOnPhone = [this] { return canPlay; };
        WindowsEnv::instance().profiles = [] { return nullptr; };
        // No dialog opens: the offered file types are noted and the path in `chosen` is returned.
        WindowsEnv::instance().chooseFile = [this](QWidget*, const FileChoice& c) {
            chosenTypes = c.types;
            return chosen;
        };
        w = openWindow<GreetingsWindow>(QStringLiteral("GreetingsWindow"));
        session.calls.clear();
    }
    void TearDown() override {
        // Null when a test has already had the window deleted.
        if (w)
            w->closeImmediately();
        WindowsEnv::instance().reset();
    }
    // The PBX's answer: default "a.wav", away "b.wav", custom 2 a file the folder no longer lists.
    void feed() {
        // Slots not named here stay on entry 0. So does slot 5, because "gone.wav" is missing from
        // the list that follows.
        Greetings g;
        g.m_default = QStringLiteral("a.wav");
        g.m_away = QStringLiteral("b.wav");
        g.m_OOO2 = QStringLiteral("gone.wav");
        QKViewSlots::instance().greetings->onGotGreetings(&g);
        QKViewSlots::instance().greetings->onGotList(
            {QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("Hello.wav")});
    }
    // Opening for writing truncates, so calling this again with the same name replaces the
    // content. The upload test relies on that to change a file after it was read.
    QString file(qint64 size, const QString& name = QStringLiteral("new.wav")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'x'));
        return path;
    }

    // The chosen file is read on the pool: waits for the event loop to hand it back.
    void waitForUpload() {
        EXPECT_TRUE(qp::test::processUntil([this] { return !w->readsUpload(); }));
    }

    FakeMainLoop loop;
    FakeWindowsSession session;
    QTemporaryDir dir;
    QPointer<GreetingsWindow> w;
    bool canPlay = true;
    QString chosen;
    QStringList chosenTypes;
};

}  // namespace

TEST_F(GreetingsTest, OpensGreyAndAsksForItsData) {
    session.calls.clear();
    auto* second = w.data();
    EXPECT_TRUE(second->connectionLost());
    EXPECT_FALSE(second->m_slots[1].combo->isEnabled());
    EXPECT_EQ(second->m_slots[1].image->property("imageName").toString(),
              QStringLiteral("Disconected24x24@2x"));
    // SetUp cleared the request made at the first opening, so the window is opened again to see
    // it.
    second->closeImmediately();
    w = openWindow<GreetingsWindow>(QStringLiteral("GreetingsWindow"));
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("getGreetings")});
}

TEST_F(GreetingsTest, SlotsShowTheFilesAndTheirSelection) {
    feed();
    EXPECT_FALSE(w->connectionLost());
    // Entry 0 comes before the three files, which makes four entries. Slot 0 uses a.wav, entry 1;
    // slot 2 uses b.wav, entry 2; the others have no listed file and stay at 0.
    const int expected[GreetingsWindow::kSlots] = {1, 0, 2, 0, 0, 0};
    for (int t = 0; t < GreetingsWindow::kSlots; ++t) {
        SCOPED_TRACE(t);
        QComboBox* c = w->m_slots[t].combo;
        EXPECT_EQ(c->count(), 4);
        EXPECT_EQ(c->currentIndex(), expected[t]);
        EXPECT_TRUE(c->isEnabled());
    }
    // Entry 0 means the system's greeting in slot 0, but the default greeting, that is slot 0's
    // choice, in slot 1.
    EXPECT_EQ(w->m_slots[0].combo->itemText(0), QStringLiteral(".greetings.mnu.sysdef"));
    EXPECT_EQ(w->m_slots[1].combo->itemText(0), QStringLiteral(".greetings.mnu.default"));
    EXPECT_EQ(w->m_slots[2].image->property("imageName").toString(), QStringLiteral("Away24x24@2x"));
    EXPECT_EQ(w->m_slots[4].image->toolTip(), QStringLiteral(".pfws.available2"));
    // Each row names its status beside its picture, before its pop-up (which it labels).
    const char* names[GreetingsWindow::kSlots] = {
        ".greetings.lb.default", ".pfws.available", ".pfws.away", ".pre.dnd",
        ".pfws.available2",      ".pfws.oooffice2"};
    // Positions mean something only once the window has been shown and laid out.
    w->show();
    QApplication::processEvents();
    for (int t = 0; t < GreetingsWindow::kSlots; ++t) {
        SCOPED_TRACE(t);
        const GreetingsWindow::Slot& slot = w->m_slots[t];
        EXPECT_EQ(slot.name->text(), QString::fromLatin1(names[t]));
        EXPECT_TRUE(slot.name->isVisible());
        EXPECT_EQ(slot.name->buddy(), slot.combo);
        EXPECT_LE(slot.name->geometry().right(), slot.combo->geometry().left());
        // Together with the next check this means that the label and the pop-up overlap
        // vertically, so they share a row.
        EXPECT_GE(slot.name->geometry().bottom(), slot.combo->geometry().top());
        EXPECT_LE(slot.name->geometry().top(), slot.combo->geometry().bottom());
        // A slot may have no picture.
        if (slot.image) {
            EXPECT_LE(slot.image->geometry().right(), slot.name->geometry().left());
        }
    }

    // The session's end greys everything and forgets the files (the hub's form).
    static_cast<IHubView*>(w.data())->onGotGreetings(QVariant());
    EXPECT_TRUE(w->files().isEmpty());
    EXPECT_FALSE(w->m_slots[0].play->isEnabled());
    EXPECT_FALSE(w->m_btnRecOK->isEnabled());
}

TEST_F(GreetingsTest, ChoosingSendsTheFileOrTheEmptyName) {
    feed();
    // Entry 3 is Hello.wav. Entry 0 stands for no file of its own and is sent as an empty name.
    w->m_slots[3].combo->setCurrentIndex(3);
    w->validateAndSet(3);
    w->m_slots[2].combo->setCurrentIndex(0);
    w->validateAndSet(2);
    EXPECT_EQ(session.calls, (QStringList{QStringLiteral("set 3 [Hello.wav]"), QStringLiteral("set 2 []")}));
}

TEST_F(GreetingsTest, PlayFollowsTheDefaultSlotAndLocksForThreeSeconds) {
    feed();
    EXPECT_TRUE(w->m_slots[1].play->isEnabled());  // uses the default greeting, which is a file
    // With slot 0 on the system's greeting there is no file to play. Slot 1 borrows slot 0's
    // choice and loses its button too, while slot 2 has its own b.wav.
    w->m_slots[0].combo->setCurrentIndex(0);
    w->validateAndSet(0);
    EXPECT_FALSE(w->m_slots[0].play->isEnabled());
    EXPECT_FALSE(w->m_slots[1].play->isEnabled());
    EXPECT_TRUE(w->m_slots[2].play->isEnabled());
    session.calls.clear();

    // The first call plays and starts the lock. The calls at 0 and 2.9 s are dropped, and the one
    // at 3.1 s plays. The dropped calls must not restart the lock, or the last one would be
    // dropped as well.
    w->playMenuItem(2);
    w->playMenuItem(2);
    loop.advance(std::chrono::milliseconds(2900));
    w->playMenuItem(2);
    loop.advance(std::chrono::milliseconds(200));
    w->playMenuItem(2);
    EXPECT_EQ(session.calls, (QStringList{QStringLiteral("play b.wav"), QStringLiteral("play b.wav")}));

    canPlay = false;
    // Lets the lock of the second play run out, so that only `canPlay` can be the reason for the
    // refusal.
    loop.advance(std::chrono::seconds(4));
    w->playMenuItem(2);
    EXPECT_EQ(session.calls.size(), 2);
}

// The chosen file is read on the pool: its size is checked there, with what it holds.
TEST_F(GreetingsTest, UploadChecksTheSizeAndAsksBeforeOverwriting) {
    feed();
    session.calls.clear();
    // A folder with a fitting name passes the chooser but cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));
    // Each path fails for its own reason: no bytes, one byte over the limit, and not a regular
    // file.
    struct Case {
        QString path;
        const char* alert;
    } cases[] = {{file(0, QStringLiteral("empty.wav")), ".greetings.msg.recinvsz0"},
                 {file(GreetingsWindow::kMaxUploadBytes + 1, QStringLiteral("big.wav")),
                  ".greetings.msg.recinvsize 2048 KB"},
                 {dir.filePath(QStringLiteral("folder.wav")),
                  "'folder.wav'\n.greetings.msg.unreadable not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        chosen = c.path;
        w->uploadAndSet(1);
        EXPECT_TRUE(w->readsUpload()) << "read on the window's thread";
        // No alert yet, because the verdict comes only with the result from the pool.
        EXPECT_EQ(alertText(w), QString());
        waitForUpload();
        EXPECT_EQ(alertText(w), QLatin1String(c.alert));
        answerAlert(w, QStringLiteral(".ok"));
    }
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_EQ(chosenTypes, QStringList{QStringLiteral("wav")});

    // Exactly the limit is accepted: 2048 x 1024 = 2097152 bytes.
    chosen = file(GreetingsWindow::kMaxUploadBytes);
    w->uploadAndSet(1);
    EXPECT_TRUE(session.calls.isEmpty());
    waitForUpload();
    ASSERT_EQ(session.calls, QStringList{QStringLiteral("upload 1 new.wav 2097152")});

    // A name that differs only in letter case asks first (0.2 s after the reading); only "yes" uploads,
    // what was read when asked.
    chosen = file(10, QStringLiteral("HELLO.WAV"));
    w->uploadAndSet(4);
    waitForUpload();
    EXPECT_EQ(alertText(w), QString());
    // The question waits on a timer of the fake clock, so it appears only after this advance.
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(alertText(w), QStringLiteral("'HELLO.WAV'\n.greetings.msg.upload"));
    answerAlert(w, QStringLiteral(".cancel"));
    // Still only the earlier new.wav upload: cancelling sent nothing.
    EXPECT_EQ(session.calls.size(), 1);
    w->uploadAndSet(4);
    waitForUpload();
    loop.advance(std::chrono::milliseconds(200));
    // Rewrites the file with 20 bytes while the question is open. The upload still reports 10, so
    // the answer uses the bytes already in memory and does not read again.
    file(20, QStringLiteral("HELLO.WAV"));
    answerAlert(w, QStringLiteral(".yes"));
    EXPECT_EQ(session.calls.back(), QStringLiteral("upload 4 HELLO.WAV 10"));
}

// A file chosen while another is still read replaces it: only the later one is uploaded, once; a window
// closed meanwhile uploads nothing.
TEST_F(GreetingsTest, ALaterChoiceReplacesAPendingOne) {
    feed();
    session.calls.clear();
    // Too large on purpose: if its result were still used, the refusal would show as an alert.
    chosen = file(GreetingsWindow::kMaxUploadBytes + 1, QStringLiteral("first.wav"));
    w->uploadAndSet(1);
    chosen = file(30, QStringLiteral("second.wav"));
    w->uploadAndSet(2);
    waitForUpload();
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(alertText(w), QString()) << "the first file's refusal came after the second choice";
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("upload 2 second.wav 30")});

    session.calls.clear();
    // The same file and slot chosen twice in a row must also end in one upload.
    w->uploadAndSet(2);
    w->uploadAndSet(2);
    waitForUpload();
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("upload 2 second.wav 30")});

    session.calls.clear();
    w->uploadAndSet(3);
    w->closeImmediately();
    // Deferred deletions otherwise wait for control to return to an event loop, so they are forced
    // here to make the window really go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(w.isNull());
    // The pool's reading comes back to nothing.
    QThreadPool::globalInstance()->waitForDone(qp::test::msecs(qp::test::kStepBound));
    QCoreApplication::processEvents();
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(GreetingsTest, RecordingNamesAreCheckedAndAListedNameAsksFirst) {
    feed();
    session.calls.clear();
    // The slot given here comes back as the kind in the request, "record 5 Hello.wav".
    w->showRecordTab(5);
    EXPECT_EQ(w->currentTab(), 1);
    // Blanks alone count as an empty name.
    w->m_edRecName->setText(QStringLiteral("   "));
    w->onRecordDone(true);
    EXPECT_EQ(alertText(w), QStringLiteral(".greetings.msg.recempty"));
    answerAlert(w, QStringLiteral(".ok"));
    w->m_edRecName->setText(QStringLiteral("a/b"));
    w->onRecordDone(true);
    EXPECT_EQ(alertText(w), QStringLiteral(".greetings.msg.recinval"));
    answerAlert(w, QStringLiteral(".ok"));
    // Both refusals leave the recording tab open, so the name can be corrected.
    EXPECT_EQ(w->currentTab(), 1);

    // Typed without ending and in lower case, this still matches the listed Hello.wav. The
    // question and the request both use the listed spelling.
    w->m_edRecName->setText(QStringLiteral("hello"));
    w->onRecordDone(true);
    EXPECT_EQ(alertText(w), QStringLiteral("'Hello.wav'\n.greetings.msg.upload"));
    answerAlert(w, QStringLiteral(".yes"));
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("record 5 Hello.wav")});
    // The window closes itself shortly after sending, on a timer of the fake clock.
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(isClosed(w));
}

TEST_F(GreetingsTest, CancelReturnsToTheSlots) {
    w->showRecordTab(2);
    // False means cancelled: the name is not checked and the window stays open.
    w->onRecordDone(false);
    EXPECT_EQ(w->currentTab(), 0);
    EXPECT_TRUE(session.calls.isEmpty());
}

// The window opened at its own size (no size remembered) must show every pop-up's longest entry whole,
// also when the files arrive after it is on screen.
TEST_F(GreetingsTest, OpensWideEnoughForEveryPopUpsLongestEntry) {
    w->show();
    QApplication::processEvents();
    const QString longest = QStringLiteral("Welcome to the northern sales office.wav");
    Greetings g;
    g.m_default = longest;
    // Delivered after the window is on screen, so it has to widen for entries that were unknown
    // when it was laid out.
    QKViewSlots::instance().greetings->onGotGreetings(&g);
    QKViewSlots::instance().greetings->onGotList({QStringLiteral("a.wav"), longest});
    QApplication::processEvents();
    for (int t = 0; t < GreetingsWindow::kSlots; ++t) {
        SCOPED_TRACE(t);
        QComboBox* c = w->m_slots[t].combo;
        // The frame and the arrow take part of the pop-up's width, so the style is asked for the
        // part left for text.
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = false;
        const QRect field =
            c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        for (int i = 0; i < c->count(); ++i)
            EXPECT_LE(c->fontMetrics().horizontalAdvance(c->itemText(i)), field.width())
                << c->itemText(i).toStdString();
        // A wide enough pop-up must not be gained by running past the edge of its parent.
        EXPECT_LE(c->geometry().right(), c->parentWidget()->width());
    }
}
