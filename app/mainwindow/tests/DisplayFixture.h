// The display panel in a window that stands in for the main view: keys the display leaves climb to it and
// go to a real dial pad, which hands them back to the display (as the main view does). The hub has fake
// accounts, session, network and main view; the lines, tones and redial list are recording fakes.
#pragma once

#include "app/core/CoreLog.h"
#include "app/core/tests/HubFakes.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/KeyboardFrameView.h"
#include "app/mainwindow/LastDials.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/tests/FakeLines.h"
#include "app/mainwindow/tests/MwFixture.h"
#include "app/model/ContactPhonebookItem.h"
#include "testing/TestTiming.h"
#include "testing/TextContrast.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class RecordingHost : public IDisplayHost {
public:
    QStringList calls;
    void showCompactSearch(const QString& text, const QVariantList& m) override {
        calls << QString("search [%1] %2").arg(text).arg(m.size());
    }
    void compactSearchWantClose() override { calls << "searchClose"; }
    void compactStatusWantClose() override { calls << "statusClose"; }
    void onDisplayNumberChanged(bool empty, bool known) override {
        calls << QString("numberChanged empty=%1 known=%2").arg(empty).arg(known);
    }
    void startupFocusSearchBar() override { calls << "focusSearchBar"; }
    void startupClearSearchBar() override { calls << "clearSearchBar"; }
    void enableDisplay(bool on) override { calls << QString("enableDisplay %1").arg(on); }
    void onDisplaySpeakerSettings() override { calls << "speakerSettings"; }
    void onDisplayHelp(const QString& anchor) override { calls << "help " + anchor; }
};

// The main view's part in key routing: what the focused display leaves goes to the dial pad.
class MainViewStandIn : public QWidget {
public:
    MainViewStandIn() {
        resize(279, 400);
        pad = new KeyboardFrameView(this);
        pad->setGeometry(0, 140, 279, 250);
    }
    KeyboardFrameView* pad;

protected:
    void keyPressEvent(QKeyEvent* e) override { pad->onKeyboardKeyDown(*e); }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (!e->isAutoRepeat())
            pad->onKeyboardKeyUp(*e);
    }
};

class DisplayTest : public MwTest {
protected:
    DisplayTest() : dials(tmp.filePath("lastdials.xml")) {
        corelog::setSink([this](const QString& l) { logLines << l; });
        hub.m_accountsManager = &accounts;
        hub.m_networkManager = &network;
        hub.m_chatWindows = &chats;
        hub.m_fwProfileManager = &fw;
        hub.m_session.set(&session);
        hub.m_mainView.set(&mainView);
        session.voicemails = 0;
        line.log = &lineLog;
        display = new CompactDisplayView;
        display->setLineManager(&lines);
        display->setAudio(&audio);
        display->setLastDials(&dials);
        display->setDisplayHost(&host);
        display->gdMakeDisplay(&window);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, qp::test::msecs(qp::test::kStepBound)));
        window.activateWindow();
        display->gdMakeFirstResponder(false);
        host.calls.clear();
        log.clear();
    }
    ~DisplayTest() override {
        delete display;
        corelog::setSink(nullptr);
    }

    // The display's owner line in a state (as the line side reports a change of the current line).
    void lineState(int status, const QString& remote = QString(), bool typing = false) {
        line.status = status;
        line.remote = remote;
        line.typing = typing;
        display->onSIPCurrentLineStateChanged(&line);
    }
    // An idle line that takes typing, as after start-up.
    void idleLine() { lineState(0, QString(), true); }

    // Real key events to the focused display; the dial pad's hand-overs run on the fake loop.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), Qt::Key(k), mods);
        settle();
    }
    void type(const QString& keys) {
        for (QChar c : keys) {
            QTest::keyClick(window.windowHandle(), c.toLatin1());
            settle();
        }
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            loop.advance(std::chrono::milliseconds(150));
        }
    }

    static ContactPtr contact(const QString& first, const QString& last, const QString& company = QString()) {
        auto c = ContactPhonebookItem::create();
        c->firstname = first;
        c->lastname = last;
        c->setCompany(company);
        return c;
    }
    void knowContact(const ContactPtr& c) { session.contact = QVariant::fromValue(c); }

    QString typed() const { return display->typedText(); }

    // The notice on show, or nothing.
    QString noticeShown() const {
        auto* notice = display->findChild<QLabel*>(QStringLiteral("displayNotice"));
        return notice && notice->isVisible() ? notice->text() : QString();
    }
    // The notice shows `text` whole: every word painted at the readable size, inside the display, on top.
    void expectNoticeWhole(const QString& text) {
        auto* notice = display->findChild<QLabel*>(QStringLiteral("displayNotice"));
        ASSERT_TRUE(notice);
        ASSERT_EQ(noticeShown(), text);
        EXPECT_GE(mw::fontSize(notice->font()), CompactDisplayView::kReadableFloor);
        EXPECT_TRUE(display->rect().contains(notice->geometry()));
        EXPECT_GE(notice->contentsRect().height(), notice->heightForWidth(notice->width()) - 4);
        // Each line as painted, none clipped: as wide as its words.
        const QFontMetrics fm(notice->font());
        QStringList painted;
        for (const auto& c : testing_colours::readCaptions(window)) {
            if (!c.widget.endsWith(QStringLiteral("#displayNotice")))
                continue;
            painted << c.text.trimmed();
            EXPECT_GE(c.box.width() + 2, fm.horizontalAdvance(c.text.trimmed())) << c.text.toStdString();
        }
        EXPECT_EQ(painted.join(QLatin1Char(' ')), text) << painted.join(QLatin1Char('|')).toStdString();
    }

    QTemporaryDir tmp;
    QStringList logLines;
    CallLog log;
    FakeAccounts accounts{log};
    FakeNetwork network{log};
    FakeChats chats{log};
    FakeFw fw{log};
    FakeSession session{log};
    FakeMainView mainView{log};
    QStringList lineLog;
    FakeUiLine line{0};
    FakeUiLineManager lines;
    FakeAudio audio;
    LastDials dials;
    RecordingHost host;
    ui::ManualAnimationDriver driver;
    MainViewStandIn window;
    CompactDisplayView* display = nullptr;
};
