// The display panel's status line, counter icons and their row, the display menu, file drops and the
// background picture.
#include "app/core/ImageStore.h"
#include "app/core/Preferences.h"
#include "app/core/TranslationManager.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/UiMenus.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/mainwindow/tests/DisplayFixture.h"
#include "app/model/FwProfile.h"
#include "testing/QtWait.h"

#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace {

// Records each forwarding callback as one string, "profile " or "custom " plus the profile's name,
// in order of arrival, so a test can compare what a window was told against a plain list.
class FwView : public QObject, public IHubView {
public:
    QStringList got;
    void onQKGotFwProfile(const QVariant& p) override { got << "profile " + name(p); }
    void onQKGotFwCustomParams(const QVariant& p) override { got << "custom " + name(p); }
    // A variant that holds no FwProfilePtr converts to an empty pointer, just like a null profile,
    // and both are written as "nil" instead of being dereferenced.
    static QString name(const QVariant& p) {
        auto f = p.value<FwProfilePtr>();
        return f ? f->m_strName : QString("nil");
    }
};

class DisplayStatusTest : public DisplayTest {
protected:
    // Preferences are pointed at the test's temporary folder. The callback passes a change of the
    // picture preference on to the display, which the drop and picture tests rely on.
    DisplayStatusTest() {
        hub.m_prefs->setDataFolder(tmp.path());
        hub.m_prefs->gdOnBackgroundImageChanged = [this] { display->gdOnBackgroundImageChanged(); };
    }
    // The callback captures this fixture and reaches for its display, so it is taken out here,
    // while the members of the base fixture still exist.
    ~DisplayStatusTest() override { hub.m_prefs->gdOnBackgroundImageChanged = nullptr; }

    // Lists the icons in the order of the table below, not by their position on screen. isHidden()
    // reports a widget's own hidden state, so the answer does not depend on the window being
    // shown, as isVisible() would.
    QStringList shownIcons() const {
        QStringList out;
        const std::pair<ImageView*, const char*> icons[] = {
            {display->m_imgVoicemail, "voicemail"}, {display->m_imgChats, "chats"},
            {display->m_imgMissedCalls, "missed"},  {display->m_imgAbandonedQueueCalls, "abandoned"},
            {display->m_imgQueue, "queue"},         {display->m_imgKeyboard, "keypad"}};
        for (const auto& [icon, name] : icons)
            if (!icon->isHidden())
                out << name;
        return out;
    }
    // Every counter has something to show.
    void everythingToShow() {
        // The state is filled in completely before the display is told, so no callback works from
        // a half-set picture. The values differ from one another, so a mixed-up counter would
        // show.
        session.voicemails = 2;
        hub.m_nNewChats = 1;
        hub.m_nMissedCalls = 3;
        hub.m_nAbandonedCalls = 4;
        hub.m_bQueueMember = true;
        display->gdOnQKVoicemailsChanged();
        display->gdOnMissedCall();
        display->gdOnAbandonedQueueCall();
        display->gdOnNewChatsChanged();
    }
    // The flag changes before the notification goes out, so an observer that asks the hub on being
    // told finds the new state.
    void setStatusPopupOpen(bool open) {
        hub.m_bCompactStatusShown = open;
        ui::Notifications::center().post("kCompactStatusViewChanged");
    }
    // One flat colour without alpha: a sampled pixel has the same value however the picture is
    // scaled or cropped. The format is given explicitly, so the file name can have any suffix or
    // case.
    QString writePicture(const QString& name, QColor colour) {
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(colour);
        const QString path = tmp.filePath(name);
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }
    // The picture is read on the pool: waits for the event loop to hand it back.
    void waitForPicture() {
        // The flag also falls after a refused or missing picture, so this wait serves the failure
        // cases as well as the successful ones.
        EXPECT_TRUE(qp::test::processUntil([this] { return !display->readsBackgroundImage(); }));
    }
    // Returns only when the reading is over, so the caller can check the result at once. An empty
    // path removes the current picture.
    void install(const QString& path) {
        display->installBackgroundImage(path);
        waitForPicture();
    }
    // Plays a whole drag: the drop is sent only if the display accepted the enter event, as in a
    // real one. False therefore means refused at either stage. The mime data lives on this stack
    // frame and outlasts both events, which hold only a pointer to it.
    bool drop(const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(display, &enter);
        if (!enter.isAccepted())
            return false;
        // The action must stay a copy: a move would tell the drag's source that it may remove the
        // original file.
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(display, &dropped);
        return dropped.isAccepted();
    }
};

