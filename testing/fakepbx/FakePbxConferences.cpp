// Conferences: 121 changes the private conference's participants and pushes them (201 PrivateConference), or
// deletes a scheduled conference by its PIN.
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

// Registers the one handler for conference changes, which splits on the method string. A deletion
// is handed to deleteSchedule and answered only on failure, while add and drop edit
// m_state.privateConference and report the change as a push to the stream. The push carries just
// the participant that changed, not the whole list.
void FakePbx::installConferenceHandlers() {
    setHandler(121, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const RequestChangeConference& r = req.changeconference();
        if (r.method() == "delete") {
            // A scheduled conference, found by its PIN alone.
            if (!deleteSchedule(QString::fromStdString(r.pin()))) {
                answer.set_messageid(207);
                answer.mutable_acknowledge()->set_success(false);
                answer.mutable_acknowledge()->set_message("Conference not found");
            }
            return;
        }
        auto& list = m_state.privateConference;
        GenericMessage push;
        push.set_messageid(201);
        auto* info = push.mutable_myinfo();
        info->set_action(Updated);
        // The push is addressed to the user of the open stream; the id falls back to 0 when that
        // user is not in the state.
        info->set_id(m_state.user(m_streamUser) ? m_state.user(m_streamUser)->id : 0);
        auto* report = info->mutable_privateconference();
        report->set_action(Updated);
        const QString member = QString::fromStdString(r.member());
        // A request that carries a PIN is not about the private conference, so add and drop both
        // require it to be absent.
        if (r.method() == "add" && !r.has_pin()) {
            const int id = 500 + int(list.size());
            list.push_back({id, member, 0});
            auto* item = report->add_items();
            item->set_action(Inserted);
            item->set_id(id);
            item->set_number(r.member());
            item->set_status(ConferenceParticipantStatus(0));
        } else if (r.method() == "drop" && !r.has_pin()) {
            // For a drop, the member is the participant's id written as text, not the phone number
            // that add takes.
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& p) { return QString::number(p.id) == member; });
            if (it == list.end()) {
                return;
            }
            auto* item = report->add_items();
            item->set_action(Deleted);
            // The id must be read before the erase, which invalidates the iterator.
            item->set_id(it->id);
            list.erase(it);
        } else {
            return;
        }
        // The list has changed by now whether or not a stream is open.
        if (streamOpen()) {
            pushMessage(push);
        }
    });
}

}  // namespace fakepbx
