// The display panel's API and forwarding-profile status line, the counter and command icons with their
// layout, the display menu, file drops, the background picture and the colour scheme.
#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/InputCaps.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/Tools.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/FileDrop.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/PhoneToolbarView.h"
#include "app/mainwindow/RecentNotices.h"
#include "app/mainwindow/UiMenus.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/FwProfile.h"
#include "app/model/ModelServices.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QUrl>

namespace {

// The bar colours of the two schemes (the scheme has no entries for them).
struct BarColours {
    // The second colour serves the top bar, the middle bar and the notice label alike, so a change
    // to it shows in all three.
    QColor logo, topAndMiddle, keypad;
    QColor logoInk;  // what is drawn on the logo bar
};

// Scheme 1 is the light one; every other value gets the dark set, which is also what barColours
// asks for when there is no engine.
BarColours barColoursOf(int scheme) {
    // The more-menu dots on the logo bar: white keeps only 2.9:1 on the light scheme's blue, so a dark ink.
    if (scheme == 1)
        return {QColor(0x25, 0xA0, 0xDA), QColor(0xF7, 0xF7, 0xF7), QColor(0xE6, 0xE6, 0xE6),
                QColor(0x0B, 0x1F, 0x2A)};
    return {QColor(0x10, 0x10, 0x10), QColor(0x2A, 0x2A, 0x2A), QColor(0x30, 0x30, 0x30),
            QColor(0xD4, 0xD4, 0xD4)};
}

BarColours barColours() {
    return barColoursOf(theEngine ? theEngine->m_nScheme : 0);
}

// The image of a holder, or a null pixmap for a null holder, so callers can pass the result
// straight to an image view.
QPixmap holderImage(const NSImageHolderPtr& holder) {
    return holder ? holder->m_image() : QPixmap();
}

// Returns null both for a QVariant of another type and for one that holds a null profile;
// readFwProfile treats the two alike.
std::shared_ptr<FwProfile> fwProfileOf(const QVariant& v) {
    return v.canConvert<std::shared_ptr<FwProfile>>() ? v.value<std::shared_ptr<FwProfile>>() : nullptr;
}

}  // namespace

// ---- Status line ----

void CompactDisplayView::showQKStatusAndMessage() {
    // Gives "Available - Back at 3", or "Available" alone without a message. Both texts go in with
    // one arg call, so a "%2" inside the status text is not taken for a placeholder. The row is
    // laid out afterwards because the width of the text may have changed.
    m_lbQKStatus->setText(m_strQKStatusMessage.isEmpty()
                              ? m_strQKStatus
                              : QStringLiteral("%1 - %2").arg(m_strQKStatus, m_strQKStatusMessage));
    layoutStatusRow();
}

void CompactDisplayView::showCurrentProfileImage() {
    const QString name = theEngine && theEngine->m_fwProfileManager
                             ? theEngine->m_fwProfileManager->getFwCurrentProfileImage()
                             : QString();
    // An empty name falls back to the offline picture while there is an engine. Without an engine
    // the last picture name stays in place.
    if (!name.isEmpty())
        m_strQKStatusImage = name;
    else if (theEngine)
        m_strQKStatusImage = ModelServices::instance().imageName(ModelImage::StatusOffline);
    showStatusPicture();
}

void CompactDisplayView::showStatusPicture() {
    // The picture is chosen for the colour beneath it, so this has to run again whenever the bars
    // or the background change, as onColorSchemeChanged does.
    if (!m_strQKStatusImage.isEmpty())
        m_imgQKStatus->changeImage2(ImageStore::forGround(m_strQKStatusImage, statusGround()));
}

QColor CompactDisplayView::statusGround() const {
    // onColorSchemeChanged gives the top bar an invalid colour while a background picture is set.
    // A valid one therefore means a plain bar, and no averaging is needed.
    if (m_topBar->backgroundColor().isValid())
        return m_topBar->backgroundColor();
    // Over a picture: the mean of what the display paints under the status picture.
    const QRect box = m_imgQKStatus->geometry();
    // Before the layout has given the status picture a size there is nothing to average, and the
    // division below would be by zero.
    if (box.isEmpty())
        return mw::windowBackground();
    QImage under(box.size(), QImage::Format_RGB32);
    {
        QPainter p(&under);
        // Shifts the painter so that the picture's own corner lands on pixel 0,0: paintBackground
        // draws in the display's coordinates, and just the part under the box falls into the small
        // image.
        p.translate(-box.topLeft());
        paintBackground(p);
    }
    qint64 r = 0, g = 0, b = 0;
    for (int y = 0; y < under.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(under.constScanLine(y));
        for (int x = 0; x < under.width(); ++x) {
            r += qRed(line[x]);
            g += qGreen(line[x]);
            b += qBlue(line[x]);
        }
    }
    // Sums and pixel count are 64-bit, so a large box cannot overflow them. A 20 by 20 box whose
    // pixels all have red 153 sums to 61200, and 61200 / 400 gives 153 back.
    const qint64 n = qint64(under.width()) * under.height();
    return QColor(int(r / n), int(g / n), int(b / n));
}