TEST_F(DisplayStatusTest, IconRowClosesUpOverHiddenIcons) {
    everythingToShow();
    EXPECT_EQ(shownIcons(), QStringList({"voicemail", "chats", "missed", "abandoned", "queue", "keypad"}));

    // Three of the six go away, one at the start of the row and two further along, and each is
    // announced through its own callback.
    session.voicemails = 0;
    hub.m_bQueueMember = false;
    hub.m_nAbandonedCalls = 0;
    display->gdOnQKVoicemailsChanged();
    display->gdOnAbandonedQueueCall();
    display->gdOnQueueMemberStatusChanged();
    EXPECT_EQ(shownIcons(), QStringList({"chats", "missed", "keypad"}));
    // The voicemail icon is hidden by now, but as the first of the row its position still marks
    // the left edge, where the chats icon must have moved.
    const int x = display->m_imgVoicemail->x();  // where the row starts
    EXPECT_EQ(display->m_imgChats->x(), x);
    // Two pixels separate neighbours, so the second shown icon starts at the row's start plus the
    // first one's width plus 2.
    EXPECT_EQ(display->m_imgMissedCalls->x(), x + display->m_imgChats->width() + 2);
}

TEST_F(DisplayStatusTest, StatusPopupHidesTheIconsUntilItCloses) {
    everythingToShow();
    hub.m_compactStatusView.set(new FwView);  // any view: the pop-up is open while the hub says so
    setStatusPopupOpen(true);
    EXPECT_TRUE(display->isCompactStatusExpanded());
    EXPECT_EQ(shownIcons(), QStringList());
    // A notice (the PBX's answer to a status picked there) is not left under it: the pop-up makes way.
    host.calls.clear();
    display->gdShowNotice("Refused: Busy");
    // The host here only records the request to close. The pop-up still counts as open until the
    // next line clears the hub's flag.
    EXPECT_EQ(host.calls, QStringList({"statusClose"}));
    setStatusPopupOpen(false);
    EXPECT_EQ(shownIcons(), QStringList({"voicemail", "chats", "missed", "abandoned", "queue", "keypad"}));
    host.calls.clear();
    // The same notice with the pop-up closed must ask for nothing, which shows that the request
    // above came from the open pop-up and not from the notice itself.
    display->gdShowNotice("Refused: Busy");
    EXPECT_EQ(host.calls, QStringList());
    // The view was allocated in this test without a parent, so it is deleted here, through the
    // hub's reference.
    delete hub.m_compactStatusView.object();
}

TEST_F(DisplayStatusTest, WithoutSessionOrAccountTheCountersHide) {
    everythingToShow();
    session.logged = false;
    // One counter's callback is enough to hide the whole row of counters. The keypad icon depends
    // on neither the session nor the account and stays.
    display->gdOnMissedCall();
    EXPECT_EQ(shownIcons(), QStringList({"keypad"}));
    EXPECT_EQ(display->voicemailTag(), 2) << "the tag stays until the next report";
    display->gdOnQKVoicemailsChanged();
    EXPECT_EQ(display->voicemailTag(), -1);

    // The session is back and only the account is missing: either condition alone hides the
    // counters.
    session.logged = true;
    accounts.active = false;
    display->gdOnMissedCall();
    EXPECT_EQ(shownIcons(), QStringList({"keypad"}));
}

