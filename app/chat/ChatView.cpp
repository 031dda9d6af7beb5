/*
 * Shows one conversation, with a partner or a group, and sends to it. setChatPartner fixes the
 * partners, the party key and the account and requests the history; messages come back one at a
 * time through onQKGotChatMessage, gather in m_ids and, when the batch ends, are merged with newer
 * ones, drawn and reported as read. Text goes out through clearAndSend, and a failure comes back
 * to onNotSent. The session is shared by all chat windows, so sending and blocking first compare
 * its account with m_account. ChatWindow arranges the widgets that ChatView creates.
 */
#include "app/chat/ChatView.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/chat/ChatComposer.h"
#include "app/chat/ChatEnv.h"
#include "app/chat/ChatWndManager.h"
#include "app/core/AlertWindow.h"
#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/MainLoop.h"
#include "app/core/Tools.h"
#include "app/kelvo/QKDates.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/ModelViews.h"
#include "app/model/NSBridge.h"
#include "app/model/PickMenuItem.h"
#include "app/model/PickedNumber.h"

using namespace std::chrono_literals;

namespace {

// The dots come on top of the 64 characters, so a cut title is 67 long.
QString cut64(const QString& s) {
    return s.size() > 64 ? s.left(64) + QStringLiteral("...") : s;
}

// Stored as the data of the menu's actions; validateMenu and the click handler recognise an entry
// by it.
enum MenuTag { kCallExt = 1, kCallMobile, kVoicemail, kConference, kIntercom, kChat, kBlock, kUnblock };

}  // namespace

// Months count as 31 days and years as 365, so the key is not a Unix time and must not be mixed
// with one; use it against other results of this function. An invalid time gives 0, which the code
// below treats as "no date".
qint64 chatDateKey(const QDateTime& local) {
    if (!local.isValid()) {
        return 0;
    }
    const QDate d = local.date();
    const QTime t = local.time();
    return t.second() + 60LL * t.minute() + 3600LL * t.hour() + 86400LL * d.day() + 2678400LL * d.month() +
           31536000LL * d.year();
}

ChatView::ChatView(QWidget* parent) : ContentView(parent, false) {
    setColumns({{QStringLiteral("state"), QString()},
                {QStringLiteral("ext"), ChatEnv::translated(".pre.col.extension")},
                {QStringLiteral("name"), ChatEnv::translated(".pre.col.name")}});
    m_sort.update(QStringLiteral("ext"), false);
    m_bShowDate = ChatEnv::instance().showDate();
    m_bShowHistory = ChatEnv::instance().showHistory();
    m_startTimeCompare = ChatEnv::instance().appStartKey();

    // These widgets are created without a parent; ChatWindow puts them into its splitter and
    // layouts, which gives them one.
    m_sent = new ChatTranscript;
    m_composer = new ChatComposer;
    m_ckHistory = new QCheckBox(ChatEnv::translated(".chat.ck.history"));
    m_ckDate = new QCheckBox(ChatEnv::translated(".chat.ck.date"));
    m_btnDeleteChat = new QToolButton;
    m_btnWebMeeting = new QToolButton;
    m_btnDeleteChat->setToolTip(ChatEnv::translated(".chat.btn.delete"));
    m_btnWebMeeting->setToolTip(ChatEnv::translated(".chat.btn.webmeeting"));
    // The glyphs stand until onColorSchemeChanged sets the icons, and remain when there is no icon
    // to set.
    m_btnDeleteChat->setText(QStringLiteral("\u2715"));
    m_btnWebMeeting->setText(QStringLiteral("\u25B6"));
    // Set before the signals are connected, so loading the preferences does not store them again.
    m_ckHistory->setChecked(m_bShowHistory);
    m_ckDate->setChecked(m_bShowDate);
    m_btnDeleteChat->setEnabled(false);
    m_btnWebMeeting->setEnabled(false);

    connect(m_sent, &QTextBrowser::anchorClicked, this, &ChatView::onLinkClicked);
    // The box is read when the 100 ms are over and not at the request, so text that enters it in
    // between is sent too.
    connect(m_composer, &ChatComposer::sendRequested, this,
            [this] { MainLoop::instance().postDelayed(100ms, this, [this] { clearAndSend(); }); });
    connect(m_ckHistory, &QCheckBox::toggled, this, &ChatView::onCtlToggleHistory);
    connect(m_ckDate, &QCheckBox::toggled, this, &ChatView::onCtlToggleDate);
    connect(m_btnDeleteChat, &QToolButton::clicked, this, &ChatView::onCtlDeleteChat);
    connect(m_btnWebMeeting, &QToolButton::clicked, this, &ChatView::onCtlWebmeeting);

    m_ctxMenuContacts = new QMenu(this);
    const struct {
        int tag;
        void (ChatView::*action)();
    } items[] = {
        {kCallExt, nullptr},  {kCallMobile, nullptr}, {kVoicemail, nullptr}, {kConference, nullptr},
        {kIntercom, nullptr}, {kChat, nullptr},       {kBlock, nullptr},     {kUnblock, nullptr},
    };
    // The entries start without a title; validateMenu fills in titles and enabled states each time
    // the menu is about to show.
    for (const auto& item : items) {
        QAction* a = m_ctxMenuContacts->addAction(QString());
        a->setData(item.tag);
        connect(a, &QAction::triggered, this, [this, tag = item.tag] {
            const std::vector<ContactPtr> sel = selectedPartners();
            if (sel.empty()) {
                return;
            }
            const ContactPtr& c = sel.front();
            switch (tag) {
                case kCallExt:
                    c->doCallExtension();
                    break;
                case kVoicemail:
                    c->doLeaveVoicemail();
                    break;
                case kConference:
                    c->doConference();
                    break;
                case kIntercom:
                    c->doCallIntercom();
                    break;
                case kChat:
                    if (ChatWndManager* m = ChatWndManager::instance()) {
                        m->openChatWindow(sel, m_account, true);
                    }
                    break;
                case kBlock:
                    blockChats(true);
                    break;
                case kUnblock:
                    blockChats(false);
                    break;
                // kCallMobile ends here on purpose: its calls are made by the number submenu that
                // validateMenu attaches.
                default:
                    break;
            }
        });
    }
    connect(m_ctxMenuContacts, &QMenu::aboutToShow, this, &ChatView::validateMenu);
}