void CompactDisplayView::onQKStatusChanged(const QString& text) {
    m_strQKStatus = text;
    // This call brings a status text alone, so the message of the former profile is cleared;
    // otherwise it would be shown behind the new status.
    m_strQKStatusMessage.clear();
    showQKStatusAndMessage();
    showCurrentProfileImage();
}

// Fills the two status strings and draws nothing; callers follow with showQKStatusAndMessage. A
// null profile is a normal input here and means that there is no connection.
void CompactDisplayView::readFwProfile(const QVariant& profile) {
    if (auto p = fwProfileOf(profile)) {
        m_strQKStatus = p->getName();
        m_strQKStatusMessage = p->m_strMessage;
    } else {
        // No profile: the connection to the PBX is gone.
        m_strQKStatus = mw::tr(".qk.notconnected");
        m_strQKStatusMessage.clear();
    }
}

void CompactDisplayView::onQKGotFwProfile(const QVariant& profile) {
    if (theEngine) {
        // The display passes the profile on to the other windows that show it and then updates
        // itself. Each window may be absent, hence the separate tests.
        if (theEngine->m_settingsWindow)
            theEngine->m_settingsWindow->onQKGotFwProfile(profile);
        if (theEngine->m_compactStatusView)
            theEngine->m_compactStatusView->onQKGotFwProfile(profile);
        if (theEngine->m_greetingsWindow)
            theEngine->m_greetingsWindow->onQKGotFwProfile(profile);
    }
    readFwProfile(profile);
    showQKStatusAndMessage();
    showCurrentProfileImage();
}

void CompactDisplayView::onQKGotFwCustomParams(const QVariant& profile) {
    readFwProfile(profile);
    showQKStatusAndMessage();
    if (!theEngine)
        return;
    if (theEngine->m_settingsWindow)
        theEngine->m_settingsWindow->onQKGotFwCustomParams(profile);
    if (theEngine->m_compactStatusView)
        theEngine->m_compactStatusView->onQKGotFwCustomParams(profile);
    if (theEngine->m_greetingsWindow)
        theEngine->m_greetingsWindow->onQKGotFwProfile(profile);
}

void CompactDisplayView::onClickStatus() {
    mw::logUser(QStringLiteral("User clicked display Status"));
    if (theEngine)
        theEngine->showCompactStatus();
}

// ---- Counters ----

void CompactDisplayView::hideIcons() {
    m_lbProfileStatus->setText(m_strLastProfileStatus);
    showCurrentProfileImage();
    const bool account =
        theEngine && theEngine->m_accountsManager && theEngine->m_accountsManager->hasActiveAccounts();
    // With the logo drawn and an account active there is no number on show, so the call duration
    // goes too.
    if (m_bDrawLogo && account)
        m_lbCallDuration->hide();
    hideBarIcons();
}

void CompactDisplayView::onMissedCall() {
    const int n = theEngine ? theEngine->m_nMissedCalls : 0;
    // The counter handlers set a flag and a tooltip and leave showing and placing to hideBarIcons.
    // Three missed calls give a tooltip ending in "(3)"; with none the icon hides and the tooltip
    // has no count.
    m_bHideMissedCalls = n <= 0;
    const QString tip = mw::tr(".ch.tip.missed");
    setIconTooltip(m_imgMissedCalls, n <= 0 ? tip : QStringLiteral("%1 (%2)").arg(tip).arg(n));
    hideBarIcons();
}

void CompactDisplayView::onAbandonedQueueCall() {
    // Once the abandoned calls have been seen they count as 0 here, whatever number the engine
    // still holds.
    const int n = !theEngine || theEngine->m_bAbandonedSeen ? 0 : theEngine->m_nAbandonedCalls;
    m_bHideAQCalls = n <= 0;
    const QString tip = mw::tr(".ch.item.type.queue");
    setIconTooltip(m_imgAbandonedQueueCalls, n <= 0 ? tip : QStringLiteral("%1 (%2)").arg(tip).arg(n));
    hideBarIcons();
}

void CompactDisplayView::onQKVoicemailsChanged() {
    // Without an engine the count is -1. The icon hides for 0 and below, and the tooltip adds a
    // number from 1 upwards, so -1 behaves like no voicemail.
    const int n = theEngine ? theEngine->qkGetNewVoicemailsCount() : -1;
    m_nVoicemailTag = n;
    m_bHideVoicemails = n <= 0;
    updateVMIcons();
}

