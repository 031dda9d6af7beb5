// Chat: fetch, send, acknowledge and delete requests, the delayed first fetch, and the routing of received
// messages to the chat windows.
#include <QRandomGenerator>
#include <QTimer>

#include "app/core/MainLoop.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDates.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ContactsMap.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// A negative value selects the random delay; zero or more replaces it, for all sessions at once.
int g_chatDelayForTests = -1;

// A 207 with Success false: its Message for the log, else empty.
bool ackFailed(const GenericMessage& a, int id, QString* error) {
    // Success left unset does not count as a failure. The error text is written only when the
    // result is true, so callers must not read it otherwise.
    if (id != 207 || !a.acknowledge().has_success() || a.acknowledge().success()) {
        return false;
    }
    *error = recordtext::forLog(a.acknowledge().message());
    return true;
}

}  // namespace

void QKSession::setChatDelayForTests(int seconds) {
    g_chatDelayForTests = seconds;
}

// Sends the fetch or, for the first one of the session, may put it off. True therefore means sent
// or scheduled, while false means that requests or chat are not allowed now. Empty party and
// bridge ask for all conversations.
bool QKSession::cmdGetChatMessages2(const QString& party, const QString& bridge, bool newOnly) {
    if (!canRequest() || !m_bChatAllowed) {
        return false;
    }
    if (!m_bFirstChatFetch) {
        // Set before the test below, so a first fetch for one party also uses up the one chance of
        // a delay.
        m_bFirstChatFetch = true;
        QKChatManager* chat = QKViewSlots::instance().chat;
        // Only a plain fetch of everything may wait. A named party, a new-only fetch or an
        // existing chats tab needs the answer at once.
        if (party.isEmpty() && bridge.isEmpty() && !newOnly && !(chat && chat->chatsTabExists())) {
            m_bChatFetchPending = true;
            // The draw divided by 165191049 gives 0 to 13, so the wait is 2 to 15 seconds, with 15
            // very rare. A draw of 1000000000 gives 6 and thus 8 seconds. The spread keeps clients
            // that start together from all asking at the same moment.
            const int delay = g_chatDelayForTests >= 0
                                  ? g_chatDelayForTests
                                  : 2 + int(QRandomGenerator::global()->bounded(2147483647u) / 165191049u);
            klv(m_nSession, QStringLiteral("GetChatMessages delayed by %1 secs").arg(delay));
            // The closure keeps the session number, not this: the session may be gone when the
            // timer fires, and the hub lookup then yields null.
            const int number = m_nSession;
            MainLoop::instance().postDelayed(std::chrono::seconds(delay), nullptr, [number] {
                if (QKSession* s = QKHub::instance().qkGetSession(number)) {
                    s->delayedGetChatMessages();
                }
            });
            return true;
        }
    }
    // A fetch that goes out now replaces the waiting one: delayedGetChatMessages finds the flag
    // down and does nothing.
    m_bChatFetchPending = false;
    klv(m_nSession, QStringLiteral("requesting GetChatMessages from [%1] bridge [%2] newOnly:%3")
                        .arg(party, bridge)
                        .arg(int(newOnly)));
    const std::string p = party.toStdString();
    const std::string b = bridge.toStdString();
    return startCall(
        {}, QStringLiteral("GetChatMesssages"), 111,
        [p, b, newOnly](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_getmymessages();
            r->set_onlynew(newOnly);
            r->set_fromnumber(p);
            r->set_frombridgenumber(b);
        },
        [specific = !party.isEmpty(), newOnly](QKSession& s, const GenericMessage* answer, int id) {
            if (!answer) {
                return;
            }
            QString error;
            if (ackFailed(*answer, id, &error)) {
                klv(s.number(), QStringLiteral("HTTP GetChatMesssages failed, error [%1]").arg(error));
                return;
            }
            // Only a messages answer is applied: anything else would empty the conversation list.
            if (id != 209 || !answer->has_mychatmessages()) {
                klv(s.number(), QStringLiteral("HTTP GetChatMesssages response %1 ignored").arg(id));
                return;
            }
            klv(s.number(), QStringLiteral("got chats by request, specific:%1 newOnly:%2 count:%3")
                                .arg(int(specific))
                                .arg(int(newOnly))
                                .arg(answer->mychatmessages().messages_size()));
            // For a fetch of all parties just the new messages reach the chat windows; for a
            // single party its whole exchange does.
            s.onGotChatMessages(answer->mychatmessages(), true, !specific);
        });
}

