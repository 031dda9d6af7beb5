// A contact record's fields, the numbers' generation the contacts store follows, copying and filling from
// the API's Contact message. The record's other jobs have sources of their own (see
// ContactPhonebookItemImpl.h).
#include "app/model/ContactPhonebookItem.h"

#include <atomic>

#include "app/model/ContactPhonebookItemImpl.h"

using namespace contact_detail;

namespace {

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

void ContactPhonebookItem::numbersChanged() const {
    if (isInStore())
        bumpNumbersGeneration();
}

// Writing the value a field already holds leaves the store's index alone: the mirroring rewrites fields on
// every presence update.
void ContactPhonebookItem::setExtension(const QString& v) {
    if (tools::stringEquals(m_extension, v))
        return;
    m_extension = v;
    numbersChanged();
}

void ContactPhonebookItem::setPhone(int which, const QString& v) {
    if (tools::stringEquals(m_phones[which], v))
        return;
    m_phones[which] = v;
    numbersChanged();
}

void ContactPhonebookItem::setBridge(const BridgePtr& b) {
    if (m_bridge.lock() == b)
        return;
    m_bridge = b;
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

void ContactPhonebookItem::updateFromQKContact(const QKContactFields& c) {
    if (c.FirstName)
        firstname = *c.FirstName;
    if (c.LastName)
        lastname = *c.LastName;
    if (c.Number)
        m_phones[Mobile] = *c.Number;
    if (c.ExtensionNumber)
        m_extension = *c.ExtensionNumber;
    if (c.Company)
        company = *c.Company;
    const auto& a = c.AddressNumberOrData;
    if (a[0])
        m_phones[Mobile2] = *a[0];
    if (a[1])
        m_phones[Home] = *a[1];
    if (a[2])
        m_phones[Home2] = *a[2];
    if (a[3])
        m_phones[Business] = *a[3];
    if (a[4])
        m_phones[Business2] = *a[4];
    if (a[5])
        opt_email = *a[5];
    if (a[6])
        m_phones[Other] = *a[6];
    if (a[7])
        opt_businessfax = *a[7];
    if (a[8])
        opt_homefax = *a[8];
    if (a[9])
        m_phones[Pager] = *a[9];
    if (c.IsEditable)
        opt_bEditable = *c.IsEditable;
    if (c.CrmContactData)
        opt_bCRM = !c.CrmContactData->isEmpty();
    numbersChanged();
    laterIfAlive(100, &ContactPhonebookItem::notifyChanges);
}

void ContactPhonebookItem::laterIfAlive(int ms, void (ContactPhonebookItem::*step)()) {
    std::weak_ptr<ContactPhonebookItem> self = weak_from_this();
    svc().later(ms, [self, step] {
        if (auto me = self.lock()) {
            (me.get()->*step)();
        }
    });
}

void ContactPhonebookItem::notifyChanges() {
    if (svc().hasSession()) {
        svc().notifyContactsChanged();
    }
}