// Partners 101 and 101@9 give the party key "101:101@9", in the order passed in. That key is used
// for the history request, the read report and the comparison after a deletion.
bool ChatView::setChatPartner(const std::vector<ContactPtr>& partners, const QString& account, bool bManual) {
    m_bManualOpened = bManual;
    // 0 means that the cut-off for older messages is still open; the first completed batch sets
    // it. A window opened by the user keeps the application's start as its cut-off.
    if (!bManual) {
        m_startTimeCompare = 0;
    }
    // A window that a message opened skips pushes until the answer to the request below begins to
    // arrive.
    m_bIgnoreNew = !bManual;
    m_account = account;
    m_bSetup = true;
    m_partners.clear();
    m_recipients.clear();
    m_ids.clear();
    m_shownBeforeBatch.clear();
    m_strParties.clear();
    for (const ContactPtr& c : partners) {
        m_partners.push_back(c);
        const QString bridged = c->getBridgedExtension();
        m_strParties = m_strParties.isEmpty() ? bridged : m_strParties + ':' + bridged;
        const BridgePtr bridge = c->bridge();
        m_recipients.push_back(
            {c->extension(), bridge && !bridge->m_vex.isNull() ? bridge->m_vex : QString()});
    }
    updateTitles();
    ChatEnv::instance().getChatMessages(m_strParties);
    return true;
}

