// A contact record's fields, the numbers' generation the contacts store follows, copying and filling from
// the API's Contact message. The record's other jobs have sources of their own (see
// ContactPhonebookItemImpl.h).
#include "app/model/ContactPhonebookItem.h"

#include <atomic>

#include "app/model/ContactPhonebookItemImpl.h"

using namespace contact_detail;

namespace {

// One counter for all records: a reader that remembers the value it last saw can tell from a
// different one that its index is out of date.
std::atomic<uint64_t> g_numbersGeneration{1};

}  // namespace

const char* ContactPhonebookItem::phoneLabelKey(int phone) {
    return phone >= 0 && phone < PhoneCount ? kPhoneKeys[phone] : "";
}

uint64_t ContactPhonebookItem::numbersGeneration() {
    return g_numbersGeneration.load(std::memory_order_acquire);
}
void ContactPhonebookItem::bumpNumbersGeneration() {
    g_numbersGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Records outside a store, such as a fresh copy(), change without a bump and so leave the store's
// index valid.
void ContactPhonebookItem::numbersChanged() const {
    if (isInStore())
        bumpNumbersGeneration();
}

// Writing the value a field already holds leaves the store's index alone: the mirroring rewrites fields on
// every presence update.
void ContactPhonebookItem::setExtension(const QString& v) {
    if (tools::stringEquals(extension(), v))
        return;
    writable(m_extra).extension = v;
    numbersChanged();
}

// which must be a Phone value below PhoneCount, since it indexes the array directly. Mobile lives
// in the record itself, so a contact with just that phone needs no rare block.
void ContactPhonebookItem::setPhone(int which, const QString& v) {
    if (tools::stringEquals(phone(which), v))
        return;
    if (which == Mobile)
        m_mobile = v;
    else
        writableRare().phones[size_t(which)] = v;
    numbersChanged();
}

// Clearing the photo of a record that has no rare block must not create one.
void ContactPhonebookItem::setImage(const QImage& v) {
    if (m_rare || !v.isNull())
        writableRare().image = v;
}

// An expired bridge reads as null, so setting null after the bridge is gone changes nothing and
// causes no bump.
void ContactPhonebookItem::setBridge(const BridgePtr& b) {
    if (bridge() == b)
        return;
    writable(m_extra).bridge = b;
    numbersChanged();
}

ContactPtr ContactPhonebookItem::copy() const {
    auto c = std::make_shared<ContactPhonebookItem>();
    c->clone(this);
    return c;
}

void ContactPhonebookItem::clone(const ContactPhonebookItem* other) {
    if (!other || other == this) {
        return;
    }
    *this = *other;  // every field; the store mark stays with this record
    numbersChanged();
}

// Absent optionals leave their fields as they are. The numbers are written past setExtension and
// setPhone, so a stored record bumps the generation once at the end, not once per number.
void ContactPhonebookItem::updateFromQKContact(const QKContactFields& c) {
    if (c.FirstName)
        firstname = *c.FirstName;
    if (c.LastName)
        lastname = *c.LastName;
    if (c.Number)
        m_mobile = *c.Number;
    if (c.ExtensionNumber)
        writable(m_extra).extension = *c.ExtensionNumber;
    if (c.Company)
        setCompany(*c.Company);
    const auto& a = c.AddressNumberOrData;
    // AddressNumberOrData0..9, in order.
    static constexpr int kPhoneOf[10] = {Mobile2, Home, Home2, Business, Business2, -1, Other, -1, -1, Pager};
    // Slots 5, 7 and 8 map to -1 because they carry the e-mail and the two faxes, set below; slot
    // 3, for example, goes to Business.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] && kPhoneOf[i] >= 0)
            writableRare().phones[size_t(kPhoneOf[i])] = *a[i];
    if (a[5])
        setOpt_email(*a[5]);
    if (a[7])
        setOpt_businessfax(*a[7]);
    if (a[8])
        setOpt_homefax(*a[8]);
    if (c.IsEditable)
        opt_bEditable = *c.IsEditable;
    if (c.CrmContactData)
        opt_bCRM = !c.CrmContactData->isEmpty();
    numbersChanged();
    laterIfAlive(100, &ContactPhonebookItem::notifyChanges);
}

// The weak pointer means a pending step neither keeps the record alive nor touches a deleted one.
// For a record not owned by a shared_ptr it is empty, and the step never runs.
void ContactPhonebookItem::laterIfAlive(int ms, void (ContactPhonebookItem::*step)()) {
    std::weak_ptr<ContactPhonebookItem> self = weak_from_this();
    svc().later(ms, [self, step] {
        if (auto me = self.lock()) {
            (me.get()->*step)();
        }
    });
}

void ContactPhonebookItem::notifyChanges() {
    // The session may have ended during the delay, so it is checked when the step runs.
    if (svc().hasSession()) {
        svc().notifyContactsChanged();
    }
}
