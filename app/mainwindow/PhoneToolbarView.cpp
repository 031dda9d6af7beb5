/*
 * Builds a row of icon buttons from one table and sends each click to the hub, using the tag
 * stored on the button to choose the action. The constructor also keeps direct pointers to the few
 * buttons whose icon, tooltip or visibility changes later. Hub notifications then recompute those
 * from the hub's counters, and relayout() shares the width among the buttons that are not hidden.
 * Without a hub the buttons have no images and clicks do nothing.
 */
#include "app/mainwindow/PhoneToolbarView.h"

#include "app/core/PhoneEngine.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"

#include <QAction>
#include <QPainter>

namespace {

// The image is a pointer to a hub member, not the image itself, so the table can be constant and
// the picture is read from the hub only when a button needs it.
struct ToolbarEntry {
    int tag;
    const char* tooltip;
    NSImageHolderPtr PhoneEngine::*image;
};

// Creation order; tags 9 (keypad) and 8 (forwarding rules) stay hidden.
const ToolbarEntry kEntries[] = {
    {1, ".presence", &PhoneEngine::m_imgTbPresenceBar},
    {2, ".contacts", &PhoneEngine::m_imgTbContactsBar},
    {3, ".history", &PhoneEngine::m_imgTbRecentsBar2},
    {9, ".keypad", &PhoneEngine::m_imgTbKeypadBar3},
    {4, ".voicemails", &PhoneEngine::m_imgTbVoicemailBar},
    {5, ".more.chat", &PhoneEngine::m_imgTbChatBar3},
    {10, ".startwebmeetingnow", &PhoneEngine::m_imgQuicklinkBar},
    {6, ".more.conference", &PhoneEngine::m_imgTbConferenceBar},
    {11, ".openswitchboard", &PhoneEngine::m_imgTbSwitchboardBar},
    {8, ".fwrules", &PhoneEngine::m_imgTbFwrulesBar},
    {7, ".more.settings", &PhoneEngine::m_imgTbSettingsBar},
};

NSImageHolderPtr hubImage(NSImageHolderPtr PhoneEngine::*member) {
    return theEngine ? theEngine->*member : nullptr;
}

}  // namespace

// The table has to keep tags 3, 4, 5 and 9: the pointers set in the switch below are used
// elsewhere without a null check, m_btnKeyboard already by the relayout() at the end.
PhoneToolbarView::PhoneToolbarView(QWidget* parent) : QWidget(parent) {
    for (const ToolbarEntry& e : kEntries) {
        auto* b = new FancyButton(this);
        b->setObjectName(QStringLiteral("tbButton%1").arg(e.tag));
        b->setStyle(7);
        b->setBkgStyle(7);
        b->setUserData(FancyButton::kToolbarUserData);
        b->setToolTip(mw::tr(e.tooltip));
        b->setImage2(hubImage(e.image));
        b->setProperty("tag", e.tag);
        // The button passes itself to the handler, so a single handler serves the whole row and
        // reads the tag from the sender.
        b->setAction(QStringLiteral("onButtonClicked:"), [this](FancyButton* s) { onButtonClicked(s); });
        m_buttons << b;
        switch (e.tag) {
            case 3:
                m_btnRecents = b;
                break;
            case 4:
                m_btnVoicemails = b;
                break;
            case 9:
                m_btnKeyboard = b;
                break;
            case 5:
                m_btnChats = b;
                break;
        }
    }
    relayout();
    // Registered last, when the buttons that the hub's notifications change already exist.
    if (theEngine)
        theEngine->m_toolbarView.set(static_cast<IHubView*>(this), this);
}

// Gives null for a tag no button carries, so callers have to test the result.
FancyButton* PhoneToolbarView::buttonWithTag(int tag) const {
    for (FancyButton* b : m_buttons) {
        if (b->property("tag").toInt() == tag)
            return b;
    }
    return nullptr;
}

void PhoneToolbarView::onButtonClicked(FancyButton* sender) {
    PhoneEngine* hub = theEngine;
    if (!sender || !hub)
        return;
    switch (sender->property("tag").toInt()) {
        case 1:
            mw::logUser(QStringLiteral("User clicked toolbar Presence button"));
            hub->switchToPresenceView();
            break;
        case 2:
            mw::logUser(QStringLiteral("User clicked toolbar Contacts button"));
            hub->switchToContactsView();
            break;
        case 3:
            mw::logUser(QStringLiteral("User clicked toolbar Recents button"));
            hub->switchToCallHistoryView(0);
            break;
        case 9:
            mw::logUser(QStringLiteral("User clicked toolbar Keyboard button"));
            hub->switchToStartupKeypad();
            break;
        case 4:
            mw::logUser(QStringLiteral("User clicked toolbar Voicemails button"));
            hub->switchToVoicemailsView();
            break;
        case 5:
            mw::logUser(QStringLiteral("User clicked toolbar Chats button"));
            hub->switchToChatBriefView();
            break;
        case 10: {
            mw::logUser(QStringLiteral("User clicked toolbar QuickLink button"));
            // The hub opens only web links (the link comes from the PBX).
            const QString link = hub->getWebMeetingQuickLink(false);
            // With no link the click is logged but nothing is opened.
            if (!link.isEmpty())
                hub->openChromeURL(link);
            break;
        }
        case 6:
            mw::logUser(QStringLiteral("User clicked toolbar Conference button"));
            hub->switchToScheduledConferencesView(false);
            break;
        case 11:
            mw::logUser(QStringLiteral("User clicked toolbar Switchboard button"));
            hub->switchToSwitchboardWindow(-1);
            break;
        case 8:
            mw::logUser(QStringLiteral("User clicked toolbar Rules button"));
            hub->switchToForwardingRulesView();
            break;
        case 7:
            mw::logUser(QStringLiteral("User clicked toolbar Settings button"));
            hub->switchToSettingsWindow(-1);
            break;
        default:
            break;
    }
}