// The answer is only logged; nothing is stored or passed to a view.
bool QKSession::cmdGetChatParties() {
    return startCall(QStringLiteral("requesting GetChatParties"), QStringLiteral("GetChatParties"), 138, {},
                     [](QKSession& s, const GenericMessage* answer, int id) {
                         QString error;
                         if (!answer || id != 207) {
                             return;
                         }
                         if (ackFailed(*answer, id, &error)) {
                             klv(s.number(),
                                 QStringLiteral("HTTP GetChatParties failed, error [%1]").arg(error));
                         } else {
                             klv(s.number(), QStringLiteral("HTTP GetChatParties response has success"));
                         }
                     });
}

// Sends no request itself; it only has the contacts map update the settings window.
void QKSession::getBlockedChatUsers() {
    contactsMap().updateChatSettingsWindow();
}

void QKSession::getChatContacts() {
    contactsMap().updateChatComposerWindow();
}

// Does nothing if another fetch went out during the wait. Otherwise it calls the normal path
// again, which no longer delays because the first-fetch flag is already set, and which checks
// again whether requests are allowed.
void QKSession::delayedGetChatMessages() {
    if (m_bChatFetchPending) {
        cmdGetChatMessages2({}, {}, false);
    }
}

// Returns false without calling notSent when there is no text, no recipient or no way to send. A
// refusal by the server arrives later through notSent, which may be empty.
bool QKSession::cmdSendChatMsg(const QString& message, const QList<QPair<QString, QString>>& recipients,
                               Failed notSent) {
    if (!canRequest() || message.isEmpty() || recipients.isEmpty()) {
        return false;
    }
    // The text stays out of the log: chat content is private.
    klv(m_nSession, QStringLiteral("requesting SendChatMsg for %1 recipients").arg(recipients.size()));
    const std::string m = message.toStdString();
    return startCall(
        {}, QStringLiteral("SendChatMsg"), 110,
        [m, recipients](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_sendchatmessage();
            r->set_message(m);
            for (const auto& [extension, bridge] : recipients) {
                auto* to = r->add_recipients();
                to->set_extnumber(extension.toStdString());
                // An extension without a bridge leaves the bridge field unset instead of sending
                // an empty string.
                if (!bridge.isEmpty()) {
                    to->set_bridgenumber(bridge.toStdString());
                }
            }
        },
        [notSent](QKSession& s, const GenericMessage* answer, int id) {
            if (!answer) {
                return;
            }
            if (id != 207) {
                klv(s.number(), QStringLiteral("HTTP SendChatMsg response %1").arg(id));
            } else if (const auto refused = refusalOf(*answer, id)) {
                klv(s.number(), QStringLiteral("HTTP SendChatMsg failed, error [%1]").arg(refused->message));
                if (notSent) {
                    notSent(*refused);
                }
            } else {
                // Nothing here adds the sent text locally; the conversation list gets it from this
                // new fetch.
                s.cmdGetChatMessages2({}, {}, false);
            }
        },
        notSent);
}