// Called once per message. loopMode 0 starts a batch and sets the lines held so far aside, 2 and 3
// end it, other values just add. Ids 7, 8, 9 with modes 0, 1, 2 thus give one redraw with three
// lines. An end without a start adds its message to the lines already held. Drawing, read report
// and sound wait for the end.
void ChatView::onQKGotChatMessage(const ChatHeader& header, bool byRequest, int loopMode) {
    if (m_bIgnoreNew) {
        if (!byRequest) {
            return;
        }
        m_bIgnoreNew = false;
    }
    if (loopMode == 0 || m_bNeedClear) {
        // After onChatStatusChanged asked for a fresh history, the old lines are dropped and not
        // set aside, whatever loopMode the next message has.
        if (m_bNeedClear) {
            m_shownBeforeBatch.clear();
        } else {
            // Held once each, also when a batch before this one never completed here.
            QSet<int32_t> held;
            for (const Line& l : m_shownBeforeBatch) {
                held.insert(l.h.chatid);
            }
            for (Line& l : m_ids) {
                if (!held.contains(l.h.chatid)) {
                    m_shownBeforeBatch.push_back(std::move(l));
                }
            }
        }
        m_bNeedClear = false;
        m_dict.clear();
        m_ids.clear();
        m_sent->clear();
    }
    // An id already held is not added again, so a message that comes by push and by answer shows
    // once. The place of insertion does not matter, since updateMessageList sorts.
    if (!m_dict.contains(header.chatid)) {
        m_dict.insert(header.chatid);
        m_ids.insert(m_ids.begin(), Line{header, {}, 0});
    }
    if (loopMode != 2 && loopMode != 3) {
        return;
    }
    keepWhatIsNewerThanTheBatch();
    for (Line& l : m_ids) {
        l.time = kelvo::localDateTimeText(l.h.rawtime);
        l.datecompare = chatDateKey(l.h.rawtime);
    }
    // The cut-off becomes the earlier of the application's start and the message that ended the
    // batch: with keys 800 and 500 it is 500, so that message is visible even without the history.
    if (m_startTimeCompare == 0) {
        m_startTimeCompare = std::min(chatDateKey(header.rawtime), ChatEnv::instance().appStartKey());
    }
    // A message the user has not read shows without the history, and so does what followed it; the mark
    // stays when the PBX sends the conversation again with the message read.
    for (const Line& l : m_ids) {
        // A key of 0 is left out: as the cut-off it would let the whole history through and count
        // as not yet set.
        if (l.h.bNew && !l.h.bMe && l.datecompare > 0) {
            m_startTimeCompare = std::min(m_startTimeCompare, l.datecompare);
        }
    }
    updateMessageList();
    std::vector<int32_t> ids;
    // The marks are cleared as the ids are collected, so the next push does not report the lines
    // held here again.
    for (Line& l : m_ids) {
        if (l.h.bNew && !l.h.bMe) {
            l.h.bNew = false;
            ids.push_back(l.h.chatid);
        }
    }
    if (!ids.empty()) {
        // The PBX answers a report with the party's history again; the same set twice in a row would loop.
        if (ChatEnv::instance().isLogged() && ids != m_lastReported) {
            m_lastReported = ids;
            ChatEnv::instance().setChatReceived(ids, m_strParties);
        }
        // The sound is meant for a user who may not see the message: idle, a beep asked for, or
        // another window active. A window the user just opened and a blocked chat stay silent.
        const bool due = ChatEnv::instance().isIdle() || m_bNeedBeep || !isKeyWindow();
        if (!m_bManualOpened && !header.bChatBlocked && due && ChatEnv::instance().canPlayChatSound()) {
            MainLoop::instance().postDelayed(200ms, this, [] { ChatEnv::instance().playIncomingChat(); });
        }
    }
    // Both flags cover one completed batch; from the next one on, a window opened by hand can
    // sound as well.
    m_bManualOpened = false;
    m_bNeedBeep = false;
}

// Answers and pushes come over separate connections, so a batch the PBX put together before the user's
// message was stored (the refetch after a read report) can arrive after the push that holds it. A batch
// replaces what it covers, up to its newest message (ids grow as the PBX stores): what is newer stays.
void ChatView::keepWhatIsNewerThanTheBatch() {
    if (m_shownBeforeBatch.empty()) {
        return;
    }
    int32_t newest = std::numeric_limits<int32_t>::min();
    for (const Line& l : m_ids) {
        newest = std::max(newest, l.h.chatid);
    }
    for (Line& l : m_shownBeforeBatch) {
        if (l.h.chatid > newest && !m_dict.contains(l.h.chatid)) {
            m_dict.insert(l.h.chatid);
            m_ids.push_back(std::move(l));
        }
    }
    m_shownBeforeBatch.clear();
}

bool ChatView::isKeyWindow() const {
    return window() && window()->isActiveWindow();
}