// Chooses the picture that fits the background and gives the toolbar the same text as the tooltip.
// It runs for a new count and also at the end of onColorSchemeChanged, so it must rely on the
// stored m_nVoicemailTag and not on a fresh count.
void CompactDisplayView::updateVMIcons() {
    if (theEngine)
        m_imgVoicemail->changeImage2(hasBackgroundImage() ? holderImage(theEngine->m_imgMwiwhiteBar)
                                                          : theEngine->m_imgMwiwhite);
    const QString tip = mw::tr(".voicemails");
    const QString text =
        m_nVoicemailTag < 1 ? tip : QStringLiteral("%1 (%2 new)").arg(tip).arg(m_nVoicemailTag);
    setIconTooltip(m_imgVoicemail, text);
    if (theEngine)
        if (auto* toolbar = qobject_cast<PhoneToolbarView*>(theEngine->m_toolbarView.object()))
            toolbar->onQKVoicemailsChanged(text);
    hideBarIcons();
}

void CompactDisplayView::onQKQueueStatusChanged() {
    const bool logged = theEngine && theEngine->qkQueueIsLoggedIn();
    // The tag records whether the user is logged in to the queue. hideBarIcons picks the white or
    // grey picture from it, and onImgQueueClicked asks for the opposite state. The tooltip names
    // the action a click performs, not the present state.
    m_nQueueTag = logged ? 1 : 0;
    setIconTooltip(m_imgQueue, mw::tr(logged ? ".queueout" : ".queuein"));
    hideBarIcons();
}

void CompactDisplayView::onQKExtensionInfoChanged() {
    // Goes through hideIcons, not just hideBarIcons, so that the profile texts and the status
    // picture are refreshed as well.
    hideIcons();
    if (theEngine && theEngine->m_chatWindows)
        theEngine->m_chatWindows->onQKExtensionInfoChanged();
}

void CompactDisplayView::onCompactStatusViewChanged() {
    // The expanded status view counts as shown only while the window exists and the engine marks
    // it as shown. hideBarIcons then takes the counter icons and the keyboard icon away.
    m_bCompactStatusExpanded =
        theEngine && theEngine->m_compactStatusView && theEngine->m_bCompactStatusShown;
    hideBarIcons();
}

void CompactDisplayView::gdOnBLFShown() {
    const bool shown = theEngine && theEngine->m_bBLFLayout;
    m_lbBLF->setText(shown ? QStringLiteral("BLF<") : QStringLiteral("BLF>"));
    m_lbBLF->setToolTip(mw::tr(shown ? ".hideblfs" : ".showblfs"));
}