TEST_F(DisplayStatusTest, CounterTooltips) {
    struct Case {
        int voicemails, missed, abandoned;
        bool seen;
        QString vmTip, missedTip, abandonedTip;
        QStringList shown;
    };
    const QString vm = mw::tr(".voicemails"), mc = mw::tr(".ch.tip.missed"),
                  aq = mw::tr(".ch.item.type.queue");
    // The first row shows counts in the tooltips. In the second the 4 abandoned calls have been
    // seen, so their icon hides and the tooltip loses its number. In the third -1 behaves like 0
    // and never appears as "(-1)". Chats and queue are left untouched by this test and so are in
    // none of the lists.
    const Case cases[] = {
        {3,
         2,
         4,
         false,
         vm + " (3 new)",
         mc + " (2)",
         aq + " (4)",
         {"voicemail", "missed", "abandoned", "keypad"}},
        {0, 0, 4, true, vm, mc, aq, {"keypad"}},
        {-1, -1, -1, false, vm, mc, aq, {"keypad"}},
    };
    for (const Case& c : cases) {
        // The voicemail count (3, 0, -1) differs in each row, so it is enough to name the failing
        // one.
        SCOPED_TRACE(c.voicemails);
        session.voicemails = c.voicemails;
        hub.m_nMissedCalls = c.missed;
        hub.m_nAbandonedCalls = c.abandoned;
        hub.m_bAbandonedSeen = c.seen;
        display->gdOnQKVoicemailsChanged();
        display->gdOnMissedCall();
        display->gdOnAbandonedQueueCall();
        EXPECT_EQ(display->m_imgVoicemail->toolTip(), c.vmTip);
        EXPECT_EQ(display->m_imgMissedCalls->toolTip(), c.missedTip);
        EXPECT_EQ(display->m_imgAbandonedQueueCalls->toolTip(), c.abandonedTip);
        EXPECT_EQ(shownIcons(), c.shown);
    }
}

TEST_F(DisplayStatusTest, QueueIconAndItsClick) {
    hub.m_bQueueMember = true;
    display->gdOnQKQueueStatusChanged();  // the fake session is logged in to the queues
    EXPECT_EQ(display->queueTag(), 1);
    // Logged in to the queues, the icon's tooltip is the log-out text: it tells what a click would
    // do, not the present state.
    EXPECT_EQ(display->m_imgQueue->toolTip(), mw::tr(".queueout"));
    // Cleared so that the comparison below holds the click's own calls and nothing from the
    // refresh above.
    log.clear();
    display->onImgQueueClicked();
    EXPECT_EQ(log.calls, QStringList({"session.cmdSetQueueLoggedIn"}));
    EXPECT_TRUE(logLines.contains("USR: User clicked display Queue Status icon"));
}

TEST_F(DisplayStatusTest, StatusLineAndForwardingProfile) {
    display->gdOnQKStatusChanged("Connected");
    EXPECT_EQ(display->m_lbQKStatus->text(), "Connected");

    FwView settings, popup, greetings;
    hub.m_settingsWindow.set(&settings);
    hub.m_compactStatusView.set(&popup);
    hub.m_greetingsWindow.set(&greetings);
    auto profile = std::make_shared<FwProfile>();
    profile->m_strName = "Lunch";
    profile->m_strAltName = "Lunch";
    profile->m_strMessage = "Back at two";
    // One report updates the status line, as "name - message", and is passed on to the three
    // windows registered above.
    display->gdOnQKGotFwProfile(QVariant::fromValue(profile));
    EXPECT_EQ(display->m_lbQKStatus->text(), "Lunch - Back at two");
    EXPECT_EQ(settings.got + popup.got + greetings.got,
              QStringList({"profile Lunch", "profile Lunch", "profile Lunch"}));

    // The variant carries a shared pointer, so the same profile object is changed and sent again.
    // Without a message the line is the bare name, with no trailing " - ".
    profile->m_strMessage.clear();
    settings.got.clear();
    popup.got.clear();
    greetings.got.clear();
    display->gdOnQKGotFwCustomParams(QVariant::fromValue(profile));
    EXPECT_EQ(display->m_lbQKStatus->text(), "Lunch");
    // Custom parameters reach the settings window and the pop-up as such, while the greetings
    // window gets them through its ordinary profile callback.
    EXPECT_EQ(settings.got + popup.got + greetings.got,
              QStringList({"custom Lunch", "custom Lunch", "profile Lunch"}));

    // Called without an argument there is no profile to name, and the line falls back to the
    // not-connected text.
    display->gdOnQKGotFwProfile();
    EXPECT_EQ(display->m_lbQKStatus->text(), mw::tr(".qk.notconnected")) << "the connection is lost";
}