// Marks the given message ids as received. If a party is named, its conversation is fetched again
// after success; with an empty party nothing follows.
bool QKSession::cmdSetChatReceived(const std::vector<int32_t>& ids, const QString& party) {
    return startCall(
        QStringLiteral("requesting SetChatReceived"), QStringLiteral("SetChatReceived"), 112,
        [ids](QKSession&, GenericMessage& msg) {
            // With no ids the loop never touches the submessage, so the request goes out without
            // it.
            for (int32_t id : ids) {
                msg.mutable_messagesreceived()->add_items(id);
            }
        },
        [party](QKSession& s, const GenericMessage* answer, int id) {
            QString error;
            if (!answer || id != 207) {
                return;
            }
            if (ackFailed(*answer, id, &error)) {
                klv(s.number(), QStringLiteral("HTTP SetChatReceived failed, error [%1]").arg(error));
            } else if (!party.isEmpty()) {
                s.cmdGetChatMessages2(party, {}, false);
            }
        });
}

bool QKSession::cmdDeleteChat(const QString& party) {
    const std::string p = party.toStdString();
    return startCall(
        QStringLiteral("requesting DeleteChat"), QStringLiteral("DeleteChat"), 139,
        [p](QKSession&, GenericMessage& msg) { msg.mutable_deletechat()->add_items(p); },
        [party](QKSession& s, const GenericMessage* answer, int id) {
            QString error;
            if (!answer || id != 207) {
                return;
            }
            if (ackFailed(*answer, id, &error)) {
                klv(s.number(), QStringLiteral("HTTP DeleteChat failed, error [%1]").arg(error));
                return;
            }
            // The chat manager learns of the deletion before the new fetch is started, and only
            // after the server has accepted it. On a refusal neither happens.
            if (QKChatManager* chat = QKViewSlots::instance().chat) {
                chat->onDeleteChatComplete(party);
            }
            s.cmdGetChatMessages2({}, {}, false);
        });
}

