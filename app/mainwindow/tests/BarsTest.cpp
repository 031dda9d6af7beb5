/*
 * Tests the row of five phone line buttons and the main toolbar, from layout and clicks down to
 * painted pixels. A test puts fakes behind the widgets or sets values in the shared hub, then
 * clicks a button or calls the handler that reports a change. The outcome is read from the widget
 * itself, the calls a fake recorded, the captured log, or a screenshot. Hub values have to be in
 * place before the handler runs, since the bar works out its look from them at that moment. Fakes
 * are declared ahead of the widgets that use them, so they are destroyed after them.
 */
#include "app/core/ColourContrast.h"
#include "app/core/CoreLog.h"
#include "app/core/tests/HubFakes.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneToolbarView.h"
#include "app/mainwindow/UiMenus.h"
#include "app/mainwindow/tests/FakeLines.h"
#include "app/mainwindow/tests/MwFixture.h"
#include "testing/TextContrast.h"

#include <QMenu>
#include <QTest>
#include <memory>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for each test, so logLines starts empty and last() refers
// to something the running test caused.
class BarsTest : public MwTest {
protected:
    BarsTest() {
        corelog::setSink([this](const QString& l) { logLines << l; });
        // Badge tests compare images by pointer, not by pixels, so each blue image needs a holder
        // of its own. Left null, it would compare equal to a button without a second image.
        hub.m_imgTbRecentsBlue = std::make_shared<NSImageHolder>();
        hub.m_imgTbChatBlue = std::make_shared<NSImageHolder>();
    }
    // The sink is global and its lambda holds this fixture's address. Clearing it here, before
    // logLines is destroyed, keeps later log output from writing to a dead object.
    ~BarsTest() override { corelog::setSink(nullptr); }

    QStringList logLines;
    // Passed to the fake sessions. As a fixture member it outlives them, because they are locals
    // of the test body.
    CallLog log;
};

TEST_F(BarsTest, LineRowHasFiveEqualCellsAndRegistersInTheHub) {
    PhoneLineView row;
    row.resize(279, 30);
    row.show();
    ASSERT_EQ(row.buttons().size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Five cells of 55.8 fill the 279 pixels, shifted right by 1. Rounding puts the left edges
        // at 1, 57, 113, 168 and 224, so the gaps between them are not all equal in whole pixels.
        EXPECT_EQ(row.buttons()[i]->geometry(), QRectF(i * 55.8 + 1, 0, 55.8, 30).toRect());
        EXPECT_EQ(row.buttons()[i]->fullText(), QString(".line %1").arg(i + 1));
    }
    EXPECT_EQ(hub.m_linesView.object(), &row);
}