// Applies the hide flags and closes up the icon row. Handlers that change a flag must end here,
// since setting the flag alone leaves the icon as it was.
void CompactDisplayView::hideBarIcons() {
    const bool session = theEngine && theEngine->qkHasQKSesssion();
    const QString chatName = session && theEngine->m_chatWindows
                                 ? theEngine->m_chatWindows->getMostRecentNewChatName()
                                 : QString();
    setIconTooltip(m_imgChats,
                   chatName.isEmpty() ? QString() : QStringLiteral("New chat from %1").arg(chatName));
    // Worked out afresh on each call, unlike the other hide flags, which their own handlers keep.
    m_bHideChats = !theEngine || theEngine->m_nNewChats < 1;

    const bool account =
        theEngine && theEngine->m_accountsManager && theEngine->m_accountsManager->hasActiveAccounts();
    // The counters need an active account and a session, and give way to the expanded status view.
    // The flags are left untouched, so the icons come back by themselves on a later call once the
    // condition ends.
    if (m_bCompactStatusExpanded || !account || !session) {
        if (theEngine)
            m_imgQueue->changeImage2(theEngine->m_imgQGray);
        for (ImageView* icon :
             {m_imgVoicemail, m_imgQueue, m_imgChats, m_imgAbandonedQueueCalls, m_imgMissedCalls})
            icon->hide();
    } else {
        // Reaching this branch means that account and session are true, which implies an engine;
        // that is why theEngine is used below without a test.
        m_imgVoicemail->setHidden(m_bHideVoicemails);
        m_imgChats->setHidden(m_bHideChats);
        m_imgMissedCalls->setHidden(m_bHideMissedCalls);
        m_imgAbandonedQueueCalls->setHidden(m_bHideAQCalls);
        m_imgQueue->changeImage2(m_nQueueTag != 0 ? theEngine->m_imgQWhite : theEngine->m_imgQGray);
        // The queue icon depends on membership, not on being logged in: a member who is logged out
        // still sees it in grey and can click it to log in.
        m_imgQueue->setHidden(!theEngine->m_bQueueMember);
    }
    m_imgKeyboard->setHidden(m_bCompactStatusExpanded);

    // Packs the visible icons from the left with a gap of 2. With m_xIcons 10, a chat icon 20 wide
    // and a queue icon 18 wide, chats stand at 10, the queue at 32 and the BLF label at 52.
    double x = m_xIcons;
    const std::pair<QWidget*, double> row[] = {{m_imgVoicemail, m_cxVoicemail},
                                               {m_imgChats, m_cxChats},
                                               {m_imgMissedCalls, m_cxMissedCalls},
                                               {m_imgAbandonedQueueCalls, m_cxAQCalls},
                                               {m_imgQueue, m_cxQueue}};
    for (const auto& [icon, cx] : row) {
        // isHidden tells whether the icon itself was hidden. isVisible would also be false while
        // the window is not yet on screen, and the row would then collapse.
        if (icon->isHidden())
            continue;
        icon->move(qRound(x), icon->y());
        x += cx + 2;
    }
    // The BLF label follows the last visible icon, so x must have passed the whole row first.
    if (!m_lbBLF->isHidden())
        m_lbBLF->move(qRound(x), m_lbBLF->y());

    if (m_bDisplayEnabled) {
        if (typingAllowed()) {
            m_lbUserNumber->show();
        } else if (m_lines && m_lines->isActiveLineConference(1)) {
            // Overrides the name that setUserNumber resolved, which is why that method fills its
            // labels before it comes here through hideIcons. The number is hidden because a
            // conference has no single one.
            m_lbUserName->setText(mw::tr(".myprivateconf"));
            m_lbUserNumber->hide();
        } else {
            m_lbUserNumber->show();
        }
    }
}

// ---- Icon actions ----

void CompactDisplayView::onImgKeyboardClicked() {
    mw::logUser(QStringLiteral("User clicked display Keyboard icon"));
    if (theEngine)
        theEngine->switchToStartupKeypad();
}

void CompactDisplayView::onImgChatsClicked() {
    mw::logUser(QStringLiteral("User clicked display Chats icon"));
    if (theEngine && theEngine->qkHasQKSesssion() && theEngine->m_chatWindows)
        theEngine->m_chatWindows->openMostRecentNewChat();
}

void CompactDisplayView::onImgVoicemailClicked() {
    mw::logUser(QStringLiteral("User clicked display Voicemails icon"));
    if (theEngine)
        theEngine->onVoicemailClick();
}

void CompactDisplayView::onImgQueueClicked() {
    mw::logUser(QStringLiteral("User clicked display Queue Status icon"));
    // A tag of 0, logged out, asks for a login; 1 asks for a logout. The tag itself is not changed
    // here: it follows in onQKQueueStatusChanged, so a request that changes nothing leaves the
    // icon as it was.
    if (theEngine && theEngine->m_bQueueMember)
        theEngine->qkSetQueueLoggedIn(m_nQueueTag == 0);
}

void CompactDisplayView::onImgAbandonedQueueCallsClicked() {
    mw::logUser(QStringLiteral("User clicked display Abandoned Queue Calls icon"));
    if (theEngine)
        theEngine->switchToCallHistoryView(2);
}

void CompactDisplayView::onImgMissedCallsClicked() {
    mw::logUser(QStringLiteral("User clicked display Missed Calls icon"));
    if (theEngine)
        theEngine->switchToCallHistoryView(1);
}

void CompactDisplayView::onImgCtxMenuClicked() {
    mw::logUser(QStringLiteral("User clicked display More Menu icon"));
    // Opens the menu 3 pixels inside the icon's right edge and 4 below its top, converted to
    // screen coordinates as popup expects.
    m_ctxMenuEdit->popup(m_imgCtxMenu->mapToGlobal(QPoint(m_imgCtxMenu->width() - 3, 4)));
}

// ---- Display menu ----