// Draws the transcript anew from m_ids, which also removes grey text and any "not sent" notes.
void ChatView::updateMessageList() {
    m_sent->clear();
    m_bGrayed = false;
    if (m_ids.empty()) {
        return;
    }
    // Ids grow as the PBX stores, so they give the order even when two messages carry the same
    // time.
    std::sort(m_ids.begin(), m_ids.end(),
              [](const Line& a, const Line& b) { return a.h.chatid < b.h.chatid; });
    const bool light = ChatEnv::instance().theme() == 1;
    const QColor mine = light ? QColor(0x00, 0x00, 0x00) : QColor(0xD4, 0xD4, 0xD4);
    const QColor theirs = light ? QColor(0x00, 0x75, 0xA0) : QColor(0x25, 0xA0, 0xDA);
    for (const Line& l : m_ids) {
        // A message exactly at the cut-off is shown. The test hides lines but keeps them in m_ids,
        // so the history box can bring them back without a request.
        if (!m_bShowHistory && l.datecompare < m_startTimeCompare) {
            continue;
        }
        const QString prefix = m_bShowDate ? l.time + ' ' : QString();
        const QString sender = l.h.bMe ? ChatEnv::translated(".me") : l.h.name;
        const QString brk = l.h.message.isEmpty() ? QString() : QStringLiteral("\n");
        m_sent->appendRun(prefix + sender + brk + l.h.message + QStringLiteral("\n\n"),
                          l.h.bMe ? mine : theirs);
    }
    m_sent->verticalScrollBar()->setValue(m_sent->verticalScrollBar()->maximum());
}

// A null text means "take what is in the box"; a given text, such as the web meeting invitation,
// is sent in its place. A window of another account than the session's sends nothing, because the
// message would go out under the wrong extension.
void ChatView::clearAndSend(const QString& given) {
    if (!ChatEnv::instance().isLogged() || ChatEnv::instance().accountKey() != m_account) {
        return;
    }
    QString text = given.isNull() ? m_composer->toPlainText() : given;
    if (text.isEmpty()) {
        return;
    }
    if (text.size() > ChatComposer::kMaxChars) {
        // When the last character that fits is the first half of a surrogate pair, the cut falls
        // one earlier, so that no half character is sent.
        text.truncate(text.at(ChatComposer::kMaxChars - 1).isHighSurrogate() ? ChatComposer::kMaxChars - 1
                                                                             : ChatComposer::kMaxChars);
    }
    QList<QPair<QString, QString>> to;
    for (const ChatRecipient& r : m_recipients) {
        to.append({r.m_extension, r.m_bridge});
    }
    // The answer can come after the window is gone; the guarded pointer is null then and the
    // callback does nothing.
    QPointer<ChatView> self(this);
    const bool going = ChatEnv::instance().sendChatMsg(text, to, [self, text](const QKCommandFailure& why) {
        if (self) {
            self->onNotSent(text, &why);
        }
    });
    // Typed text is still in the box at this point, so a null text is passed on to keep it from
    // appearing twice. A given text was not in the box and is put there.
    if (!going) {
        onNotSent(given.isNull() ? QString() : text, nullptr);
        return;
    }
    m_composer->clear();
}

// The text of a message that did not go, or may not have, goes back into the box, before anything typed
// since, and the transcript says what happened: nothing the user wrote vanishes, and a message the PBX may
// have delivered is not called unsent (sending it again would send it twice).
void ChatView::onNotSent(const QString& text, const QKCommandFailure* why) {
    corelog::write(QStringLiteral("CHT: a message was not sent"));
    if (!text.isEmpty()) {
        const QString typed = m_composer->toPlainText();
        m_composer->setPlainText(typed.isEmpty() ? text : text + u'\n' + typed);
        m_composer->moveCursor(QTextCursor::End);
    }
    // The note is not part of m_ids, so it stays until the next redraw.
    m_sent->appendRun(notSentText(why) + QStringLiteral("\n\n"), m_sent->palette().color(QPalette::Text));
    m_sent->verticalScrollBar()->setValue(m_sent->verticalScrollBar()->maximum());
}

// Null means that the message did not leave; otherwise the kind of failure decides how definite
// the text may be.
QString ChatView::notSentText(const QKCommandFailure* why) {
    if (!why) {
        return ChatEnv::translated(".chat.notsent");
    }
    switch (why->kind) {
        case QKCommandFailure::Kind::Refused: {
            // Line breaks and runs of spaces become single spaces, and the ellipsis counts towards
            // kRefusalChars, so the note stays short.
            QString reason = why->message.simplified();
            if (reason.size() > kRefusalChars) {
                reason = reason.left(kRefusalChars - 1) + QChar(0x2026);
            }
            return reason.isEmpty() ? ChatEnv::translated(".chat.refused")
                                    : ChatEnv::translated(".chat.refusedwhy").arg(reason);
        }
        case QKCommandFailure::Kind::Certificate:
            return ChatEnv::translated(".chat.certrefused");
        // The PBX may have taken the message before the answer failed, so these two end in the
        // "unconfirmed" text.
        case QKCommandFailure::Kind::NoAnswer:
        case QKCommandFailure::Kind::ServerError:
            break;
    }
    return ChatEnv::translated(".chat.unconfirmed");
}