// The API status and the line status share their row: at the window's narrowest (and default) width and at
// its widest, two texts that fit together both show whole ("Not connected to the PBX" was cut in its half
// while "Ready" left most of its own empty); when they do not, the shorter one shows whole or each keeps
// half, and the cut one is whole in its tooltip.
TEST_F(DisplayStatusTest, TheApiAndLineStatusShareTheirRow) {
    idleLine();
    display->gdOnSIPEngineStarted();
    const QString longApi = QStringLiteral("Away - Back at three after the meeting with the board");
    const QString longLine = QStringLiteral("Registering with the second server after the first failed");
    // The two flags say which text must be whole even when the pair does not fit. In the last row
    // neither is favoured, as both are long.
    const struct {
        QString api, line;
        bool apiWhole, lineWhole;
    } cases[] = {
        {mw::tr(".qk.notconnected"), QStringLiteral("Ready"), true, true},
        {QStringLiteral("Available"), QStringLiteral("Registering (Not connected)"), true, true},
        {longApi, QStringLiteral("Ready"), false, true},
        {QStringLiteral("Available"), longLine, true, false},
        {longApi, longLine, false, false},
    };
    const QFontMetrics fm(display->m_lbQKStatus->font());
    // The second width is exactly twice the first, so pairs that are cut at 279 may fit at 558.
    // The expectation is worked out for each width below instead of being fixed per row.
    for (const int width : {279, 558}) {
        display->resize(width, display->height());
        for (const auto& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 | %2 at %3").arg(c.api, c.line).arg(width).toStdString());
            display->gdOnQKStatusChanged(c.api);
            // The line's text is pulled from the fake lines when the display renders, so it has to
            // be set before renderLineStatus(). The API text is handed over directly.
            lines.activeStatus = c.line;
            display->renderLineStatus();
            FancyLabel* api = display->m_lbQKStatus;
            FancyLabel* line = display->m_lbLineStatus;
            ASSERT_EQ(api->fullText(), c.api);
            ASSERT_EQ(line->fullText(), c.line);
            // The 40 pixels are set aside for what else the row holds: two texts count as fitting
            // below 239 pixels together at width 279, and below 518 at width 558. The sum is
            // strictly less, so a pair right at the edge is not promised to be whole.
            const bool bothFit = fm.horizontalAdvance(c.api) + fm.horizontalAdvance(c.line) < width - 40;
            EXPECT_EQ(api->text() == c.api, c.apiWhole || bothFit);
            EXPECT_EQ(line->text() == c.line, c.lineWhole || bothFit);
            for (FancyLabel* l : {api, line}) {
                EXPECT_TRUE(display->rect().contains(l->geometry()));
                // A whole text has no tooltip at all, since one would only repeat the label.
                EXPECT_EQ(l->toolTip(), l->text() == l->fullText() ? QString() : l->fullText());
                EXPECT_GE(mw::fontSize(l->font()), CompactDisplayView::kReadableFloor);
                // A cut one keeps at least half the row.
                if (l->text() != l->fullText()) {
                    // At width 279 that is (279 - 36) / 2 = 121 pixels, at 558 it is 261.
                    EXPECT_GE(l->width(), (width - 36) / 2);
                }
            }
            // QRect::right() is the last column inside the rectangle, so this allows the two
            // labels to meet but not to overlap by more than that column.
            EXPECT_LE(api->geometry().right(), line->geometry().left()) << "side by side";
            EXPECT_GE(api->x(), display->m_imgQKStatus->geometry().right());
        }
    }
}