void CompactDisplayView::buildMenu() {
    m_ctxMenuEdit = new QMenu(this);
    m_ctxMenuTheme = new QMenu(this);
    QMenu* m = m_ctxMenuEdit;
    auto log = [](const char* what) { mw::logUser(QString::fromLatin1(what)); };
    // Makes the action for a help entry. The inner lambda keeps the bare pointer and runs long
    // after this method has returned, so the anchor must be a string literal, as in the calls
    // below.
    auto help = [this](const char* anchor) {
        return [this, anchor] {
            if (m_host)
                m_host->onDisplayHelp(QString::fromLatin1(anchor));
        };
    };

    ui::addTaggedItem(m, 1, {}, [this, log] {
        log("User Cut on display");
        // The copy comes first: if it does not succeed, the number stays in the field and is not
        // lost.
        if (!typingAllowed() || !tools::stringCopyToClipboard(typedText(), false))
            return;
        // Outside a transfer, cutting the number ends the entry, so the tones stop and the line is
        // released. During a transfer the line carries the call and is kept.
        if (transferMode() == 0) {
            stopBusyAndDial();
            if (m_lines)
                m_lines->releaseLine(nullptr);
        }
        setUserNumber(QString(), false);
    });
    ui::addTaggedItem(m, 2, {}, [this] { tools::stringCopyToClipboard(typedText(), false); });
    ui::addTaggedItem(m, 3, {}, [this, log] {
        log("User pasted on display");
        pasteIntoNumber();
    });
    m->addSeparator();
    ui::addTaggedItem(m, 5, {}, [log] {
        log("User show Presence from display menu");
        if (theEngine)
            theEngine->switchToPresenceView();
    });
    ui::addTaggedItem(m, 6, {}, [log] {
        log("User show Contacts from display menu");
        if (theEngine)
            theEngine->switchToContactsView();
    });
    ui::addTaggedItem(m, 7, {}, [log] {
        log("User show Recents from display menu");
        if (theEngine)
            theEngine->switchToCallHistoryView(0);
    });
    ui::addTaggedItem(m, 16, {}, [] {
        if (theEngine)
            theEngine->switchToRecordingsView();
    });
    ui::addTaggedItem(m, 14, {}, [] {
        if (theEngine)
            theEngine->switchToForwardingRulesView();
    });
    m->addSeparator();
    ui::addTaggedItem(m, 22, {}, [] {
        if (!theEngine)
            return;
        theEngine->switchToContactsView();
        ContactPhonebookItem::create()->doEdit();
    });
    ui::addTaggedItem(m, 13, {}, [log] {
        log("User Request Welcome Email from display menu");
        // The session pointer is used without a test of its own; qkHasQKSesssion is what vouches
        // for it.
        if (theEngine && theEngine->qkHasQKSesssion())
            theEngine->m_session->cmdRequestWelcomeEmail(true);
    });
    ui::addTaggedItem(m, 15, {}, [] {
        if (!theEngine)
            return;
        // The link is fetched again on the click, as it may have gone since validateMenuItem
        // enabled the entry.
        const QString link = theEngine->getWebMeetingQuickLink(false);
        if (!link.isEmpty())
            theEngine->openChromeURL(link);
    });
    m->addSeparator();
    ui::addTaggedItem(m, 23, {}, [this] {
        if (m_host)
            m_host->onDisplaySpeakerSettings();
    });
    ui::addTaggedItem(m, 10, {}, [log] {
        log("User show Accounts from display menu");
        if (theEngine)
            theEngine->switchToAccountsWindow();
    });
    ui::addTaggedItem(m, 12, {}, [log] {
        log("User Reregister from display menu");
        if (theEngine)
            theEngine->reregisterByUser();
    });
    ui::addTaggedItem(m, 32, {}, [this] { openRecentNotices(); });
    QAction* themes = ui::addTaggedItem(m, 24, {});
    // The theme entry opens a submenu and has no action of its own. Its two entries store theme 0
    // or 1 in the preferences; the check marks are read back from there during validation.
    themes->setMenu(m_ctxMenuTheme);
    QAction* black = ui::addTaggedItem(m_ctxMenuTheme, 25, {}, [] {
        if (theEngine && theEngine->m_prefs)
            theEngine->m_prefs->setTheme(0);
    });
    QAction* white = ui::addTaggedItem(m_ctxMenuTheme, 26, {}, [] {
        if (theEngine && theEngine->m_prefs)
            theEngine->m_prefs->setTheme(1);
    });
    black->setCheckable(true);
    white->setCheckable(true);
    m->addSeparator();
    ui::addTaggedItem(m, 17, {}, help("#installing"));
    ui::addTaggedItem(m, 18, {}, help("#make-receive-transfer"));
    ui::addTaggedItem(m, 19, {}, help("#organizing-conferences"));
    ui::addTaggedItem(m, 20, {}, help("#phonebook"));
    ui::addTaggedItem(m, 21, {}, help("#presence-switchboard"));
    m->addSeparator();
    ui::addTaggedItem(m, 4, {}, [log] {
        log("User Quit application from display menu");
        if (theEngine)
            theEngine->quitApp(false);
    });
    // Registered on the main menu, after its entries have been added. The callback captures this;
    // both menus are children of the display and are destroyed with it.
    ui::installValidation(m, [this](QAction* item, int tag) { validateMenuItem(item, tag); });
}