TEST_F(BarsTest, LineButtonLooks) {
    struct Case {
        const char* name;
        std::function<void(LineButton*)> send;
        bool current;
        int bgStyle, fgStyle;
        // Checked through indent(). The two held cases differ only here: the flag given to onHold
        // leaves style and tooltip alone.
        bool active;
        QString tooltip;
        bool framed;           // a line with a call, open or held
        bool failed = false;   // the line is free after a failed call
        bool crossed = false;  // and shows so
    };
    const Case cases[] = {
        {"idle", [](LineButton* b) { b->onIdle(); }, false, 0, 1, true, "", false},
        {"idle after a failed call, with its reason", [](LineButton* b) { b->onIdle(); }, false, 2, 2, true,
         "Busy here", false, true, true},
        {"opened", [](LineButton* b) { b->onOpened(); }, false, 3, 3, true, "", true},
        {"established is inert", [](LineButton* b) { b->onEstablished(); }, false, 3, 3, false, "", true},
        {"held", [](LineButton* b) { b->onHold(true); }, false, 4, 4, true, "Ann 201 .msg.hold", true},
        {"held inert", [](LineButton* b) { b->onHold(false); }, false, 4, 4, false, "Ann 201 .msg.hold",
         true},
        {"ringing in the background", [](LineButton* b) { b->onIncoming(); }, false, 6, 6, true,
         "Ann 201 .msg.ringing", false},
        {"ringing on the current line", [](LineButton* b) { b->onIncoming(); }, true, 6, 6, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUiLine line(2);  // outlives the row, whose destructor detaches its button from it
        PhoneLineView row;
        line.current = c.current;
        line.failed = c.failed;
        // Set in each case, failed or not, so the empty tooltips of plain idle and opened lines
        // also prove that the reason appears only after a failed call.
        line.statusText = "Busy here";
        row.initWithLine(2, &line);
        LineButton* b = row.buttons()[2];
        // initWithLine links both ways: the row's button shows the line, and the line learns which
        // button to update.
        EXPECT_EQ(line.button, b);
        c.send(b);
        EXPECT_EQ(b->bgStyle(), c.bgStyle);
        EXPECT_EQ(b->fgStyle(), c.fgStyle);
        EXPECT_EQ(b->indent(), c.active);
        EXPECT_EQ(b->toolTip(), c.tooltip);
        EXPECT_EQ(b->framed(), c.framed);
        EXPECT_EQ(b->crossed(), c.crossed);
        // Style 6, ringing, is the only one with bands, whether or not the line is current.
        EXPECT_EQ(b->striped(), c.bgStyle == 6);
    }
}

// Every look of a line as painted in each scheme: the checker finds each caption readable (4.5:1 on what
// it is painted on: fill, bands, frame or cross), and the failed line's cross stands 3:1 off its fill, as a
// sign that carries meaning must.
TEST_F(BarsTest, EveryLineLookReadsInBothSchemes) {
    const std::function<void(LineButton*)> looks[] = {
        [](LineButton* b) { b->onIdle(); },     [](LineButton* b) { b->onOpened(); },
        [](LineButton* b) { b->onHold(true); }, [](LineButton* b) { b->onIncoming(); },
        [](LineButton* b) { b->onIdle(); },  // failed
    };
    for (int scheme : {0, 1}) {
        SCOPED_TRACE(scheme ? "light" : "dark");
        setScheme(scheme);
        std::vector<std::unique_ptr<FakeUiLine>> lines;  // outlive the row, whose destructor detaches them
        QWidget window;
        window.resize(279, 30);
        // The window owns the row as its child and is declared after lines, so the row is deleted
        // first.
        auto* row = new PhoneLineView(&window);
        row->resize(279, 30);
        for (int i = 0; i < 5; ++i) {
            lines.push_back(std::make_unique<FakeUiLine>(i));
            // Set before the look is sent, because onIdle picks the crossed look from this flag.
            lines[i]->failed = i == 4;
            lines[i]->statusText = "Busy here";
            row->initWithLine(i, lines[i].get());
            looks[i](row->buttons()[i]);
        }
        window.show();
        QImage shot;
        QStringList read;
        // Also fills shot, which the search for the cross below reads again.
        for (const auto& c : testing_colours::readCaptions(window, &shot)) {
            read << c.text;
            EXPECT_TRUE(c.passes()) << c.text.toStdString() << " " << c.ratio << ":1 on "
                                    << c.ground.name().toStdString();
        }
        // Without this count the loop above would pass even if no caption had been found.
        EXPECT_EQ(read.size(), 5) << read.join(", ").toStdString();
        // The cross, read at the failed line's top rows, clear of its caption.
        const LineButton* failed = row->buttons()[4];
        ASSERT_TRUE(failed->crossed());
        const QColor fill = failed->fillColour();
        // The strongest contrast counts, not an average: the cross covers few of the scanned
        // pixels and its softened edges come out weaker. The row sits at the window's origin, so
        // the button's x is also the x in the image.
        double strongest = 0;
        for (int y = 2; y < 6; ++y)
            for (int x = failed->x() + 2; x < failed->x() + failed->width() - 3; ++x)
                strongest = std::max(strongest, colour::contrast(shot.pixelColor(x, y), fill));
        EXPECT_GE(strongest, 3.0) << fill.name().toStdString();
    }
}

// A ringing line beside the open call's, as painted in each scheme: another hue, and bands of another
// lightness across its fill where the open line's is one colour, so that it stands apart also to an eye
// without hues.
TEST_F(BarsTest, RingingLineStandsApartFromTheOpenCallsInBothSchemes) {
    // The shades along a line of the button's fill above its caption, inside a frame: their lightest and
    // darkest luminance.
    const auto shades = [](const QImage& row, const QWidget* b) {
        // Both start at the opposite end of the range, so the first pixel replaces them. The
        // result is a contrast ratio: 1 for a flat fill, and 1.5 for luminances of 0.175 and 0.10,
        // as 0.225 / 0.15.
        double lightest = 0, darkest = 1;
        for (int x = b->x() + 3; x < b->x() + b->width() - 5; ++x) {
            const double y = colour::luminance(row.pixelColor(x, b->y() + 4));
            lightest = std::max(lightest, y);
            darkest = std::min(darkest, y);
        }
        return (lightest + 0.05) / (darkest + 0.05);
    };
    for (int scheme : {0, 1}) {
        SCOPED_TRACE(scheme ? "light" : "dark");
        setScheme(scheme);
        FakeUiLine open(0), ringing(1);  // outlive the row, whose destructor detaches its buttons
        PhoneLineView row;
        row.resize(279, 30);
        row.initWithLine(0, &open);
        row.initWithLine(1, &ringing);
        row.buttons()[0]->onOpened();
        row.buttons()[1]->onIncoming();
        row.show();
        const QImage shot = row.grab().toImage();
        const QColor openFill = shot.pixelColor(row.buttons()[0]->x() + 3, 4);
        // Asked of the button rather than read from the image, where a single pixel could fall on
        // either shade of the bands.
        const QColor ringingFill = row.buttons()[1]->fillColour();
        const int hues = std::abs(openFill.hsvHue() - ringingFill.hsvHue());
        // Hue is a circle, so the shorter way round counts: hues 350 and 20 differ by 330 as
        // numbers but by only 30 in fact.
        EXPECT_GE(std::min(hues, 360 - hues), 60)
            << openFill.name().toStdString() << " and " << ringingFill.name().toStdString();
        EXPECT_LT(shades(shot, row.buttons()[0]), 1.05) << "the open line is one colour";
        EXPECT_GE(shades(shot, row.buttons()[1]), 1.5) << "the ringing line is banded";
        EXPECT_TRUE(row.buttons()[1]->striped());
        row.buttons()[1]->onEstablished();
        // grab() paints the row anew, so this image shows the state after onEstablished.
        EXPECT_LT(shades(row.grab().toImage(), row.buttons()[1]), 1.05) << "answered, the bands go";
    }
}

TEST_F(BarsTest, LineButtonClickOpensOnlyAnOpenableLine) {
    FakeUiLineManager manager;
    FakeUiLine line(0);  // outlives the row, whose destructor detaches its button from it
    PhoneLineView row;
    row.setLineManager(&manager);
    row.initWithLine(0, &line);
    row.buttons()[0]->click();
    EXPECT_EQ(manager.calls, QStringList({"switchToLine 0 0"}));
    EXPECT_EQ(logLines.last(), "USR: User clicked line 1 button");
    line.canOpen = false;
    row.buttons()[0]->click();
    // The count stays at 1: a refused click never reaches the manager, yet it is still logged,
    // with its own wording.
    EXPECT_EQ(manager.calls.size(), 1);
    EXPECT_EQ(logLines.last(), "USR: User clicked line 1 button disallowed");
    // Index 7 is past the five buttons. Nothing is checked afterwards; the call just has to
    // return.
    row.initWithLine(7, &line);  // ignored
}

TEST_F(BarsTest, ToolbarLaysOutNineOfElevenButtons) {
    PhoneToolbarView bar;
    bar.resize(290, 24);
    bar.show();
    ASSERT_EQ(bar.buttons().size(), 11);
    QList<int> tags, xs;
    for (FancyButton* b : bar.buttons()) {
        // Two of the eleven buttons exist but are hidden. They take up no room, as the x positions
        // below run on in steps of 32 without a gap.
        if (!b->isHidden()) {
            tags << b->property("tag").toInt();
            xs << b->x();
            EXPECT_EQ(b->width(), 32);
            EXPECT_TRUE(b->isToolbarButton());
        }
    }
    // The order on screen, which is not the order of the tags: 10 comes before 6, and 11 before 7.
    EXPECT_EQ(tags, QList<int>({1, 2, 3, 4, 5, 10, 6, 11, 7}));
    EXPECT_EQ(xs, QList<int>({1, 33, 65, 97, 129, 161, 193, 225, 257}));
    EXPECT_EQ(hub.m_toolbarView.object(), &bar);
}

TEST_F(BarsTest, ToolbarClicksLogTheirButton) {
    PhoneToolbarView bar;
    const std::pair<int, const char*> cases[] = {{1, "Presence"},   {2, "Contacts"},     {3, "Recents"},
                                                 {4, "Voicemails"}, {5, "Chats"},        {6, "Conference"},
                                                 {7, "Settings"},   {11, "Switchboard"}, {10, "QuickLink"}};
    for (auto [tag, name] : cases) {
        bar.buttonWithTag(tag)->click();
        // Reading the last entry also requires that nothing the click sets off logs after this
        // line.
        EXPECT_EQ(logLines.last(), QString("USR: User clicked toolbar %1 button").arg(name));
    }
}

TEST_F(BarsTest, WebMeetingOpensOnlyTheSessionsLink) {
    FakeLauncher launcher;
    hub.m_launcher = &launcher;
    PhoneToolbarView bar;
    bar.buttonWithTag(10)->click();
    EXPECT_TRUE(launcher.opened.isEmpty()) << "no session, no link";
    FakeSession session(log);
    hub.m_session.set(&session);
    bar.buttonWithTag(10)->click();
    // The list holds a single entry, so the earlier click without a session added nothing.
    EXPECT_EQ(launcher.opened, QStringList({"https://pbx/quick"}));
}

TEST_F(BarsTest, RecentsBadge) {
    FakeSession session(log);
    struct Case {
        const char* name;
        bool session;
        int missed, abandoned;
        bool seen;
        QString tooltip;
        bool badge;
    };
    // Missed calls win over abandoned ones: with 3 and 2 the tooltip says 3. Abandoned calls count
    // only while unseen and above zero, so -1 gives no badge.
    const Case cases[] = {
        {"no session, whatever the counts", false, 3, 2, false, ".history", false},
        {"missed calls first", true, 3, 2, false, ".ch.tip.missed (3)", true},
        {"abandoned queue calls", true, 0, 2, false, ".ch.item.type.queue (2)", true},
        {"abandoned calls seen", true, 0, 2, true, ".history", false},
        {"nothing new", true, 0, -1, false, ".history", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneToolbarView bar;
        // The hub keeps its values from case to case, so each one sets or clears the session and
        // all the counts. The bar is new each time, so no earlier badge can linger.
        if (c.session)
            hub.m_session.set(&session);
        else
            hub.m_session.clear();
        hub.m_nMissedCalls = c.missed;
        hub.m_nAbandonedCalls = c.abandoned;
        hub.m_bAbandonedSeen = c.seen;
        bar.onAbandonedQueueCall();
        FancyButton* recents = bar.buttonWithTag(3);
        EXPECT_EQ(recents->toolTip(), c.tooltip);
        // Works both ways: the blue image must be there when a badge is expected and absent when
        // not.
        EXPECT_EQ(recents->image2() == hub.m_imgTbRecentsBlue, c.badge);
    }
}

TEST_F(BarsTest, ChatBadgeAndVoicemailTooltip) {
    FakeSession session(log);
    hub.m_session.set(&session);
    PhoneToolbarView bar;
    // The bar gets the name through this replaceable callback. With two new chats the tooltip
    // still names just the one returned here.
    bar.mostRecentNewChatName = [] { return QString("Bob"); };
    FancyButton* chats = bar.buttonWithTag(5);
    hub.m_nNewChats = 2;
    bar.onNewChatsChanged();
    EXPECT_EQ(chats->image2(), hub.m_imgTbChatBlue);
    EXPECT_EQ(chats->toolTip(), "New chat from Bob");
    hub.m_nNewChats = 0;
    bar.onNewChatsChanged();
    EXPECT_EQ(chats->image2(), hub.m_imgTbChatBar3);
    EXPECT_EQ(chats->toolTip(), ".more.chat");
    // The caller supplies the finished tooltip, count included, and the bar shows it unchanged.
    bar.onQKVoicemailsChanged(".voicemails (3 new)");
    EXPECT_EQ(bar.buttonWithTag(4)->toolTip(), ".voicemails (3 new)");
}

TEST_F(BarsTest, ConferenceMenuValidation) {
    QMenu menu;
    // The placeholder title reveals which items the validator renames: 10, 11 and 12 keep it.
    for (int tag : {1, 2, 3, 4, 5, 6, 10, 11, 12})
        ui::addTaggedItem(&menu, tag, "x");
    ui::installValidation(&menu, &PhoneToolbarView::validateMenuItem);
    FakeSession session(log);
    // The pass without a session must come first, as nothing in the loop clears it again. Both
    // passes use one menu, so the second also proves that items 1 and 2 are enabled again.
    for (bool withSession : {false, true}) {
        SCOPED_TRACE(withSession);
        if (withSession)
            hub.m_session.set(&session);
        // Emitting the signal by hand runs the validation without opening a menu on screen.
        emit menu.aboutToShow();
        const std::tuple<int, bool, const char*> want[] = {{1, withSession, ".mnu.conf.confcreate"},
                                                           {2, withSession, ".mnu.conf.confschedule"},
                                                           {3, true, ".mnu.conf.confviewconfs"},
                                                           {4, true, ".mnu.conf.confviewsched"},
                                                           {5, false, ".mnu.conf.confwebcreate"},
                                                           {6, true, ".mnu.conf.confwebviewsched"},
                                                           {10, true, "x"},
                                                           {11, true, "x"},
                                                           {12, false, "x"}};
        for (auto [tag, enabled, title] : want) {
            QAction* a = ui::itemWithTag(&menu, tag);
            EXPECT_EQ(a->isEnabled(), enabled) << tag;
            EXPECT_EQ(a->text(), title) << tag;
        }
    }
}

}  // namespace