// Routes each message to the window of its conversation, opening one if allowed, and then hands
// the list to the history. byRequest is passed on to the windows. allParties limits window
// delivery to new messages and tells the history that the list is not about a single party.
void QKSession::onGotChatMessages(const ResponseMyMessages& list, bool byRequest, bool allParties) {
    QKChatManager* chat = QKViewSlots::instance().chat;
    const int n = list.messages_size();
    const int d = std::min(n, 500);
    if (d > 0) {
        klv(m_nSession, QStringLiteral("HTTP GetChatMesssages processing %1 messages").arg(d));
    }
    for (int k = 0; k < d; ++k) {
        // Walks back from the end of the list. With 600 messages it takes indexes 599 down to 100,
        // and the first 100 reach no window.
        const ChatMessage& m = list.messages(n - 1 - k);
        // Tells the window where the message stands in the batch: 0 first, 1 between, 2 last, 3
        // the only one. A batch of four gives 0, 1, 1, 2.
        const int loopMode = d == 1 ? 3 : (k == 0 ? 0 : (k == d - 1 ? 2 : 1));
        // The same number on a bridged PBX is somebody else, so the bridge must be empty too.
        const bool mine = recordText(m.sendernumber()) == m_strUser && m.senderbridgenumber().empty();
        QString number, bridge;
        if (mine) {
            if (!m.has_recipient()) {
                klv(m_nSession, QStringLiteral("chat message ignored, has no recipient"));
                continue;
            }
            // For an own message the conversation is named by its recipient, so number and bridge
            // mean the other side in both branches.
            number = recordText(m.recipient().extnumber());
            bridge = recordText(m.recipient().bridgenumber());
        } else {
            number = recordText(m.sendernumber());
            bridge = recordText(m.senderbridgenumber());
        }
        const QString key = bridge.isEmpty() ? number : QStringLiteral("%1@%2").arg(number, bridge);
        // The block mark of the sender itself: a sender on a bridged PBX is looked up with its bridge.
        bool blocked = false;
        std::shared_ptr<ContactPhonebookItem> sender;
        if (!mine && chat) {
            sender = chat->lookupBridgeFormattedNumber(key);
            blocked = sender && sender->isChatBlocked();
        }
        int chatId = -1;
        // Stays -1 unless the message is new and addressed to the user. For user 100, a new
        // message from 205 keeps its id, a new one sent to 205 does not, and one sent to 100
        // itself does.
        if (m.isnew() && (!mine || key == m_strUser)) {
            chatId = m.id();
        }
        if (allParties && chatId == -1) {
            continue;
        }
        QStringList partners;
        // Cut as the conversation list cuts it (NSChatHistory), so both name the same conversation.
        const QString party = recordText(m.party(), recordtext::kNote);
        if (!party.isEmpty()) {
            klv(m_nSession, QStringLiteral("chat party members for:[%1][%2]")
                                .arg(recordtext::forLog(key), recordtext::forLog(party)));
            // The user is left out of the partners: for user 100, "100:205:310" becomes 205 and
            // 310.
            for (const QString& piece : party.split(':')) {
                if (piece != m_strUser) {
                    partners << piece;
                }
            }
        } else {
            partners << key;
        }
        // Without a chat manager there is no window to route to, and the loop then only writes its
        // log lines.
        if (!chat) {
            continue;
        }
        // A window that is already open gets the message whatever the status and the preference
        // below say; those only govern opening a new one.
        QKChatWindow* window = chat->getWindowForExtension(partners, m_strAccountKey);
        if (!window) {
            if (!chat->canShowIncomingChatWindow()) {
                klv(m_nSession, QStringLiteral("chat message ignored, Kelvo status denies it"));
                continue;
            }
            if (!chat->openChatWindowsPreference()) {
                klv(m_nSession, QStringLiteral("chat message ignored by preferences"));
                if (blocked) {
                    klv(m_nSession, QStringLiteral("chat sound ignored, [%1] is blocked").arg(number));
                } else if (!mine && m.isnew()) {
                    // With automatic opening off, this call is the only notice of the message.
                    // Own, old and blocked messages do not cause it.
                    chat->incomingChat();
                }
                continue;
            }
            std::vector<std::shared_ptr<ContactPhonebookItem>> contacts;
            for (const QString& partner : partners) {
                auto contact = chat->lookupBridgeFormattedNumber(partner);
                if (!contact) {
                    klv(m_nSession, QStringLiteral("chat partner [%1] not found, assuming deleted extension")
                                        .arg(partner));
                    contact = std::make_shared<ContactPhonebookItem>();
                    contact->setExtension(partner);
                    contact->bExtensionDeleted = true;
                } else if (!party.isEmpty() && contact->isMe()) {
                    continue;
                }
                contacts.push_back(contact);
            }
            if (contacts.empty()) {
                klv(m_nSession, QStringLiteral("chat message ignored, cannot match partners"));
                continue;
            }
            window = chat->openChatWindow(contacts, m_strAccountKey);
            if (!window) {
                klv(m_nSession, QStringLiteral("chat message ignored, cannot open chat window"));
                continue;
            }
        }
        ChatHeader h;
        h.chatid = m.id();
        h.message = recordText(m.message(), recordtext::kChat);
        h.bMe = mine;
        // A message from a blocked sender still goes to the window, carrying this mark.
        h.bChatBlocked = blocked;
        if (!mine && m.has_sendername()) {
            h.name = recordText(m.sendername()).trimmed();
        }
        // A message that does not name its sender shows the name the phonebook has, else the number.
        if (!mine && h.name.isEmpty()) {
            h.name = sender ? sender->getDisplayName() : QString();
            if (h.name.isEmpty()) {
                h.name = key;
            }
        }
        h.bNew = m.isnew();
        if (m.has_time()) {
            h.rawtime = kelvo::localFromUtc(m.time());
        }
        // Set before the message is delivered, so the window already has it when
        // onQKGotChatMessage runs.
        if (byRequest) {
            window->setM_bSetup(true);
        }
        window->onQKGotChatMessage(h, byRequest, loopMode);
    }
    if (chat) {
        // The history gets the full list, including messages beyond the 500 and those the loop
        // skipped.
        chat->setChatHistory(list, !allParties);
    }
}
