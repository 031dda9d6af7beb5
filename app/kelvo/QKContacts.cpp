#include "app/kelvo/QKContacts.h"

#include "app/kelvo/QKText.h"
#include "app/kelvo/RecordTexts.h"

#include <array>

#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;

namespace kelvo {

namespace {

// The ten additional numbers in their order on the wire.
const std::string& addressField(const Contact& c, int i) {
    switch (i) {
        case 0:
            return c.addressnumberordata0();
        case 1:
            return c.addressnumberordata1();
        case 2:
            return c.addressnumberordata2();
        case 3:
            return c.addressnumberordata3();
        case 4:
            return c.addressnumberordata4();
        case 5:
            return c.addressnumberordata5();
        case 6:
            return c.addressnumberordata6();
        case 7:
            return c.addressnumberordata7();
        case 8:
            return c.addressnumberordata8();
        default:
            return c.addressnumberordata9();
    }
}

bool hasAddressField(const Contact& c, int i) {
    switch (i) {
        case 0:
            return c.has_addressnumberordata0();
        case 1:
            return c.has_addressnumberordata1();
        case 2:
            return c.has_addressnumberordata2();
        case 3:
            return c.has_addressnumberordata3();
        case 4:
            return c.has_addressnumberordata4();
        case 5:
            return c.has_addressnumberordata5();
        case 6:
            return c.has_addressnumberordata6();
        case 7:
            return c.has_addressnumberordata7();
        case 8:
            return c.has_addressnumberordata8();
        default:
            return c.has_addressnumberordata9();
    }
}

}  // namespace

QKContactFields contactFields(const Contact& c) {
    QKContactFields f;
    auto opt = [](bool has, const std::string& s) -> std::optional<QString> {
        return has ? std::optional<QString>(recordText(s)) : std::nullopt;
    };
    f.FirstName = opt(c.has_firstname(), c.firstname());
    f.LastName = opt(c.has_lastname(), c.lastname());
    f.Number = opt(c.has_number(), c.number());
    f.ExtensionNumber = opt(c.has_extensionnumber(), c.extensionnumber());
    f.Company = opt(c.has_company(), c.company());
    for (int i = 0; i < 10; ++i) {
        f.AddressNumberOrData[size_t(i)] = opt(hasAddressField(c, i), addressField(c, i));
    }
    if (c.has_iseditable()) {
        f.IsEditable = c.iseditable();
    }
    f.CrmContactData = opt(c.has_crmcontactdata(), c.crmcontactdata());
    return f;
}

PhonebookKind phonebookKind(const Contact& c) {
    if (!c.has_contacttype()) {
        return PhonebookKind::Skip;
    }
    switch (int(c.contacttype())) {
        case 0:
            return PhonebookKind::Extension;
        case 1:
            return PhonebookKind::Company;
        case 2:
            return PhonebookKind::Personal;
        default:
            return PhonebookKind::Skip;
    }
}

ContactPtr newPhonebookContact(const Contact& c, const QString& groupText) {
    ContactPtr item = ContactPhonebookItem::create();
    QString extension, number;
    RecordTexts::decode<4>({&c.firstname(), &c.lastname(), &c.extensionnumber(), &c.number()},
                           {&item->firstname, &item->lastname, &extension, &number});
    item->setExtension(extension);
    item->setDef_mobile(number);  // applyPhonebookEntry writes the same number again, which keeps this one
    applyPhonebookEntry(*item, c, groupText);
    return item;
}

void applyPhonebookEntry(ContactPhonebookItem& item, const Contact& c, const QString& groupText) {
    const PhonebookKind kind = phonebookKind(c);
    item.bIsCompanyExtension = kind == PhonebookKind::Extension;
    item.setCompany(textOrNull(c.company()));
    // AddressNumberOrData0..9, in order.
    item.setOpt_mobile2(textOrNull(addressField(c, 0)));
    item.setOpt_home(textOrNull(addressField(c, 1)));
    item.setOpt_home2(textOrNull(addressField(c, 2)));
    item.setOpt_business(textOrNull(addressField(c, 3)));
    item.setOpt_business2(textOrNull(addressField(c, 4)));
    item.setOpt_email(textOrNull(addressField(c, 5)));
    item.setOpt_other(textOrNull(addressField(c, 6)));
    item.setOpt_businessfax(textOrNull(addressField(c, 7)));
    item.setOpt_homefax(textOrNull(addressField(c, 8)));
    item.setOpt_pager(textOrNull(addressField(c, 9)));
    item.setDef_mobile(textOrNull(c.number()));
    if (c.has_id()) {
        item.kelvoid = c.id();
    }
    switch (kind) {
        case PhonebookKind::Company:
            item.contactid = kContactCompany;
            item.group = groupText;
            break;
        case PhonebookKind::Personal:
            item.contactid = kContactPersonal;
            item.group = groupText;
            break;
        case PhonebookKind::Extension:
            if (c.has_id() && c.id() != item.contactid) {
                item.contactid = c.id();
            }
            break;
        case PhonebookKind::Skip:
            break;
    }
}

std::shared_ptr<PreparedPhonebook> preparePhonebook(const ResponseLookup& result, const QString& groupText) {
    auto prepared = std::make_shared<PreparedPhonebook>();
    std::vector<ContactPtr> records;
    records.reserve(size_t(result.entries_size()));
    for (const Contact& entry : result.entries()) {
        const PhonebookKind kind = phonebookKind(entry);
        if (kind == PhonebookKind::Skip) {
            continue;
        }
        if (kind == PhonebookKind::Extension && !entry.extensionnumber().empty()) {
            prepared->extensions.push_back({records.size(), recordText(entry.extensionnumber()), &entry});
        }
        records.push_back(newPhonebookContact(entry, groupText));
    }
    prepared->book = std::make_unique<ContactsMap::PreparedPhonebook>(std::move(records));
    return prepared;
}

}  // namespace kelvo
