// The fake PBX's pushed records, built from its state.
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

// Builds the record afresh from m_state on each call. An extension without a user still gets a
// complete message, but with id 0 and without names, mail address or selected profile.
GenericMessage FakePbx::myInfoFull(const QString& extension) const {
    GenericMessage msg;
    msg.set_messageid(201);
    auto* info = msg.mutable_myinfo();
    info->set_action(FullUpdate);
    const User* u = m_state.user(extension);
    info->set_id(u ? u->id : 0);
    info->set_number(extension.toStdString());
    if (u) {
        info->set_firstname(u->firstName.toStdString());
        info->set_lastname(u->lastName.toStdString());
        info->set_email(u->email.toStdString());
        info->set_mobilenumber(u->mobile.toStdString());
        info->set_currentprofile(u->currentProfile);
        // Set only when true, so for other users the field is absent rather than false.
        if (u->allowRecordings) {
            info->set_allowcontrolownrecordings(true);
        }
    }
    info->set_queuestatus(false);
    auto* profiles = info->mutable_myprofiles();
    profiles->set_action(FullUpdate);
    const char* names[] = {"Available", "Away", "Out of office", "Custom 1", "Custom 2"};
    for (int i = 0; i < 5; ++i) {
        auto* p = profiles->add_items();
        p->set_action(FullUpdate);
        // Ids are the position plus one: "Available" is 1 and "Custom 2" is 5. The users that
        // PbxState creates by default have currentProfile 1.
        p->set_id(i + 1);
        p->set_name(names[i]);
        // The two "available" kinds carry their settings, as a PBX sends them.
        if (i == 0 || i == 3) {
            auto* a = p->mutable_available();
            a->set_noanswertimeout(20);
            a->set_ringmymobile(false);
            a->set_usephonebusystatus(false);
        }
    }
    auto* box = info->mutable_voicemailbox();
    box->set_action(FullUpdate);
    for (const Voicemail& vm : m_state.voicemails) {
        auto* item = box->add_items();
        item->set_action(FullUpdate);
        item->set_id(vm.id);
        item->set_folder(FolderVoiceMail);
        item->set_filename(vm.fileName.toStdString());
        item->set_callerid(vm.callerId.toStdString());
        item->set_duration(vm.durationMs);
        item->set_isnew(vm.isNew);
        // A voicemail loaded without a readable time has an invalid date, and its receivedat field
        // then stays unset.
        if (vm.receivedAt.isValid()) {
            setDateTime(item->mutable_receivedat(), vm.receivedAt);
        }
    }
    // Touching the sub-message makes it present, so an empty connection list is sent as a full
    // update instead of being left out.
    info->mutable_connections()->set_action(FullUpdate);
    info->set_missedcallscount(0);
    return msg;
}

// Sends the groups of m_state as those of one PBX, named by localBridgeName. Members are stored as
// extension numbers only, so ids and names are looked up among the users while building.
GenericMessage FakePbx::localBridgeFull() const {
    GenericMessage msg;
    msg.set_messageid(208);
    auto* groups = msg.mutable_groupsinfo();
    groups->set_action(FullUpdate);
    groups->set_fromlocalpbx(true);
    groups->set_remotepbx(m_state.localBridgeName.toStdString());
    for (const Group& g : m_state.groups) {
        auto* group = groups->add_items();
        group->set_action(FullUpdate);
        group->set_id(g.id);
        group->set_name(g.name.toStdString());
        auto* members = group->mutable_members();
        members->set_action(FullUpdate);
        for (const QString& number : g.members) {
            auto* m = members->add_items();
            m->set_action(FullUpdate);
            const User* u = m_state.user(number);
            // A number without a user serves as its own id: "800" becomes 800, and text that is
            // not a number becomes 0. Such a member also goes out without a name.
            m->set_id(u ? u->id : number.toInt());
            m->set_extensionnumber(number.toStdString());
            if (u) {
                m->set_firstname(u->firstName.toStdString());
                m->set_lastname(u->lastName.toStdString());
            }
            m->set_isregistered(true);
        }
    }
    return msg;
}

// Lists each queue with its agents, all of them shown as logged in to the queue, since the state
// keeps just their numbers.
GenericMessage FakePbx::queuesFull() const {
    GenericMessage msg;
    msg.set_messageid(211);
    auto* queues = msg.mutable_queuesinfo();
    queues->set_action(FullUpdate);
    for (const QueueEntry& q : m_state.queues) {
        auto* item = queues->add_items();
        item->set_action(FullUpdate);
        item->set_id(q.id);
        item->set_name(q.name.toStdString());
        item->set_number(q.number.toStdString());
        auto* agents = item->mutable_agents();
        agents->set_action(FullUpdate);
        for (const QString& number : q.agents) {
            auto* a = agents->add_items();
            a->set_action(FullUpdate);
            const User* u = m_state.user(number);
            // Same fallback as for group members: the user's id if there is one, otherwise the
            // number itself.
            a->set_id(u ? u->id : number.toInt());
            a->set_number(number.toStdString());
            a->set_queuestatus(true);
        }
    }
    return msg;
}

GenericMessage FakePbx::conferencesFull() const {
    GenericMessage msg;
    msg.set_messageid(219);
    auto* list = msg.mutable_activeconferences();
    list->set_action(FullUpdate);
    for (const Conference& c : m_state.conferences) {
        auto* item = list->add_items();
        fillConferenceState(c, *item);
        // fillConferenceState() leaves the action alone because pushConference() needs other
        // values there, so it has to be set here for each item.
        item->set_action(FullUpdate);
    }
    return msg;
}

}  // namespace fakepbx