// Recomputes tooltip and icon from the counters each time, starting from the plain state, so the
// same call that sets the badge also clears it. Missed calls come before abandoned ones: with 3
// missed and 2 abandoned the tooltip ends in "(3)". Abandoned calls count only until
// m_bAbandonedSeen is set. It also serves onAbandonedQueueCall().
void PhoneToolbarView::onMissedCall() {
    QString tip = mw::tr(QStringLiteral(".history"));
    bool badge = false;
    PhoneEngine* hub = theEngine;
    if (hub && hub->qkHasQKSesssion()) {
        if (hub->m_nMissedCalls > 0) {
            tip = QStringLiteral("%1 (%2)")
                      .arg(mw::tr(QStringLiteral(".ch.tip.missed")))
                      .arg(hub->m_nMissedCalls);
            badge = true;
        } else if (hub->m_nAbandonedCalls > 0 && !hub->m_bAbandonedSeen) {
            tip = QStringLiteral("%1 (%2)")
                      .arg(mw::tr(QStringLiteral(".ch.item.type.queue")))
                      .arg(hub->m_nAbandonedCalls);
            badge = true;
        }
    }
    m_btnRecents->setToolTip(tip);
    m_btnRecents->setImage2(badge ? hubImage(&PhoneEngine::m_imgTbRecentsBlue)
                                  : hubImage(&PhoneEngine::m_imgTbRecentsBar2));
}

void PhoneToolbarView::onNewChatsChanged() {
    // Kept in a member so that updateIcons() can be called by itself and still draw the last known
    // state.
    m_bHasChats = theEngine && theEngine->m_nNewChats > 0;
    updateIcons();
}

void PhoneToolbarView::updateIcons() {
    m_btnChats->setImage2(m_bHasChats ? hubImage(&PhoneEngine::m_imgTbChatBlue)
                                      : hubImage(&PhoneEngine::m_imgTbChatBar3));
    QString tip = mw::tr(QStringLiteral(".more.chat"));
    // Calling an empty std::function throws, so mostRecentNewChatName is tested along with the
    // session before it is used.
    if (m_bHasChats && theEngine && theEngine->m_session && mostRecentNewChatName)
        tip = QStringLiteral("New chat from %1").arg(mostRecentNewChatName());
    m_btnChats->setToolTip(tip);
}

void PhoneToolbarView::onQKVoicemailsChanged(const QString& text) {
    m_btnVoicemails->setToolTip(text);
}

void PhoneToolbarView::setButtonsEnabled(bool enabled) {
    for (FancyButton* b : m_buttons)
        b->setEnabled(enabled);
}

// Title and enabled state are decided separately. Tag 5 gets a title but stays disabled, while
// tags 10 and 11 are enabled and keep the text they had. Only tags 1 and 2 depend on a session.
void PhoneToolbarView::validateMenuItem(QAction* item, int tag) {
    const bool session = theEngine && theEngine->m_session;
    static const struct {
        int tag;
        const char* title;
    } titles[] = {{1, ".mnu.conf.confcreate"},    {2, ".mnu.conf.confschedule"},
                  {3, ".mnu.conf.confviewconfs"}, {4, ".mnu.conf.confviewsched"},
                  {5, ".mnu.conf.confwebcreate"}, {6, ".mnu.conf.confwebviewsched"}};
    for (const auto& t : titles) {
        if (t.tag == tag)
            item->setText(mw::tr(t.title));
    }
    switch (tag) {
        case 1:
        case 2:
            item->setEnabled(session);
            break;
        case 3:
        case 4:
        case 6:
        case 10:
        case 11:
            item->setEnabled(true);
            break;
        default:
            item->setEnabled(false);
            break;
    }
}

void PhoneToolbarView::relayout() {
    m_btnKeyboard->hide();
    if (FancyButton* rules = buttonWithTag(8))
        rules->hide();
    QList<FancyButton*> shown;
    for (FancyButton* b : m_buttons) {
        // isHidden() is true only for buttons hidden on purpose. isVisible() would be false for
        // the whole row until the toolbar itself is on screen, and the constructor already lays it
        // out before that.
        if (!b->isHidden())
            shown << b;
    }
    if (shown.isEmpty())
        return;
    // One point stays free at each end. At a width of 279 with nine buttons each gets 277 / 9,
    // about 30.78, so the second starts at 31.78 and the last ends at 278. Rounding happens per
    // button from the exact position, so the error does not add up along the row.
    const double w = (width() - 2.0) / shown.size();
    for (int j = 0; j < shown.size(); ++j)
        shown[j]->setGeometry(QRectF(w * j + 1, 0, w, height()).toRect());
}

void PhoneToolbarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void PhoneToolbarView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theEngine ? theEngine->m_clrToolbar : QColor("#242424"));
}
