// Chat: 111 answers a user's messages, 110 stores a message and pushes it alone to each recipient on this
// PBX (a message to several people is a group chat whose Party names all of them), 112 clears new marks,
// 139 deletes a one-to-one conversation.
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

namespace {

// Answers chat requests from one shared list, m_state.chat, which chatFor reads and the handlers
// append to, flag or erase from. A sent message is checked against the recipients first, then
// stored, then pushed. The stored answer and the push both go through fill, so a client sees the
// same fields either way. Membership decides who sees an entry: the sender, the single recipient
// field, or a number in the colon-separated party of a group. Splitting the party compares whole
// numbers, so 10 is not found in "100:101".
bool member(const ChatEntry& c, const QString& extension) {
    return c.sender == extension || c.recipient == extension ||
           (!c.party.isEmpty() && c.party.split(':').contains(extension));
}

void fill(const ChatEntry& c, ChatMessage& m) {
    m.set_id(c.id);
    m.set_sendernumber(c.sender.toStdString());
    m.mutable_recipient()->set_extnumber(c.recipient.toStdString());
    // The bridge number and the party are set only when present, so a client can tell a local
    // one-to-one message by their absence.
    if (!c.recipientBridge.isEmpty()) {
        m.mutable_recipient()->set_bridgenumber(c.recipientBridge.toStdString());
    }
    m.set_message(c.text.toStdString());
    m.set_isnew(c.isNew);
    if (!c.party.isEmpty()) {
        m.set_party(c.party.toStdString());
    }
    const QDate d = c.at.date();
    const QTime t = c.at.time();
    auto* at = m.mutable_time();
    at->set_year(d.year());
    at->set_month(d.month());
    at->set_day(d.day());
    at->set_hour(t.hour());
    at->set_minute(t.minute());
    at->set_second(t.second());
}

}  // namespace

// Walks the list in stored order and applies three filters in turn: membership, the other party,
// and newness. The list field is created before the loop, so a user without matching messages
// still gets a 209 with an empty list.
GenericMessage FakePbx::chatFor(const QString& extension, const QString& party, bool newOnly) const {
    GenericMessage msg;
    msg.set_messageid(209);
    auto* list = msg.mutable_mychatmessages();
    for (const ChatEntry& c : m_state.chat) {
        if (!member(c, extension)) {
            continue;
        }
        // An empty party switches this filter off. Otherwise the number must equal the entry's
        // sender or its recipient field.
        if (!party.isEmpty() && c.recipient != party && c.sender != party) {
            continue;
        }
        // A user's own messages never count as new to that user, even while the entry's flag is
        // still set for the recipient.
        if (newOnly && !(c.isNew && c.sender != extension)) {
            continue;
        }
        noteSecret(c.text);
        fill(c, *list->add_messages());
    }
    return msg;
}

void FakePbx::installChatHandlers() {
    // The user is the one making the request, so the answer holds only chats that user belongs to.
    // Assigning chatFor's result replaces the whole answer, message id included.
    setHandler(111, [this](const QString& user, const GenericMessage& req, GenericMessage& answer) {
        const auto& get = req.getmymessages();
        answer = chatFor(user, QString::fromStdString(get.fromnumber()), get.onlynew());
    });
    setHandler(110, [this](const QString& user, const GenericMessage& req, GenericMessage& answer) {
        const RequestSendChatMessage& send = req.sendchatmessage();
        if (send.recipients_size() == 0) {
            answer.set_messageid(207);
            answer.mutable_acknowledge()->set_success(false);
            answer.mutable_acknowledge()->set_message("No recipients");
            return;
        }
        QStringList members{user};
        // Every recipient is checked before anything is stored, so one unknown number refuses the
        // whole message and leaves the list untouched.
        for (const ChatRecipient& r : send.recipients()) {
            const QString to = QString::fromStdString(r.extnumber());
            // Only a recipient on this PBX must be known here; a bridged one is the other PBX's business.
            const bool known =
                m_state.user(to) || std::any_of(m_state.extensions.begin(), m_state.extensions.end(),
                                                [&](const Extension& e) { return e.number == to; });
            if (r.bridgenumber().empty() && !known) {
                answer.set_messageid(207);
                answer.mutable_acknowledge()->set_success(false);
                answer.mutable_acknowledge()->set_message(
                    QStringLiteral("Unknown recipient %1").arg(to).toStdString());
                return;
            }
            members << to;
        }
        ChatEntry entry;
        // Ids continue from the last entry: 1 for an empty list, 8 after an entry with id 7.
        entry.id = m_state.chat.empty() ? 1 : m_state.chat.back().id + 1;
        entry.sender = user;
        entry.text = QString::fromStdString(send.message());
        noteSecret(entry.text);
        // Only the first recipient fits in these two fields; further ones are recorded in the
        // party alone.
        entry.recipient = QString::fromStdString(send.recipients(0).extnumber());
        entry.recipientBridge = QString::fromStdString(send.recipients(0).bridgenumber());
        if (send.recipients_size() > 1) {
            // Sorting makes the party independent of who writes: 102 sending to 101 and 100 gives
            // "100:101:102", and so does 100 sending to 102 and 101.
            members.sort();
            entry.party = members.join(':');
        }
        m_state.chat.push_back(entry);
        // Each recipient's client gets the new message alone, as a push.
        GenericMessage push;
        push.set_messageid(209);
        fill(entry, *push.mutable_mychatmessages()->add_messages());
        for (const ChatRecipient& r : send.recipients()) {
            // Bridged recipients are skipped, as their clients are not connected to this PBX.
            if (r.bridgenumber().empty()) {
                pushToUser(QString::fromStdString(r.extnumber()), push);
            }
        }
    });
    setHandler(112, [this](const QString& user, const GenericMessage& req, GenericMessage&) {
        for (int32_t id : req.messagesreceived().items()) {
            for (ChatEntry& c : m_state.chat) {
                // A sender cannot clear the mark on their own message, nor can a user outside the
                // chat. The flag belongs to the entry, so in a group one recipient's report clears
                // it for the others too.
                if (c.id == id && c.sender != user && member(c, user)) {
                    c.isNew = false;
                }
            }
        }
    });
    setHandler(139, [this](const QString& user, const GenericMessage& req, GenericMessage&) {
        // One-to-one parties only: the conversation of the user with that extension goes.
        for (const std::string& item : req.deletechat().items()) {
            const QString party = QString::fromStdString(item);
            // Both directions go: for user 100 and item 101, messages from 100 to 101 and from 101
            // to 100 are erased, while group chats with the same people stay.
            std::erase_if(m_state.chat, [&](const ChatEntry& c) {
                return c.party.isEmpty() && ((c.sender == user && c.recipient == party) ||
                                             (c.sender == party && c.recipient == user));
            });
        }
    });
}

}  // namespace fakepbx
