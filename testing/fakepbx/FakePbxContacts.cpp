// Phonebook editing: 120 adds, changes or deletes an entry of the phonebook and pushes the change (217).
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

// Registers the handler that edits m_state.phonebook and answers each request with an
// acknowledgement. The entry is looked up by id first, then the action decides between appending,
// overwriting and erasing. A successful change is also pushed when a stream is open, after the
// phonebook has been updated.
void FakePbx::installContactHandlers() {
    setHandler(120, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const Contact& c = req.updatecontact().newcontact();
        int id = c.id();
        auto it = std::find_if(m_state.phonebook.begin(), m_state.phonebook.end(),
                               [id](const PhonebookEntry& e) { return e.id == id; });
        const ActionType action = req.updatecontact().action();
        answer.set_messageid(207);
        auto* ack = answer.mutable_acknowledge();
        // An insertion ignores both the id sent and the lookup result, and takes a new id: 1003
        // when the phonebook holds three entries.
        if (action == Inserted) {
            id = 1000 + int(m_state.phonebook.size());
            PhonebookEntry entry;
            entry.id = id;
            entry.type = int(c.contacttype());
            entry.firstName = QString::fromStdString(c.firstname());
            entry.lastName = QString::fromStdString(c.lastname());
            entry.number = QString::fromStdString(c.number());
            m_state.phonebook.push_back(entry);
        } else if (it == m_state.phonebook.end()) {
            ack->set_success(false);
            ack->set_message("Contact not found");
            return;
        } else if (action == Updated) {
            // Only the names and the number are overwritten; the entry keeps its type, company and
            // addresses.
            it->firstName = QString::fromStdString(c.firstname());
            it->lastName = QString::fromStdString(c.lastname());
            it->number = QString::fromStdString(c.number());
        } else {
            m_state.phonebook.erase(it);
        }
        ack->set_success(true);
        if (streamOpen()) {
            GenericMessage push;
            push.set_messageid(217);
            auto* update = push.mutable_phonebookchangedevent()->mutable_update();
            // The push names the entry by id, action and type without its new contents. After an
            // insertion this is the newly assigned id, not the one in the request.
            update->set_id(id);
            update->set_action(action);
            update->set_contacttype(c.contacttype());
            pushMessage(push);
        }
    });
}

}  // namespace fakepbx