// What validateMenuItem() must make of a fresh action with this tag: the title as the user sees
// it, and whether it can be chosen.
struct MenuCase {
    int tag;
    QString title;
    bool enabled;
};

TEST_F(DisplayStatusTest, MenuValidation) {
    idleLine();
    type("12");
    QGuiApplication::clipboard()->setText("555");
    session.logged = true;
    accounts.activeFile = true;
    auto T = [](const char* k) { return mw::tr(k); };
    auto D = [](const char* k) { return mw::tr(k) + "..."; };
    // With digits typed, text on the clipboard, a session and an account file, each listed item
    // but the last is enabled. Tag 8 keeps the title it came with and is disabled.
    const MenuCase cases[] = {
        {1, T(".display.cut"), true},
        {2, T(".display.copy"), true},
        {3, T(".display.paste"), true},
        {4, T(".quit"), true},
        {5, D(".presence"), true},
        {7, D(".history"), true},
        {10, D(".configaccounts"), true},
        {12, T(".reregister"), true},
        {13, T(".reqwelcomemail"), true},
        {15, T(".mnustartawebmeeting"), true},
        {17, "Installing & Configuring Qor", true},
        {21, "Presence & Switchboard", true},
        {22, T(".addcontact"), true},
        {23, D(".set.audio"), true},
        {24, T(".themes"), true},
        {11, D(".mnu.vid.video"), true},
        {102, T(".mnu.vl.callonly"), true},
        {29, T(".switchboard.mnu.wallboard"), true},
        {8, "unchanged", false},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.tag);
        // A new QAction is enabled and has this placeholder title, so a tag the display leaves
        // alone shows up by its title, and a disabled one must have been disabled by the call.
        QAction item("unchanged");
        display->validateMenuItem(&item, c.tag);
        // Compared as displayed: the raw text writes a literal "&" as "&&".
        EXPECT_EQ(ui::shownTitle(item.text()), c.title);
        EXPECT_EQ(item.isEnabled(), c.enabled);
    }

    // What depends on the state: typing, the pasteboard, the session, the account file.
    lineState(2, "201");
    QGuiApplication::clipboard()->clear();
    session.logged = false;
    accounts.activeFile = false;
    // Cut and paste (1 and 3) lose their typed digits and clipboard text, the other four their
    // session or account file.
    for (int tag : {1, 3, 12, 13, 15, 22}) {
        SCOPED_TRACE(tag);
        QAction item;
        display->validateMenuItem(&item, tag);
        EXPECT_FALSE(item.isEnabled());
    }
    QAction copy;
    display->validateMenuItem(&copy, 2);
    EXPECT_TRUE(copy.isEnabled()) << "the call's number can be copied";
}

// The display's Help items open the manual the way the main menu's do (one address, one notice when no
// browser opens it).
TEST_F(DisplayStatusTest, HelpItemsGoToTheMainViewsHelp) {
    // Validation comes first, as it does before a menu opens: it sets titles and enabled states,
    // and a disabled QAction ignores trigger().
    ui::validateMenu(display->m_ctxMenuEdit,
                     [this](QAction* a, int tag) { display->validateMenuItem(a, tag); });
    ui::itemWithTag(display->m_ctxMenuEdit, 17)->trigger();
    ui::itemWithTag(display->m_ctxMenuEdit, 21)->trigger();
    // filter() keeps the entries containing "help", so other calls to the host do not matter, but
    // the order of these two does.
    EXPECT_EQ(host.calls.filter("help"), QStringList({"help #installing", "help #presence-switchboard"}));
}

