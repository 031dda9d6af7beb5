// A tour of the running program as a user meets it, once per colour scheme: Xvfb with openbox as the window
// manager, the fake PBX filled with an office's data (colleagues in every presence state, calls at their
// extensions, queues with waiting callers, phonebook, history, voicemails, recordings, conferences, chats)
// and SIPp as the registrar and as the far end of calls both ways. Every tab, the chat window, the
// switchboard and the call states are visited with real input; each leaves a picture in
// screenshots/tour/<state>-<scheme>.png for a person to look at. The assertions are what a user would
// notice without looking closely: a window mapped inside the screen with the window manager's frame and a
// title, a tab's rows inside its window, typing landing where the focus is.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QThread>
#include <algorithm>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2ePbxThread.h"
#include "app/schema/GenericMessage.pb.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;
using namespace Kelvo::Notifications;

namespace {

const QString kPbxFixture = QStringLiteral(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tour.json");
const QString kShots = QStringLiteral(QP_SCREENSHOT_DIR "/tour");
const QRect kScreen(0, 0, 1280, 800);  // the harness's Xvfb screen

struct Scheme {
    const char* name;
    int theme;  // pref.theme
};

QDateTime minutesAgo(int minutes) {
    return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes);
}

// A call leg as the PBX reports it at an extension or a queue.
void addLeg(LocalConnections* calls, int id, const char* owner, const char* other, const char* otherName,
            int state, bool incoming, int minutes) {
    calls->set_action(FullUpdate);
    LocalConnection* leg = calls->add_items();
    leg->set_action(FullUpdate);
    leg->set_id(id);
    leg->set_callid(900 + id);
    leg->set_state(LocalConnectionState(state));
    leg->set_isincoming(incoming);
    leg->set_ownerdn(owner);
    leg->set_ownercallerid(owner);
    leg->set_otherpartycallerid(other);
    leg->set_otherpartydisplayname(otherName);
    leg->set_otherpartytype(DnType(128));
    fakepbx::setDateTime(leg->mutable_startedat(), minutesAgo(minutes));
    if (state == 3)
        fakepbx::setDateTime(leg->mutable_answeredat(), minutesAgo(minutes));
}

// The office as it is at the moment: each colleague in another state, two of them on calls.
GenericMessage officeNow(const fakepbx::FakePbx& pbx) {
    GenericMessage push = pbx.localBridgeFull();
    for (auto& group : *push.mutable_groupsinfo()->mutable_items())
        for (auto& m : *group.mutable_members()->mutable_items()) {
            const std::string n = m.extensionnumber();
            m.set_currentprofileinternalname("Available");
            m.set_currentprofile("Available");
            if (n == "102") {
                m.set_isbusy(true);
                addLeg(m.mutable_connections(), 41, "102", "+4930123456", "Carl Dent", 3, true, 4);
            } else if (n == "103") {
                m.set_currentprofileinternalname("Away");
                m.set_currentprofile("Away");
                m.set_currentstatus("Back at 14:00");
            } else if (n == "104") {
                m.set_isdnd(true);
            } else if (n == "105") {
                m.set_currentprofileinternalname("Out of office");
                m.set_currentprofile("Out of office");
                m.set_currentstatus("On holiday until Monday");
            } else if (n == "106") {
                m.set_isregistered(false);
            } else if (n == "107") {
                m.set_isbusy(true);
                addLeg(m.mutable_connections(), 42, "107", "+441315550199", "Fiona McAllister", 3, false, 12);
            } else if (n == "108") {
                m.set_isringing(true);
                addLeg(m.mutable_connections(), 43, "108", "+46855501234", "Gustav Lindqvist", 1, true, 0);
            }
        }
    return push;
}

// The queues with callers waiting.
GenericMessage queuesNow(const fakepbx::FakePbx& pbx) {
    GenericMessage push = pbx.queuesFull();
    for (auto& q : *push.mutable_queuesinfo()->mutable_items()) {
        const bool sales = q.number() == "800";
        QueueStatistics* stat = q.mutable_stat();
        stat->set_action(FullUpdate);
        stat->set_curcallswaiting(sales ? "2" : "1");
        stat->set_curcallsservicing(sales ? "1" : "0");
        stat->set_totalcallsin(sales ? "48" : "17");
        stat->set_totalcallsserviced(sales ? "41" : "15");
        stat->set_totalcallsabandoned(sales ? "5" : "2");
        stat->set_longestwaitingtime(sales ? "161" : "365");
        if (sales) {
            addLeg(q.mutable_waitingcalls(), 51, "800", "+4989555012", "Emil Vogt", 1, true, 2);
            addLeg(q.mutable_waitingcalls(), 52, "800", "+48225550177", "Helena Nowak", 1, true, 1);
        } else {
            addLeg(q.mutable_waitingcalls(), 53, "801", "+4940654321", "Dora Eck", 1, true, 6);
        }
    }
    return push;
}

class E2eTour : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        QDir().mkpath(kShots);
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(wm.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(sip.start(e2e::registrar()) && sip.waitListening()) << sip.errors();
        ASSERT_TRUE(api.start(kPbxFixture, &error)) << error.toStdString();
        api.run([this] { api.pbx().state().abandonedQueueCalls = 2; });
        ASSERT_TRUE(e2e::importAccount(phone, sip.port(), api.baseUrl(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.writeTheme(GetParam().theme));
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    }

    std::string diagnostics() {
        return phone.diagnostics(6000) + "\n--- desktop ---\n" + wm.state(x.display());
    }

    // The window manager's view of a top-level window of the program: mapped inside the screen, in a frame
    // with a title. Returns the frame's area for the picture.
    e2e::ManagedWindow checkWindow(const QString& window, const char* what) {
        const e2e::ManagedWindow managed = e2e::managedWindow(x.display(), window);
        const QRect frame = managed.frame();
        EXPECT_FALSE(managed.client.isEmpty()) << what;
        EXPECT_TRUE(kScreen.contains(frame)) << what << " reaches off the screen: " << frame.x() << ","
                                             << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(managed.framed) << what << " has no frame from the window manager";
        EXPECT_FALSE(managed.title.trimmed().isEmpty()) << what << " has no title";
        return managed;
    }

    void shoot(const QString& state, const QRect& area) {
        QString error;
        EXPECT_TRUE(x.screenshot(
            QStringLiteral("%1/%2-%3.png").arg(kShots, state, QLatin1String(GetParam().name)), &error, area))
            << error.toStdString();
    }

    bool clickItem(const e2e::ProbeItem& item, int repeat = 1) {
        if (!item.found)
            return false;
        // Near the left of wide items: a list row may reach past its window.
        const int cx = item.x + std::min(item.width, 120) / 2, cy = item.y + item.height / 2;
        return !e2e::xdotool(x.display(),
                             {QStringLiteral("mousemove"), QString::number(cx), QString::number(cy),
                              QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                              QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("1")})
                    .isNull();
    }
    bool clickOn(const std::function<e2e::ProbeItem()>& find, int repeat = 1) {
        return e2e::waitUntil([&] { return clickItem(find(), repeat); }, qp::test::kStepBound);
    }
    bool toolbar(int tag) {
        return clickOn([&] { return e2e::probeItem(phone.screen(), QStringLiteral("tbButton%1").arg(tag)); });
    }
    // A menu bar item under whichever of the main window's menus holds it.
    bool menuItem(const QString& item) {
        static const QRegularExpression bar(QStringLiteral("^QMenuBar \\S* \\[.*\\]: (.*)$"),
                                            QRegularExpression::MultilineOption);
        QStringList menus;
        for (auto it = bar.globalMatch(phone.screen()); it.hasNext();)
            menus << it.next().captured(1);
        for (const QString& menu : menus) {
            if (!clickItem(e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"), menu)))
                continue;
            // The menu shows all its items at once: once it is open, the item is there or in another menu.
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("\nQMenu ")); },
                           qp::test::kStepBound);
            const e2e::ProbeItem found = e2e::probeText(phone.screen(), QStringLiteral("QMenu"), item);
            if (found.found)
                return clickItem(found);
            key(QStringLiteral("Escape"));
            e2e::waitUntil([&] { return !phone.screen().contains(QStringLiteral("\nQMenu ")); },
                           qp::test::kStepBound);
        }
        return false;
    }
    e2e::ProbeItem waitForRow(const QString& text,
                              std::chrono::milliseconds timeout = qp::test::kSessionBound) {
        return e2e::waitForRow(phone, text, timeout);
    }
    // The row shows inside the main window's client area, at least its first column.
    void expectInside(const e2e::ProbeItem& row, const QRect& window, const char* what) {
        EXPECT_TRUE(row.found) << what << diagnostics();
        EXPECT_TRUE(window.contains(QPoint(row.x + 1, row.y + row.height - 1)))
            << what << ": the row lies outside the window";
    }
    void key(const QString& name) { e2e::xdotool(x.display(), {QStringLiteral("key"), name}); }
    void type(const QString& text) {
        e2e::xdotool(x.display(),
                     {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
    }
    // Closed as a user does under the window manager (Alt+F4 on the active window); true once the probe no
    // longer lists it.
    bool closeWindow(const QString& window, const QString& probeText) {
        e2e::xdotool(x.display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        key(QStringLiteral("alt+F4"));
        return e2e::waitUntil([&] { return !phone.screen().contains(probeText); }, qp::test::kStepBound);
    }
    QString windowNamed(const QString& title) {
        QString w;
        e2e::waitUntil(
            [&] {
                w = e2e::xdotool(x.display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), title})
                        .section(u'\n', 0, 0);
                return !w.isEmpty();
            },
            qp::test::kStepBound);
        return w;
    }

    e2e::XServer x;
    e2e::WindowManager wm;
    SippPeer sip;
    e2e::PbxThread api;
    e2e::Phone phone;
};

TEST_P(E2eTour, EveryTabWindowAndCallState) {
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), qp::test::kSessionBound)) << diagnostics();
    const QString main = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(main.isEmpty()) << diagnostics();
    const e2e::ManagedWindow mainWindow = checkWindow(main, "the main window");
    const QRect mainFrame = mainWindow.frame(), mainArea = mainWindow.client;

    // The office as it is now: states, calls and waiting callers, pushed once the stream is open.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            bool open = false;
            api.run([&] {
                open = api.pbx().streamOpen();
                if (open) {
                    api.pbx().pushMessage(officeNow(api.pbx()));
                    api.pbx().pushMessage(queuesNow(api.pbx()));
                }
            });
            return open;
        },
        qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Voicemails (2 new)"), qp::test::kSessionBound))
        << diagnostics();
    // The pushed states are painted by the next turn of the program's loop; the probe tells when.
    phone.waitForScreen(QStringLiteral("Back at 14:00"), qp::test::kStepBound);
    QThread::msleep(qp::test::msecs(qp::test::kQuietWindow));
    shoot(QStringLiteral("idle"), mainFrame);
    // The main window has the keyboard: digits typed without a click land in the display's number field.
    type(QStringLiteral("104"));
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayNumber")).text ==
                   QLatin1String("104");
        },
        qp::test::kStepBound))
        << "typing did not reach the display" << diagnostics();
    shoot(QStringLiteral("typing"), mainFrame);
    key(QStringLiteral("Escape"));

    // Each tab with the PBX's data: its rows inside the window.
    struct Tab {
        const char* state;
        int tag;              // toolbar button; 0: through the menu bar
        const char* menu;     // menu bar item when no button
        const char* rowText;  // a row the tab shows
    };
    const Tab tabs[] = {
        {"tab-presence", 1, nullptr, "Clara"},
        {"tab-contacts", 2, nullptr, "Fiona"},
        {"tab-recents", 3, nullptr, "Clara Dittmann-Oberhauser"},
        {"tab-voicemails", 4, nullptr, "+441315550199"},
        {"tab-chats", 5, nullptr, "Bert"},
        {"tab-conferences", 6, nullptr, "Weekly sales meeting"},
        {"tab-recordings", 0, "Recordings...", "Incoming"},
    };
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.state);
        ASSERT_TRUE(tab.tag ? toolbar(tab.tag) : menuItem(QLatin1String(tab.menu))) << diagnostics();
        const e2e::ProbeItem row = waitForRow(QLatin1String(tab.rowText));
        expectInside(row, mainArea, tab.state);
        shoot(QLatin1String(tab.state), mainFrame);
    }
    // The abandoned queue calls, the recents tab's last filter.
    ASSERT_TRUE(toolbar(3)) << diagnostics();
    ASSERT_TRUE(clickOn([&] {
        return e2e::probeText(phone.screen(), QStringLiteral("QToolButton"),
                              QStringLiteral("Abandoned queue calls"));
    })) << diagnostics();
    expectInside(waitForRow(QStringLiteral("Dora Eck")), mainArea, "queue calls");
    shoot(QStringLiteral("tab-queuecalls"), mainFrame);

    // The chat window, from the chats tab: it takes the keyboard where the user types.
    ASSERT_TRUE(toolbar(5)) << diagnostics();
    ASSERT_TRUE(clickOn([&] { return waitForRow(QStringLiteral("Bert")); }, 2)) << diagnostics();
    const QString chat = windowNamed(QStringLiteral("Chat with"));
    ASSERT_FALSE(chat.isEmpty()) << diagnostics();
    const QRect chatFrame = checkWindow(chat, "the chat window").frame();
    e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("old mill")); }, qp::test::kStepBound);
    type(QStringLiteral("On my way"));
    EXPECT_TRUE(phone.waitForScreen(QStringLiteral("On my way"), qp::test::kStepBound))
        << "typing did not reach the chat" << diagnostics();
    shoot(QStringLiteral("chat"), chatFrame);
    ASSERT_TRUE(closeWindow(chat, QStringLiteral("Chat with"))) << diagnostics();

    // The switchboard with the office's calls and queues.
    ASSERT_TRUE(toolbar(11)) << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("window SwitchboardWindow"), qp::test::kSessionBound))
        << diagnostics();
    api.run([&] {
        api.pbx().pushMessage(officeNow(api.pbx()));
        api.pbx().pushMessage(queuesNow(api.pbx()));
    });
    EXPECT_TRUE(waitForRow(QStringLiteral("+4930123456")).found) << diagnostics();
    const QString board = windowNamed(QStringLiteral("Switchboard"));
    ASSERT_FALSE(board.isEmpty()) << diagnostics();
    const QRect boardFrame = checkWindow(board, "the switchboard").frame();
    shoot(QStringLiteral("switchboard"), boardFrame);
    ASSERT_TRUE(closeWindow(board, QStringLiteral("window SwitchboardWindow"))) << diagnostics();

    // A call out: ringing at the far end, connected, held.
    SippPeer far;
    ASSERT_TRUE(far.start(sippScenario(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tour_far.xml")) &&
                far.waitListening())
        << far.errors();
    e2e::xdotool(x.display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), main});
    ASSERT_TRUE(clickOn([&] { return e2e::probeItem(phone.screen(), QStringLiteral("displayNumber")); }))
        << diagnostics();
    type(QStringLiteral("sip:+4930123456@127.0.0.1:%1").arg(far.port()));
    shoot(QStringLiteral("call-dialling"), mainFrame);
    key(QStringLiteral("Return"));
    // The far end rings for three seconds before it answers.
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const QString status = e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus")).text;
            return !status.isEmpty() && status != QLatin1String("Ready") &&
                   !status.startsWith(QLatin1String("Connected"));
        },
        qp::test::kStepBound))
        << diagnostics();
    shoot(QStringLiteral("call-ringing-out"), mainFrame);
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Connected"), qp::test::kSessionBound)) << diagnostics();
    shoot(QStringLiteral("call-connected"), mainFrame);
    const auto button = [&](const char* caption) {
        return [&, caption] {
            e2e::ProbeItem b =
                e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), QLatin1String(caption));
            b.y -= 40;  // the button above its caption
            b.height = 1;
            return b;
        };
    };
    ASSERT_TRUE(clickOn(button("Hold"))) << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("On hold"), qp::test::kSessionBound)) << diagnostics();
    shoot(QStringLiteral("call-held"), mainFrame);
    ASSERT_TRUE(clickOn(button("Resume"))) << diagnostics();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus"))
                .text.startsWith(QStringLiteral("Connected"));
        },
        qp::test::kSessionBound))
        << diagnostics();
    key(QStringLiteral("Escape"));
    EXPECT_EQ(far.wait(qp::test::kSessionBound), 0) << far.errors() << far.messages();

    // A call in: the ringing panel.
    static const QRegularExpression contact(QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch at = contact.match(QString::fromStdString(sip.messages()));
    ASSERT_TRUE(at.hasMatch()) << sip.messages();
    SippPeer caller;
    SippOptions in = sippScenario(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tour_caller.xml");
    in.remote = "127.0.0.1:" + at.captured(1).toStdString();
    ASSERT_TRUE(caller.start(in)) << caller.errors();
    EXPECT_TRUE(phone.waitForLog(QStringLiteral("VCE: VCECall: ringing"), qp::test::kSessionBound))
        << diagnostics();
    EXPECT_TRUE(phone.waitForScreen(QStringLiteral("Reject"), qp::test::kStepBound)) << diagnostics();
    shoot(QStringLiteral("call-ringing-in"), mainFrame);
    EXPECT_EQ(caller.wait(qp::test::kSessionBound), 0) << caller.errors() << caller.messages();

    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Schemes, E2eTour, ::testing::Values(Scheme{"dark", 0}, Scheme{"light", 1}),
                         [](const ::testing::TestParamInfo<Scheme>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