void CompactDisplayView::validateMenuItem(QAction* item, int tag) {
    // The states are read on each call because entries depend on what changes between openings:
    // the typed text, the line, the session, the clipboard.
    const QString typed = typedText();
    const bool typing = typingAllowed();
    const bool session = theEngine && theEngine->qkHasQKSesssion();
    // Sets title and enabled state together, so an entry cannot keep the enabled state of an
    // earlier opening.
    auto set = [item](const QString& title, bool enabled) {
        ui::setTitle(item, title);
        item->setEnabled(enabled);
    };
    auto dots = [](const char* key) { return mw::tr(QString::fromLatin1(key)) + QStringLiteral("..."); };
    auto plain = [](const char* key) { return mw::tr(QString::fromLatin1(key)); };
    switch (tag) {
        case 1:
            set(plain(".display.cut"), typing && !typed.isEmpty());
            break;
        case 2:
            set(plain(".display.copy"), !typed.isEmpty());
            break;
        // Paste is offered if the clipboard still holds something after the telephone parse; text
        // that the parse empties leaves it disabled.
        case 3:
            set(plain(".display.paste"), typing && !pasteboardNumber().isEmpty());
            break;
        case 4:
            set(plain(".quit"), true);
            break;
        case 5:
            set(dots(".presence"), true);
            break;
        case 6:
            set(dots(".contacts"), true);
            break;
        case 7:
            set(dots(".history"), true);
            break;
        case 10:
            set(dots(".configaccounts"), true);
            break;
        case 11:
            set(dots(".mnu.vid.video"), true);
            break;
        case 12:
            set(plain(".reregister"), theEngine && theEngine->m_accountsManager &&
                                          theEngine->m_accountsManager->hasActiveFileAccount());
            break;
        case 13:
            set(plain(".reqwelcomemail"), session);
            break;
        case 14:
            set(dots(".fwrules"), true);
            // Enabled by the same question the action asks: whether the engine has a quick link to
            // open.
            break;
        case 15:
            set(plain(".mnustartawebmeeting"),
                theEngine && !theEngine->getWebMeetingQuickLink(false).isEmpty());
            break;
        case 16:
            set(dots(".more.recordings"), true);
            break;
        case 17:
            set(QStringLiteral("Installing & Configuring Qor"), true);
            break;
        case 18:
            set(QStringLiteral("Make, Receive & Transfer Calls"), true);
            break;
        case 19:
            set(QStringLiteral("Organizing Conference Calls and Online Meetings"), true);
            break;
        case 20:
            set(QStringLiteral("Phonebook, Recording, Dial Codes"), true);
            break;
        case 21:
            set(QStringLiteral("Presence & Switchboard"), true);
            break;
        case 22:
            set(plain(".addcontact"), session);
            break;
        case 23:
            set(dots(".set.audio"), true);
            break;
        case 24:
            set(plain(".themes"), true);
            item->setMenu(m_ctxMenuTheme);
            break;
        case 25:
        case 26: {
            set(plain(tag == 25 ? ".prefs.th.black" : ".prefs.th.white"), true);
            // Tag 25 stands for theme 0 and tag 26 for theme 1, so tag - 25 is the theme to
            // compare with: for stored theme 1, 26 - 25 = 1 checks the white entry and 25 - 25 = 0
            // leaves black unchecked. Without preferences theme 0 is assumed. The tags must stay
            // adjacent for this to hold.
            const int theme = theEngine && theEngine->m_prefs ? theEngine->m_prefs->getTheme() : 0;
            item->setCheckable(true);
            item->setChecked(theme == tag - 25);
            break;
        }
        case 27:
            set(plain(".switchboard.mnu.receptionist"), true);
            break;
        case 28:
            set(plain(".switchboard.mnu.qmanager"), true);
            break;
        case 29:
            set(plain(".switchboard.mnu.wallboard"), true);
            break;
        case 30:
            set(plain(".switchboard.mnu.user"), true);
            break;
        case 31:
            set(plain(".switchboard.mnu.manager"), true);
            break;
        // The entry opens the list of recent notices, so it is disabled while that list has no
        // rows.
        case 32:
            set(dots(".display.notices"), m_recentNotices->rowCount() > 0);
            break;
        case 100:
            set(plain(".mnu.vl.tbwebcam"), true);
            break;
        case 101:
            set(plain(".mnu.vl.tbwebcall"), true);
            break;
        case 102:
            set(plain(".mnu.vl.callonly"), true);
            break;
        case 103:
            set(plain(".mnu.vl.tile"), true);
            break;
        // An entry whose tag has no case is disabled and keeps the title it has.
        default:
            item->setEnabled(false);
            break;
    }
}