// The display's menu shows every "&" of its titles (the Help items'): none is taken as a key mark.
TEST_F(DisplayStatusTest, EveryMenuTitleShowsItsAmpersands) {
    session.logged = true;
    QStringList lost, shown;
    ui::validateMenu(display->m_ctxMenuEdit,
                     [this](QAction* a, int tag) { display->validateMenuItem(a, tag); });
    for (QMenu* menu : {display->m_ctxMenuEdit, display->m_ctxMenuTheme})
        for (QAction* a : menu->actions()) {
            // Removing the doubled ones leaves only a single "&", which Qt would take as a key
            // mark. "A && B" becomes "A  B" and passes, while "Cu&t" keeps its mark and is listed.
            // It works on a copy because remove() changes the string.
            if (QString(a->text()).remove(QStringLiteral("&&")).contains(u'&'))
                lost << a->text();
            shown << ui::shownTitle(a->text());
        }
    EXPECT_TRUE(lost.isEmpty()) << lost.join(u'\n').toStdString();
    // Without this the test would also pass on menus that are empty or were never given their
    // titles.
    EXPECT_TRUE(shown.contains(u"Installing & Configuring Qor")) << shown.join(u'\n').toStdString();
}

TEST_F(DisplayStatusTest, ThemeSubmenuMarksTheTheme) {
    // The actions are new in each round, so a check mark can come only from this validation and
    // not from the theme before.
    for (int theme : {0, 1}) {
        hub.m_prefs->setM_nTheme(theme);
        QAction black, white;
        display->validateMenuItem(&black, 25);
        display->validateMenuItem(&white, 26);
        EXPECT_EQ(black.isChecked(), theme == 0);
        EXPECT_EQ(white.isChecked(), theme == 1);
        EXPECT_EQ(black.text(), mw::tr(".prefs.th.black"));
    }
    ASSERT_NE(ui::itemWithTag(display->m_ctxMenuEdit, 24), nullptr);
    EXPECT_EQ(ui::itemWithTag(display->m_ctxMenuEdit, 24)->menu(), display->m_ctxMenuTheme);
}

TEST_F(DisplayStatusTest, MenuCutAndPaste) {
    idleLine();
    type("12");
    // Cut does three things, checked in turn: the digits go to the clipboard, the field empties,
    // and the current line is released.
    ui::itemWithTag(display->m_ctxMenuEdit, 1)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "12");
    EXPECT_EQ(typed(), "");
    EXPECT_TRUE(lines.calls.contains("releaseLine current"));

    // Paste puts the number into the field; nothing is dialled until Enter.
    QGuiApplication::clipboard()->setText("tel:0301234");
    // Emptied here so that whatever stands in it afterwards was caused by the paste. The "tel:"
    // prefix is dropped and the leading 0 kept.
    lineLog.clear();
    ui::itemWithTag(display->m_ctxMenuEdit, 3)->trigger();
    EXPECT_EQ(typed(), "0301234");
    EXPECT_TRUE(lineLog.isEmpty());
}