ChatView::LinkAction ChatView::linkAction(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
        return LinkAction::OpenInBrowser;
    }
    if (scheme == QLatin1String("mailto")) {
        return LinkAction::AskThenMail;
    }
    return LinkAction::Ignore;
}

void ChatView::onLinkClicked(const QUrl& url) {
    switch (linkAction(url)) {
        case LinkAction::OpenInBrowser:
            ChatEnv::instance().openLink(url.toString(QUrl::FullyEncoded));
            break;
        case LinkAction::AskThenMail: {
            // Only the address goes to the desktop's mail program: a query could ask it to attach a file.
            const QString address = url.path();
            if (!tools::stringIsValidEmail(address)) {
                corelog::write(QStringLiteral("CHT: mail link without a valid address not opened"));
                break;
            }
            auto* box =
                new QMessageBox(QMessageBox::Question, QString(),
                                ChatEnv::translated(".chat.mailto.ask") + QStringLiteral("\n") + address,
                                QMessageBox::Yes | QMessageBox::No, window());
            // The address comes from chat text; as plain text it is displayed literally and not
            // read as markup.
            box->setTextFormat(Qt::PlainText);
            titleAlertByAskingWindow(box, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            connect(box, &QMessageBox::finished, box, [box, address](int) {
                if (box->clickedButton() == box->button(QMessageBox::Yes)) {
                    tools::openUrl(QUrl(QStringLiteral("mailto:") + address));
                }
            });
            // open() returns at once, so the answer is handled in the lambda above with its own
            // copy of the address, and the box deletes itself when closed.
            box->open();
            break;
        }
        case LinkAction::Ignore:
            // Chat text comes from other people: a link of any other scheme could launch anything.
            corelog::write(QStringLiteral("CHT: link of scheme [%1] not opened").arg(url.scheme()));
            break;
    }
}

// Compares without regard to order. A match also swaps the partner held here for the contact
// passed in, so the view goes on with the caller's object; swaps made before a mismatch remain.
bool ChatView::isChatForThisSender(const std::vector<ContactPtr>& contacts) {
    if (contacts.size() != m_partners.size()) {
        return false;
    }
    // A partner can be matched once: contacts 101, 101 against partners 101, 102 fail at the
    // second 101.
    std::vector<bool> used(m_partners.size(), false);
    for (const ContactPtr& c : contacts) {
        const QString key = c->getBridgedExtension();
        bool found = false;
        for (size_t i = 0; i < m_partners.size(); ++i) {
            if (!used[i] && m_partners[i]->getBridgedExtension() == key) {
                used[i] = true;
                found = true;
                if (m_partners[i] != c) {
                    m_partners[i] = c;
                }
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Checks the account as well and changes nothing. Both sizes must agree with the count: for
// partners 101 and 102 the address 101 alone counts 1 of 2 and fails.
bool ChatView::isChatForThisSenderByExtension(const QStringList& addresses, const QString& account) const {
    if (account != m_account) {
        return false;
    }
    int count = 0;
    for (const QString& a : addresses) {
        for (const ContactPtr& p : m_partners) {
            if (p->getBridgedExtension() == a) {
                ++count;
                break;
            }
        }
    }
    return count == addresses.size() && count == int(m_partners.size());
}

void ChatView::updateTitles() {
    m_menuTitle.clear();
    m_windowTitle.clear();
    for (size_t i = 0; i < m_partners.size(); ++i) {
        const QString name = m_partners[i]->getChatFormattedName();
        if (i == 0) {
            m_menuTitle = name;
            m_windowTitle = ChatEnv::translated(".chatwith") + ' ' + name;
        } else {
            m_menuTitle += QStringLiteral(", ") + name;
            m_windowTitle += QStringLiteral(", ") + name;
        }
        // cut64 would drop further names anyway, so a large group does not build a long string
        // first.
        if (m_windowTitle.size() > 64) {
            break;
        }
    }
    m_menuTitle = cut64(m_menuTitle);
    m_windowTitle = cut64(m_windowTitle);
    // A view that is not inside a window is its own window() and gets no title.
    if (QWidget* w = window(); w && w != this) {
        w->setWindowTitle(m_windowTitle);
    }
    m_btnWebMeeting->setEnabled(m_bSetup && !ChatEnv::instance().webMeetingQuickLink().isEmpty());
    m_btnDeleteChat->setEnabled(m_bSetup);
    updateSorting();
}

void ChatView::validateMenu() {
    const std::vector<ContactPtr> sel = selectedPartners();
    const bool one = sel.size() == 1;
    const ContactPtr c = sel.empty() ? nullptr : sel.front();
    const int mode = ModelServices::instance().transferMode();
    const bool pending = ModelServices::instance().attendedTransferLine() == -1;
    // The call entries are worded as a transfer (mode 1) or a diversion (mode 2) only while one is
    // pending; in other cases they say "call".
    auto callTitle = [&](const char* transfer, const char* divert, const char* call) {
        return ChatEnv::translated(pending && mode == 1 ? transfer : pending && mode == 2 ? divert : call);
    };
    // A mixed selection sets both flags, so blocking and unblocking are offered together.
    bool anyBlocked = false, anyUnblocked = false;
    for (const ContactPtr& s : sel) {
        if (s->isChatValid()) {
            (s->isChatBlocked() ? anyBlocked : anyUnblocked) = true;
        }
    }
    for (QAction* a : m_ctxMenuContacts->actions()) {
        bool enabled = false;
        QString title;
        switch (a->data().toInt()) {
            case kCallExt:
                title = callTitle(".cnt.trsfext", ".cnt.divertext", ".cnt.callext");
                enabled = one && c->isEnabledForCallExtension();
                break;
            case kCallMobile: {
                title = callTitle(".cnt.trsfmobile", ".cnt.divertmobile", ".cnt.callmobile");
                enabled = one && c->isEnabledForCallMobile();
                // The number submenu belongs to the contact selected last time, so it is removed
                // first and built again if this contact can be called.
                delete a->menu();
                a->setMenu(nullptr);
                if (enabled) {
                    auto* numbers = new QMenu(m_ctxMenuContacts);
                    for (const PickMenuItem& item : c->menuPatchForCallMobile()) {
                        QAction* pick = numbers->addAction(item.title);
                        connect(pick, &QAction::triggered, this, [item] {
                            ModelServices::instance().dial(PickedNumber::create(item.number, item.pbitem));
                        });
                    }
                    a->setMenu(numbers);
                }
                break;
            }
            case kVoicemail:
                title = ChatEnv::translated(".cnt.leavevm");
                enabled = one && c->isEnabledForLeaveVoicemail();
                break;
            case kConference:
                title = ChatEnv::translated(".cnt.conference") + QStringLiteral("...");
                enabled = c && c->isEnabledForConference();
                break;
            case kIntercom:
                title = ChatEnv::translated(".cnt.intercom");
                enabled = one && c->isEnabledForIntercom();
                break;
            case kChat:
                title = ChatEnv::translated(".cnt.chat") + QStringLiteral("...");
                // Offers a smaller chat out of a group: of three partners one or two may be
                // selected, but not all three, which would be this same chat. In a chat with a
                // single partner the entry is off.
                enabled = sel.size() > 1 ? sel.size() < m_partners.size()
                                         : one && m_partners.size() >= 2 && c->isEnabledForChat();
                break;
            case kBlock:
                title = ChatEnv::translated(".cnt.blockchat");
                enabled = anyUnblocked;
                break;
            case kUnblock:
                title = ChatEnv::translated(".cnt.unblockchat");
                enabled = anyBlocked;
                break;
        }
        a->setText(title);
        a->setEnabled(enabled && m_bSetup);
    }
}

// The blocked list is the active account's, so a window of another account must not change it.
// Contacts already in the wanted state are skipped.
void ChatView::blockChats(bool block) {
    ChatEnv& e = ChatEnv::instance();
    if (e.activeAccountKey().isEmpty() || e.activeAccountKey() != m_account) {
        return;
    }
    bool changed = false;
    for (const ContactPtr& c : selectedPartners()) {
        if (c->isChatValid() && c->isChatBlocked() != block) {
            // Not saved per contact: the single save after the loop rewrites the profile file once
            // for the whole selection.
            e.blockChatUser(c->getBridgedExtension(), block, false);
            changed = true;
        }
    }
    if (changed) {
        e.saveBlockedChats();
        if (ChatWndManager* m = ChatWndManager::instance()) {
            m->onChatBlockChanged();
        }
    }
}

void ChatView::onListRightClicked(int row, const QPoint& globalPos) {
    // A click on a selected row keeps a multiple selection; on another row it selects that one, so
    // the menu acts on what was clicked.
    if (row >= 0 && m_list && !m_list->selectionModel()->isRowSelected(row, QModelIndex())) {
        m_list->selectRow(row);
    }
    m_ctxMenuContacts->popup(globalPos);
}

// Swaps the partners for the contacts store's present objects. A partner that is not found stays
// in the list, marked as deleted, and is looked up by its bridged extension from then on, so it
// can come back.
void ChatView::onChatStatusChanged() {
    for (ContactPtr& c : m_partners) {
        const ContactPtr found = c->bExtensionDeleted
                                     ? ChatEnv::instance().lookupNumber(c->getBridgedExtension())
                                     : ChatEnv::instance().lookupContactForRefresh(c);
        if (found) {
            c = found;
        } else {
            c->bExtensionDeleted = true;
        }
    }
    updateTitles();
    // A view that is not set up requests its history again; m_bNeedClear makes the next message
    // drop the old lines first.
    if (!m_bSetup) {
        m_bSetup = true;
        m_bNeedClear = true;
        ChatEnv::instance().getChatMessages(m_strParties);
    }
}

// Recolours the existing text and leaves its other formatting alone. m_bGrayed keeps a scheme
// change from drawing it in full colour again; the next updateMessageList ends the state.
void ChatView::grayChatContent() {
    m_bGrayed = true;
    QTextCursor c(m_sent->document());
    c.select(QTextCursor::Document);
    QTextCharFormat grey;
    grey.setForeground(QColor(0xBB, 0xBB, 0xBB));
    c.mergeCharFormat(grey);
    updateTitles();
}

void ChatView::onDeleteChatComplete(const QString& party) {
    if (!ChatEnv::instance().isLogged()) {
        return;
    }
    bool ours = party == m_strParties;
    // The reported party may include the user's own extension and have another order: with own
    // extension 100, "100:101:102" matches the key "102:101".
    if (!ours) {
        QStringList parts = party.split(':');
        parts.removeAll(ChatEnv::instance().extension());
        const QStringList mine = m_strParties.split(':');
        ours = parts.size() == mine.size() &&
               std::all_of(mine.begin(), mine.end(), [&](const QString& p) { return parts.contains(p); });
    }
    if (ours) {
        m_ids.clear();
        // The lines set aside must go too, or the next batch would put the newer ones back.
        m_shownBeforeBatch.clear();
        m_dict.clear();
        m_sent->clear();
        ChatEnv::instance().getChatMessages(m_strParties);
    }
}

void ChatView::onCtlDeleteChat() {
    if (!m_bSetup || !ChatEnv::instance().isLogged()) {
        return;
    }
    // The tag is how onAlertEnded recognises this question among the view's alerts.
    AlertWindow* alert = createAlertWithTag(1);
    alert->setText(ChatEnv::translated(".chat.del.msg"));
    alert->addButtonWithTitle(ChatEnv::translated(".yes"));
    alert->addButtonWithTitle(ChatEnv::translated(".cancel"));
    alert->showInView(this, this);
}

void ChatView::onAlertEnded(AlertWindow* alert, qint64 returnCode) {
    // The session can end while the question is open, so the conditions of onCtlDeleteChat are
    // tested again.
    if (alert->tag() != 1 || returnCode != AlertWindow::kFirstButton || !m_bSetup ||
        !ChatEnv::instance().isLogged()) {
        return;
    }
    QStringList parts;
    // A group's party names the user's own extension too, a single chat's does not. Own 100 with
    // partners 102 and 101 gives "100:101:102"; partner 101 alone gives "101". The sort compares
    // text, so "1000" comes before "101".
    if (m_partners.size() > 1) {
        parts << ChatEnv::instance().extension();
    }
    for (const ContactPtr& c : m_partners) {
        parts << c->getBridgedExtension();
    }
    std::sort(parts.begin(), parts.end());
    ChatEnv::instance().deleteChat(parts.join(':'));
}

// Opens the user's own link in the browser and sends the other link to the partners. The two are
// independent: an empty one skips its step.
void ChatView::onCtlWebmeeting() {
    const QString quick = ChatEnv::instance().webMeetingQuickLink();
    if (!quick.isEmpty()) {
        ChatEnv::instance().openLink(quick);
    }
    const QString open = ChatEnv::instance().webMeetingOpenLink();
    if (!open.isEmpty()) {
        clearAndSend(QStringLiteral("%1:\n%2").arg(ChatEnv::translated(".chat.webopenurl"), open));
    }
}

void ChatView::onCtlToggleHistory(bool on) {
    m_bShowHistory = on;
    ChatEnv::instance().setShowHistory(on);
    // Redrawn from the lines already held, without asking the PBX.
    if (m_bSetup) {
        updateMessageList();
    }
}

void ChatView::onCtlToggleDate(bool on) {
    m_bShowDate = on;
    ChatEnv::instance().setShowDate(on);
    if (m_bSetup) {
        updateMessageList();
    }
}

void ChatView::onColorSchemeChanged() {
    ContentView::onColorSchemeChanged();
    const bool light = ChatEnv::instance().theme() == 1;
    const QString bg = light ? QStringLiteral("#FFFFFF") : QStringLiteral("#242424");
    const QString fg = light ? QStringLiteral("#000000") : QStringLiteral("#D4D4D4");
    const QString css = QStringLiteral("background-color:%1;color:%2;").arg(bg, fg);
    m_sent->setStyleSheet(QStringLiteral("QTextBrowser{%1}").arg(css));
    m_composer->setStyleSheet(QStringLiteral("QPlainTextEdit{%1}").arg(css));
    const struct {
        QToolButton* button;
        const char* dark;
        const char* light;
    } images[] = {{m_btnDeleteChat, "garbage", "garbage_white"},
                  {m_btnWebMeeting, "webmeeting", "webmeeting_white"}};
    QStringList names;
    for (const auto& i : images)
        names << QString::fromLatin1(light ? i.light : i.dark);
    // One strip, one style: the theme's icons for both buttons or for neither.
    const QList<QPixmap> pictures = ImageStore::forBar(names);
    for (qsizetype n = 0; n < names.size(); ++n) {
        const auto& i = images[n];
        const QPixmap& image = pictures[n];
        // A missing picture leaves the button its text glyph from the constructor.
        if (!image.isNull()) {
            i.button->setIcon(image);
            i.button->setText(QString());
            i.button->setAutoRaise(true);
        }
    }
    // The colours are part of the drawn text, so a new scheme needs a redraw; greyed content is
    // left as it is, because a redraw would end the grey.
    if (!m_bGrayed) {
        updateMessageList();
    }
}

void ChatView::onWindowPreFirstShow() {
    onColorSchemeChanged();
    if (m_list) {
        m_list->horizontalHeader()->setFixedHeight(21);
    }
}

void ChatView::onWindowWillFirstShow() {
    m_composer->setFocus();
}

void ChatView::onWindowWillClose() {
    // Sent before the lists are emptied, so a listener still sees the view's full state.
    emit closing(this);
    m_ids.clear();
    m_shownBeforeBatch.clear();
    m_dict.clear();
    m_recipients.clear();
}

// Stacks the partner list, the transcript and a lower part with check boxes, buttons and composer;
// extra height is shared 1:4:1. The panes cannot be dragged shut.
ChatWindow::ChatWindow(QWidget* parent) : ModalWindow(parent), m_chat(new ChatView) {
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    split->addWidget(m_chat);
    split->addWidget(m_chat->m_sent);
    auto* lower = new QWidget;
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto* strip = new QHBoxLayout;
    strip->addWidget(m_chat->m_ckHistory);
    strip->addWidget(m_chat->m_ckDate);
    strip->addStretch();
    strip->addWidget(m_chat->m_btnWebMeeting);
    strip->addWidget(m_chat->m_btnDeleteChat);
    lowerLayout->addLayout(strip);
    lowerLayout->addWidget(m_chat->m_composer);
    split->addWidget(lower);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 4);
    split->setStretchFactor(2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(split);
    m_view = m_chat;
    resize(480, 520);
}

void ChatWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applyAppearance();
}

// Colours the window itself; transcript and composer get theirs from the style sheets in
// ChatView::onColorSchemeChanged.
void ChatWindow::applyAppearance() {
    const bool light = ChatEnv::instance().theme() == 1;
    QPalette p = palette();
    p.setColor(QPalette::Window, light ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::WindowText, light ? QColor(0, 0, 0) : QColor(0xD4, 0xD4, 0xD4));
    setPalette(p);
    setAutoFillBackground(true);
}