// The menu's Paste puts the pasteboard's number into the field, like Ctrl+V; Enter dials it.
void CompactDisplayView::pasteIntoNumber() {
    // Tested again although validation disables the entry, since the line can change while the
    // menu is open.
    if (!typingAllowed())
        return;
    const QString pasted =
        tools::stringPreparseForTel(tools::stringFromLink(QGuiApplication::clipboard()->text()), 128, false);
    // Leaves before tones or lines are touched, so an unusable clipboard changes nothing.
    if (pasted.isEmpty())
        return;
    const QString current = typedText();
    // A transfer target is simply extended. The line carries the call, so it is neither opened nor
    // are the tones touched.
    if (transferMode() != 0) {
        setUserNumber(current + pasted, true);
        return;
    }
    stopBusyAndDial();
    // Follows the rule of typing: the line is opened when the field gets its first content.
    // Pasting "345" after "12" gives "12345" on the line that is already open.
    if (current.isEmpty() && m_lines)
        m_lines->openCurrentLine();
    setUserNumber(current + pasted, false);
}

// ---- Drag and drop ----

QString CompactDisplayView::getDraggedFile(const QMimeData* data) {
    return filedrop::draggedFile(data);
}

// Enter and move events pass through the same acceptance, because Qt asks again while the drag
// moves over the widget; the drop is then taken by the same helper module.
void CompactDisplayView::dragEnterEvent(QDragEnterEvent* event) {
    filedrop::acceptDrag(event);
}

void CompactDisplayView::dragMoveEvent(QDragMoveEvent* event) {
    filedrop::acceptDrag(event);
}

void CompactDisplayView::dropEvent(QDropEvent* event) {
    filedrop::takeDrop(event);
}

// ---- Background picture and colours ----

void CompactDisplayView::gdOnBackgroundImageChanged() {
    // Without an engine or preferences the path is empty, which installBackgroundImage takes as a
    // request to remove the picture.
    installBackgroundImage(theEngine && theEngine->m_prefs ? theEngine->m_prefs->m_strBackgroundImage()
                                                           : QString());
}

// Loads the picture in the background and shows it when it is ready. The old picture stays until
// then, and also if the new one cannot be read. An empty path removes the picture at once.
void CompactDisplayView::installBackgroundImage(const QString& path) {
    // Numbers the requests so that a late result can be recognised. If picture A is asked for as 1
    // and B as 2, A's result finds 1 against 2 and is dropped, whichever file is read first.
    // Removing the picture counts as a request too, so a read still under way cannot bring one
    // back.
    const quint64 asked = ++m_backgroundAsked;
    if (path.isEmpty()) {
        m_imgBackground = QPixmap();
        onColorSchemeChanged();
        return;
    }
    // What the reading step hands to the showing step. It carries a QImage because Qt ties QPixmap
    // to the GUI thread; the conversion waits for the second callback.
    struct Picture {
        caps::ReadResult::Status status = caps::ReadResult::Status::Unreadable;
        QString error;  // why the file was not read
        QImage image;   // null when it was read but is no picture
    };
    ++m_backgroundReads;
    // The display may be destroyed while the file is being read; the QPointer then turns null and
    // the result is discarded.
    QPointer<CompactDisplayView> self(this);
    caps::readAsync(
        [path] {
            // A photograph is a few MB: a larger file is refused before it is read.
            const caps::ReadResult file = caps::readFile(path, caps::kPicture);
            Picture picture;
            picture.status = file.status;
            if (file.ok())
                picture.image = QImage::fromData(file.data);
            else
                picture.error = file.error;
            return picture;
        },
        [self, path, asked](const Picture& picture) {
            if (!self)
                return;
            // Lowered before the test for a newer request, because each started read raised the
            // count, including those whose result is dropped.
            --self->m_backgroundReads;
            if (asked != self->m_backgroundAsked)
                return;  // another picture was asked for meanwhile
            // Covers both failures: the file could not be read, or it was read and is not a
            // picture. The status tells them apart below.
            if (picture.image.isNull()) {
                corelog::write(QStringLiteral("DSP: background picture not loaded [%1]%2")
                                   .arg(path, picture.error.isEmpty()
                                                  ? QString()
                                                  : QStringLiteral(": ") + picture.error));
                // The user chose it, or chose it once and it went since: say why it does not show.
                const QString name = QFileInfo(path).fileName();
                using Status = caps::ReadResult::Status;
                // Three notices for three causes: the file is over the limit, it was read but did
                // not decode, or reading failed. The last is the one that passes on the reader's
                // error text.
                if (picture.status == Status::TooLarge)
                    self->showNotice(mw::tr(QStringLiteral(".customimg.toolarge"))
                                         .arg(name, caps::shownSize(caps::kPicture)));
                else if (picture.status == Status::Ok)
                    self->showNotice(mw::tr(QStringLiteral(".customimg.notpicture")).arg(name));
                else
                    self->showNotice(
                        mw::tr(QStringLiteral(".customimg.unreadable")).arg(name, picture.error));
                return;
            }
            // The picture is stored before the colours are applied, since onColorSchemeChanged
            // derives everything from whether there is a picture.
            self->m_imgBackground = QPixmap::fromImage(picture.image);
            self->onColorSchemeChanged();
        });
}