TEST_F(DisplayStatusTest, DropsTakeOneFileByItsExactSuffix) {
    const QString picture = writePicture("sky.png", Qt::white);
    // Where the file system ignores case this is the same file as the one above, which does no
    // harm as both have the same content.
    const QString capitals = writePicture("SKY.PNG", Qt::white);
    EXPECT_FALSE(drop({capitals})) << "the suffix test is case-sensitive";
    EXPECT_FALSE(drop({picture, picture})) << "one file only";
    // This file does not exist, and neither do the two imported below: the decision is made on the
    // name, and the fake accounts only record the path.
    EXPECT_FALSE(drop({tmp.filePath("notes.txt")}));
    EXPECT_FALSE(display->hasBackgroundImage());

    EXPECT_TRUE(drop({picture}));
    waitForPicture();
    EXPECT_TRUE(logLines.contains("APP: dragged background file [" + picture + "]"));
    EXPECT_EQ(hub.m_prefs->m_strBackgroundImage(), picture);
    EXPECT_TRUE(display->hasBackgroundImage());

    log.clear();
    EXPECT_TRUE(drop({tmp.filePath("office.qorconfig")}));
    EXPECT_TRUE(drop({tmp.filePath("pbx.crt")}));
    // The loop moves on 300 ms before the check, so that imports put off until after the drop have
    // had their turn.
    loop.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(log.calls, QStringList({"accounts.importFromDocuments " + tmp.filePath("office.qorconfig"),
                                      "accounts.checkImportCertificate " + tmp.filePath("pbx.crt")}));
}

TEST_F(DisplayStatusTest, BackgroundPictureAtSixTenthsOverBlack) {
    // Sampled before any picture is set, to prove at the end that removing it restores exactly
    // this colour.
    const QColor bar = pixel(display, 150, 98);
    install(writePicture("white.png", Qt::white));
    ASSERT_TRUE(display->hasBackgroundImage());
    const QColor c = pixel(display, 150, 98);
    // White at six tenths over black is 255 * 0.6 = 153. The margin of 2 allows for rounding while
    // blending and scaling.
    EXPECT_NEAR(c.red(), 153, 2);
    EXPECT_NEAR(c.green(), 153, 2);
    EXPECT_EQ(display->m_lbLineStatus->textColor(), QColor(Qt::white));
    // An invalid colour means the keypad bar paints no ground of its own, so the picture shows
    // through it.
    EXPECT_FALSE(display->m_keypadBar->backgroundColor().isValid());
    EXPECT_TRUE(display->m_logoBar->backgroundColor().isValid()) << "the logo bar keeps its colour";

    install(tmp.filePath("missing.png"));
    EXPECT_TRUE(display->hasBackgroundImage()) << "an unloadable picture leaves the current one";

    install(QString());
    EXPECT_FALSE(display->hasBackgroundImage());
    EXPECT_EQ(pixel(display, 150, 98), bar);
    EXPECT_EQ(display->m_lbLineStatus->textColor(), hub.m_clrLabelText);
}

