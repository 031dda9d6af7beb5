// The fake PBX's extension list and phonebook answers.
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

namespace {

// Turns the stored extensions and phonebook into the two list messages a client loads, without
// changing any state. Each answer is built in one pass and marks its items as a full update.
// Values that are empty or outside the protocol's enums are left unset instead of being sent. The
// ten address slots are separate protobuf fields, not a repeated one, so a switch maps an index to
// its setter.
void setAddress(Contact& c, int i, const std::string& v) {
    switch (i) {
        case 0:
            c.set_addressnumberordata0(v);
            break;
        case 1:
            c.set_addressnumberordata1(v);
            break;
        case 2:
            c.set_addressnumberordata2(v);
            break;
        case 3:
            c.set_addressnumberordata3(v);
            break;
        case 4:
            c.set_addressnumberordata4(v);
            break;
        case 5:
            c.set_addressnumberordata5(v);
            break;
        case 6:
            c.set_addressnumberordata6(v);
            break;
        case 7:
            c.set_addressnumberordata7(v);
            break;
        case 8:
            c.set_addressnumberordata8(v);
            break;
        // Index 9 lands here, as would any higher one, so callers must keep the index below 10.
        default:
            c.set_addressnumberordata9(v);
            break;
    }
}

}  // namespace

void FakePbx::extensionsAnswer(GenericMessage& answer) const {
    answer.set_messageid(206);
    auto* list = answer.mutable_extensions();
    // The action is set on the list as well as on each item, marking this as the complete set and
    // not a change to it.
    list->set_action(FullUpdate);
    for (const Extension& e : m_state.extensions) {
        auto* item = list->add_items();
        item->set_action(FullUpdate);
        item->set_id(e.id);
        // The type is stored as a plain int, so it is checked before the cast; a number the enum
        // does not define leaves the field unset.
        if (DnType_IsValid(e.type)) {
            item->set_type(DnType(e.type));
        }
        item->set_number(e.number.toStdString());
        item->set_firstname(e.firstName.toStdString());
        item->set_lastname(e.lastName.toStdString());
        if (!e.mobile.isEmpty()) {
            item->set_mobilenumber(e.mobile.toStdString());
        }
        if (!e.email.isEmpty()) {
            item->set_emailaddress(e.email.toStdString());
        }
    }
}

// Sends the whole phonebook in stored order, whatever its size, with no paging or search applied
// here.
void FakePbx::phonebookAnswer(GenericMessage& answer) const {
    answer.set_messageid(202);
    auto* list = answer.mutable_lookupresult();
    for (const PhonebookEntry& e : m_state.phonebook) {
        auto* item = list->add_entries();
        item->set_id(e.id);
        item->set_action(FullUpdate);
        if (ContactType_IsValid(e.type)) {
            item->set_contacttype(ContactType(e.type));
        }
        item->set_firstname(e.firstName.toStdString());
        item->set_lastname(e.lastName.toStdString());
        item->set_number(e.number.toStdString());
        if (!e.extensionNumber.isEmpty()) {
            item->set_extensionnumber(e.extensionNumber.toStdString());
        }
        if (!e.company.isEmpty()) {
            item->set_company(e.company.toStdString());
        }
        // Positions are kept when a slot is empty: three addresses with a blank second one fill
        // slots 0 and 2. Addresses after the tenth are ignored.
        for (int i = 0; i < e.addresses.size() && i < 10; ++i) {
            if (!e.addresses[i].isEmpty()) {
                setAddress(*item, i, e.addresses[i].toStdString());
            }
        }
    }
    // The count equals the entries just added, which tells the client there is nothing further to
    // fetch.
    list->set_totalcount(list->entries_size());
}

}  // namespace fakepbx