// Applies the scheme and the background picture to bars, icons, labels and the notice. It runs for
// a changed scheme and for a changed picture. The bars come before the status picture, because
// statusGround reads the top bar's colour to choose it.
void CompactDisplayView::onColorSchemeChanged() {
    const bool picture = hasBackgroundImage();
    const BarColours bars = barColours();
    if (theEngine) {
        PhoneEngine& h = *theEngine;
        // Over a picture the bars' pictures go white, as the labels do: no hue keeps 3:1 on a photo.
        const auto over = [picture](const QPixmap& image) {
            return picture ? mw::tinted(image, Qt::white) : image;
        };
        m_imgChats->changeImage2(over(picture ? h.m_imgTbChatBar2 : holderImage(h.m_imgTbChatBar)));
        m_imgKeyboard->changeImage2(over(holderImage(picture ? h.m_imgTbKeypadBar2 : h.m_imgTbKeypadBar)));
        m_imgMissedCalls->changeImage2(over(picture ? h.m_imgTbRecentsBar : h.m_imgTbRecents));
        m_imgAbandonedQueueCalls->changeImage2(
            over(picture ? h.m_imgAbandonedQueueCallBar : h.m_imgAbandonedQueueCall));
        m_imgLogo->changeImage2(h.m_imgLogoWhite);
    }
    // White over a picture, otherwise the scheme's label colour, with the style's normal text
    // colour while there is no engine.
    const QColor labels =
        picture ? QColor(Qt::white) : (theEngine ? theEngine->m_clrLabelText : mw::normalText());
    // An invalid colour leaves a bar without a fill, so that the picture shows through. The logo
    // bar keeps its colour in both cases, and paintBackground starts the picture below it.
    m_topBar->setBackgroundColor(picture ? QColor() : bars.topAndMiddle);
    m_middleBar->setBackgroundColor(picture ? QColor() : bars.topAndMiddle);
    m_keypadBar->setBackgroundColor(picture ? QColor() : bars.keypad);
    for (FancyLabel* l : {m_lbBLF, m_lbProfileStatus, m_lbQKStatus, m_lbLineStatus})
        l->setTextColor(labels);
    // The notice covers what lies under it: the middle bar's colour, the dark scheme's over a picture.
    QPalette notice = m_lbNotice->palette();
    notice.setColor(QPalette::Window, picture ? barColoursOf(0).topAndMiddle : bars.topAndMiddle);
    notice.setColor(QPalette::WindowText, labels);
    m_lbNotice->setPalette(notice);
    m_logoBar->setBackgroundColor(bars.logo);
    // The dots are redrawn in the ink that belongs to the logo bar's colour, as that bar is never
    // replaced by the picture.
    m_imgCtxMenu->changeImage2(moreMenuPicture(bars.logoInk));
    showStatusPicture();
    update();
    // Last, because the voicemail icon has separate pictures for plain and picture backgrounds;
    // the call also lays out the icon row again.
    updateVMIcons();
}

void CompactDisplayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackground(p);
}

// Paints the background for paintEvent and also into the small image that statusGround averages,
// so the colour found there matches the screen. The painter must use the display's coordinates.
void CompactDisplayView::paintBackground(QPainter& p) const {
    if (m_imgBackground.isNull()) {
        p.fillRect(rect(), theEngine ? theEngine->m_clrDisplayBackground : mw::windowBackground());
        return;
    }
    // Black lies under the picture, which is drawn at 0.6 and so becomes darker, giving the white
    // labels more contrast: a white pixel of 255 comes out as 255 * 0.6 = 153.
    p.fillRect(rect(), Qt::black);
    const int logo = m_logoBar->height();
    p.setOpacity(0.6);
    // The picture is stretched to the area below the logo bar without keeping its proportions.
    p.drawPixmap(QRect(0, logo, width(), height() - logo), m_imgBackground);
    // The painter belongs to the caller, so the opacity is set back to full for whatever is drawn
    // with it next.
    p.setOpacity(1.0);
}