// A picture past its cap, one that cannot be read and one that is no picture are refused with their reason,
// in the log and in a notice naming the file, and leave the current one; each is read while the event loop
// goes on, and only the last one asked for counts.
TEST_F(DisplayStatusTest, AnOversizeOrUnreadablePictureIsRefusedWithItsReason) {
    // The notices in English, to see the file's name and the cap in them.
    hub.m_translationManager =
        std::make_unique<TranslationManager>(QStringLiteral(QP_SOURCE_DIR "/resources"));
    // Fixed before the first lookup, so the notices compared below do not depend on the language
    // of the machine running the test.
    hub.m_translationManager->systemLanguage = [] { return QStringLiteral("en"); };
    hub.m_translationManager->translate(QStringLiteral(".ok"));
    install(writePicture("white.png", Qt::white));
    ASSERT_TRUE(display->hasBackgroundImage());
    const QColor shown = pixel(display, 150, 98);
    const QString big = tmp.filePath("big.png");
    QFile sparse(big);
    // The size is set without writing: 1 GiB, well past the cap of 32 * 1024 * 1024 = 33554432
    // bytes.
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64{1} << 30));  // no disk used
    sparse.close();
    // A directory with a picture's suffix passes a check of the name and must be stopped by the
    // check for a regular file.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("folder.png"));
    QFile text(tmp.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("no picture") > 0);
    text.close();
    // The reason is appended to the log line after the closing bracket. It is empty for a file
    // that was read but is no picture, so that line ends at the bracket.
    const struct {
        QString path, reason, notice;
    } cases[] = {
        {big, ": larger than 33554432 bytes",
         "The background image big.png was refused unread: it is larger than 32 MB, far more than a "
         "photograph holds."},
        {tmp.filePath("folder.png"), ": not a regular file",
         "The background image folder.png could not be read: not a regular file."},
        {tmp.filePath("notes.png"), "", "The background image notes.png is not a picture that can be shown."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        logLines.clear();
        display->installBackgroundImage(c.path);
        // The call must return with the reading still under way, and nothing may be logged until
        // the event loop runs and delivers the result.
        EXPECT_TRUE(display->readsBackgroundImage()) << "read on the window's thread";
        EXPECT_TRUE(logLines.isEmpty());
        waitForPicture();
        EXPECT_EQ(logLines, QStringList({"DSP: background picture not loaded [" + c.path + "]" + c.reason}));
        ASSERT_FALSE(display->recentNotices().texts().isEmpty());
        // The newest notice stands first, so this is the current case's and not one left by the
        // round before.
        EXPECT_EQ(display->recentNotices().texts().first(), c.notice);
        EXPECT_TRUE(display->hasBackgroundImage());
        EXPECT_EQ(pixel(display, 150, 98), shown);
    }

    // Asked for one after the other: the first one's reading, back later, is dropped.
    logLines.clear();
    const QStringList notices = display->recentNotices().texts();
    // The oversize file would give a log line and a notice if its result counted. The empty path
    // asked for straight afterwards replaces it, so both must stay as they were.
    display->installBackgroundImage(big);
    install(QString());
    EXPECT_FALSE(display->hasBackgroundImage());
    EXPECT_TRUE(logLines.isEmpty()) << logLines.join('\n').toStdString();
    EXPECT_EQ(display->recentNotices().texts(), notices);
}

// The status picture takes the form that stands out from what lies under it: the top bar of either scheme,
// or the background picture, dimmed over black, whatever the scheme.
TEST_F(DisplayStatusTest, StatusPictureTakesTheFormOfItsGround) {
    // The image's name is a lookup key and has to be spelled exactly as the store knows it.
    const QString offline = QStringLiteral("Disconected24x24@2x");
    struct Case {
        int scheme;
        QColor picture;  // invalid: none
        bool pale;
    };
    // With no picture the scheme decides: pale for 0, plain for 1. With one, its dimmed colour
    // decides against the scheme: the dark green drops to about (18, 45, 18) and needs the pale
    // form, white drops only to 153 and takes the plain one.
    const Case cases[] = {
        {0, QColor(), true},
        {1, QColor(), false},
        {1, QColor(0x1E, 0x4B, 0x1E), true},
        {0, QColor(Qt::white), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "scheme " << c.scheme << " picture " << c.picture.name().toStdString());
        setScheme(c.scheme);
        // Each picture gets a new file name, so a round never asks for a path that an earlier one
        // already installed. A row without a picture clears the one before it.
        install(c.picture.isValid() ? writePicture(QStringLiteral("under%1.png").arg(++n), c.picture)
                                    : QString());
        const QString expected = c.pale ? ImageStore::paleName(offline) : offline;
        // Equal cache keys mean that both share the same image data, so this checks which stored
        // image is in use without comparing pixels.
        EXPECT_EQ(display->m_imgQKStatus->image().cacheKey(), ImageStore::named(expected).cacheKey())
            << "expected " << expected.toStdString();
    }
}

TEST_F(DisplayStatusTest, BusyLampLabelStaysHidden) {
    // With the layout on, the label still gets its text and tooltip, but being told that the lamps
    // are shown must not bring it into view.
    hub.m_bBLFLayout = true;
    display->gdOnBLFShown();
    EXPECT_EQ(display->m_lbBLF->text(), "BLF<");
    EXPECT_EQ(display->m_lbBLF->toolTip(), mw::tr(".hideblfs"));
    EXPECT_TRUE(display->m_lbBLF->isHidden());
}

}  // namespace
