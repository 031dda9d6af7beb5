#include "app/model/ContactPhonebookItem.h"

#include "app/core/Tools.h"
#include "app/model/NSBridge.h"
#include "app/model/PickMenuItem.h"
#include "app/model/PickedNumber.h"
#include "app/model/PresenceItem.h"
#include "app/model/SelectablePhone.h"

#include <QSet>
#include <atomic>
#include <limits>
#include "app/core/CoreLog.h"

namespace {

std::atomic<uint64_t> g_numbersGeneration{1};

ModelServices& svc() {
    return ModelServices::instance();
}
QString tr(const char* key) {
    return svc().translate(QString::fromLatin1(key));
}
bool valid(const QString& s) {
    return tools::stringIsValid(s);
}
bool eq(const QString& a, const QString& b) {
    return tools::stringEquals(a, b);
}
QString cat2(const QString& a, const QString& b) {
    return a + b;
}
QString at2(const QString& a, const QString& b) {
    return a + QLatin1Char('@') + b;
}
QString sp2(const QString& a, const QString& b) {
    return a + QLatin1Char(' ') + b;
}

const char* const kPhoneKeys[] = {".nc.mobile",   ".nc.mobile2",   ".nc.home",  ".nc.home2",
                                  ".nc.business", ".nc.business2", ".nc.other", ".nc.pager"};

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
    std::weak_ptr<ContactPhonebookItem> self = weak_from_this();
    svc().later(100, [self] {
        if (auto me = self.lock()) {
            me->notifyChanges();
        }
    });
}

void ContactPhonebookItem::notifyChanges() {
    if (svc().hasSession()) {
        svc().notifyContactsChanged();
    }
}

// ---------------------------------------------------------------- images and presentation

ImageRef ContactPhonebookItem::getImage() const {
    if (contactid == kContactSysExtension)
        return ImageRef::ofRole(ModelImage::ContactExtension);
    if (!image.isNull())
        return ImageRef::ofPhoto(image);
    if (contactid == kContactCompany)
        return ImageRef::ofRole(ModelImage::ContactCompany);
    if (contactid == kContactDevice)
        return ImageRef::ofRole(ModelImage::ContactDevice);
    if (contactid == kContactPersonal)
        return ImageRef::ofRole(ModelImage::ContactPersonal);
    if (bIsCompanyExtension || contactid > 0)
        return ImageRef::ofRole(ModelImage::ContactExtension);
    return {};
}

ImageRef ContactPhonebookItem::getImageForSearchList(bool withPresence) const {
    if (contactid == kContactSysExtension)
        return ImageRef::ofRole(ModelImage::SearchSysExtension);
    if (!image.isNull())
        return ImageRef::ofPhoto(image);
    if (contactid == kContactCompany || contactid == kContactPersonal || contactid == kContactDevice) {
        return ImageRef::ofRole(ModelImage::SearchOutside);
    }
    if (contactid <= 0) {
        return bIsCompanyExtension ? ImageRef::ofRole(ModelImage::SearchExtension) : ImageRef{};
    }
    if (withPresence) {
        auto self = std::const_pointer_cast<ContactPhonebookItem>(shared_from_this_or_null());
        PresenceItemPtr item = svc().presenceItemFor(self);
        if (item && !item->statusimage2.isNull()) {
            return item->statusimage2;
        }
        return ImageRef::ofRole(ModelImage::SearchExtension);
    }
    return ImageRef::ofRole(ModelImage::SearchOutside);
}

bool ContactPhonebookItem::isChatBlocked() const {
    return svc().hasActiveAccount() && svc().isChatBlocked(getBridgedExtension());
}

ImageRef ContactPhonebookItem::getChatStatusImage() const {
    if (!bExtensionDeleted && !group.isNull() && contactid != kContactChatOnly && !isChatBlocked()) {
        switch (chatStatus) {
            case 0:
                return ImageRef::ofRole(ModelImage::ChatAvailable);
            case 1:
                return ImageRef::ofRole(ModelImage::ChatAway);
            case 2:
                return ImageRef::ofRole(ModelImage::ChatDnd);
            default:
                break;
        }
    }
    return ImageRef::ofRole(ModelImage::ChatDisconnected);
}

int32_t ContactPhonebookItem::getChatHistoryStatusCode() const {
    if (bExtensionDeleted || group.isNull() || isChatBlocked())
        return 0;
    switch (chatStatus) {
        case 0:
            return 2;
        case 1:
        case 2:
            return 1;
        default:
            return 0;
    }
}

ImageRef ContactPhonebookItem::getChatHistoryStatusImageFromCode(int32_t code) {
    if (code == 1)
        return ImageRef::ofRole(ModelImage::ChatHistoryYellow);
    if (code == 2)
        return ImageRef::ofRole(ModelImage::ChatHistoryGreen);
    return ImageRef::ofRole(ModelImage::ChatHistoryGrey);
}

ImageRef ContactPhonebookItem::getChatHistoryStatusImage() const {
    return getChatHistoryStatusImageFromCode(getChatHistoryStatusCode());
}

QString ContactPhonebookItem::getChatStatusText() const {
    if (contactid == kContactChatOnly)
        return tr(".cnt.chat.offline");
    if (bExtensionDeleted)
        return tr(".chat.accdeleted");
    if (isChatBlocked())
        return tr(".chat.accblocked");
    if (group.isNull())
        return tr(".cnt.chat.offline");
    switch (chatStatus) {
        case 0:
            return tr(".cnt.chat.online");
        case 1:
        case 2:
            return tr(".cnt.chat.busy");
        case 3:
        case 4:
            return tr(".cnt.chat.offline");
        default:
            return {};
    }
}

QString ContactPhonebookItem::getContactTypeName() const {
    const BridgePtr br = bridge();
    if (contactid >= 0 || bIsCompanyExtension) {
        return (br && br->m_bLocal) ? tr(".cnt.type.extension") : tr(".cnt.type.bridgedext");
    }
    switch (contactid) {
        case kContactCompany:
            return tr(".cnt.type.company");
        case kContactPersonal:
            return tr(".cnt.type.personal");
        case kContactSysExtension:
            return tr(".cnt.type.sysextension");
        case kContactDevice:
            return tr(".cnt.type.device");
        default:
            return {};
    }
}

// ---------------------------------------------------------------- capabilities

bool ContactPhonebookItem::isMe() const {
    const BridgePtr br = bridge();
    if (contactid < 0 || kelvoid < 0)
        return false;
    if (br && !(br->m_bLocal && br->m_vex.isNull()))
        return false;
    return svc().isLoggedIn() && eq(svc().extension(), m_extension);
}

bool ContactPhonebookItem::isBasicCallEnabled() const {
    const BridgePtr br = bridge();
    return !br || br->m_bLocal || valid(br->m_vex);
}

namespace {
bool localOrNoBridge(const BridgePtr& b) {
    return !b || b->m_bLocal;
}
}  // namespace

bool ContactPhonebookItem::isEnabledForCallExtension() const {
    return contactid != kContactChatOnly && !isMe() && isBasicCallEnabled() && svc().canPerformSIP() &&
           svc().isAvailableLines() && valid(m_extension);
}

bool ContactPhonebookItem::isEnabledForCallMobile() const {
    return svc().isLoggedIn() && isBasicCallEnabled() && svc().canPerformSIP() && svc().isAvailableLines() &&
           !getFullMobile().isNull();
}

bool ContactPhonebookItem::isEnabledForLeaveVoicemail() const {
    const BridgePtr br = bridge();
    return contactid > 0 && svc().isLoggedIn() && localOrNoBridge(br) && valid(m_extension) && !isMe() &&
           svc().canPerformSIP() && svc().isAvailableLines() && svc().transferMode() == 0 &&
           valid(svc().vmailDialCode());
}

bool ContactPhonebookItem::isEnabledForConference() const {
    return svc().isLoggedIn() && svc().canPerformSIP() && !isMe() && contactid > 0;
}

bool ContactPhonebookItem::isEnabledForIntercom() const {
    const BridgePtr br = bridge();
    const bool transferOk = svc().transferMode() == 0 || svc().attendedTransferLine() != -1;
    return contactid > 0 && svc().isLoggedIn() && !isMe() && svc().canPerformSIP() &&
           svc().isAvailableLines() && localOrNoBridge(br) && valid(m_extension) && transferOk &&
           valid(svc().intercomDialCode());
}

bool ContactPhonebookItem::isEnabledForEdit() const {
    return svc().isLoggedIn();
}

bool ContactPhonebookItem::isEnabledForChat() const {
    return svc().hasSession() && svc().chatAllowed() && contactid > 0 && !bExtensionDeleted &&
           svc().isLoggedIn() && !isMe() && valid(m_extension);
}

bool ContactPhonebookItem::isChatValid() const {
    return contactid > 0 && !bExtensionDeleted && valid(m_extension);
}

bool ContactPhonebookItem::isEnabledForMail() const {
    return tools::stringIsValidEmail(getEmail());
}

std::vector<PickMenuItem> ContactPhonebookItem::menuPatchForCallMobile() const {
    std::vector<PickMenuItem> items;
    if (!isEnabledForCallMobile()) {
        return items;
    }
    auto self = std::const_pointer_cast<ContactPhonebookItem>(shared_from_this_or_null());
    for (int i = 0; i < PhoneCount; ++i) {
        if (valid(m_phones[i])) {
            items.push_back(PickMenuItem{QStringLiteral("%1 (%2)").arg(m_phones[i], tr(kPhoneKeys[i])),
                                         m_phones[i], self});
        }
    }
    return items;
}

// ---------------------------------------------------------------- actions

void ContactPhonebookItem::dialNumber(const QString& number) {
    svc().dial(PickedNumber::create(number, weak_from_this().lock()));
}

bool ContactPhonebookItem::doCallExtension() {
    if (!valid(m_extension))
        return false;
    dialNumber(m_extension);
    return true;
}

bool ContactPhonebookItem::doLeaveVoicemail() {
    const BridgePtr br = bridge();
    if (br && !br->m_bLocal)
        return false;
    if (!valid(m_extension) || !svc().isLoggedIn())
        return false;
    const QString code = svc().vmailDialCode();
    if (!valid(code))
        return false;
    dialNumber(cat2(code, m_extension));
    return true;
}

bool ContactPhonebookItem::doCallIntercom() {
    const BridgePtr br = bridge();
    if (br && !br->m_bLocal)
        return false;
    if (!valid(m_extension) || !svc().isLoggedIn())
        return false;
    const QString code = svc().intercomDialCode();
    if (!valid(code))
        return false;
    dialNumber(cat2(code, m_extension));
    return true;
}

bool ContactPhonebookItem::doConference() {
    svc().openPrivateConferenceWindow({weak_from_this().lock()});
    return true;
}

bool ContactPhonebookItem::doChat() {
    if (!valid(m_extension))
        return false;
    svc().openChatWindow({weak_from_this().lock()}, svc().accountKey(), true);
    return true;
}

bool ContactPhonebookItem::doEdit() {
    if (!isEnabledForEdit() || !svc().isLoggedIn())
        return false;
    if (contactid == kContactCompany || contactid == kContactPersonal) {
        svc().sendGetMyRights();
    }
    std::weak_ptr<ContactPhonebookItem> self = weak_from_this();
    svc().later(500, [self] {
        if (auto me = self.lock())
            me->doEdit2();
    });
    return true;
}

void ContactPhonebookItem::doEdit2() {
    svc().openContactEditor(weak_from_this().lock());
}

bool ContactPhonebookItem::doMail() {
    if (!isEnabledForMail())
        return false;
    std::weak_ptr<ContactPhonebookItem> self = weak_from_this();
    svc().later(200, [self] {
        if (auto me = self.lock())
            me->doMail2();
    });
    return true;
}

void ContactPhonebookItem::doMail2() {
    svc().sendEmail(getEmail());
}

AlertSpec ContactPhonebookItem::doDeleteFromPhonebook() const {
    AlertSpec a;
    if (contactid == kContactPersonal) {
        a.tag = 1;
        a.hasCustomObject = true;
        a.message = tr(".contact.del.msg");
        a.buttons = {tr(".yes"), tr(".cancel")};
    } else {
        a.tag = 0;
        const char* key = contactid == kContactDevice ? ".contact.del.msgmac" : ".contact.del.msgnopers";
        a.message = QStringLiteral("[%1] %2").arg(getDisplayName(), tr(key));
        a.buttons = {tr(".ok")};
    }
    return a;
}

void ContactPhonebookItem::alertDidEnd(const AlertSpec& alert, long returnCode) {
    if (alert.tag == 1 && returnCode == 1000) {
        corelog::write(QStringLiteral("--- delete"));
    }
}

// ---------------------------------------------------------------- names

QString ContactPhonebookItem::getDisplayName3(bool bridged, bool forDisplay, bool forPresence,
                                              bool forContacts) const {
    const BridgePtr br = bridge();
    if (!firstname.isNull() && !lastname.isNull()) {
        if (!forContacts && eq(firstname, lastname))
            return firstname;
        if (forPresence && svc().presenceSortBy() == 2)
            return sp2(lastname, firstname);
        return sp2(firstname, lastname);
    }
    if (!firstname.isNull())
        return firstname;
    if (!lastname.isNull())
        return lastname;
    if (!company.isNull())
        return company;
    if (forDisplay)
        return {};
    if (m_extension.isNull())
        return getMobile();
    if (!bridged || !br || br->m_bLocal)
        return m_extension;
    if (valid(br->m_name))
        return at2(m_extension, br->m_name);
    if (valid(br->m_vex))
        return at2(m_extension, br->m_vex);
    if (valid(br->m_prefix()))
        return at2(m_extension, br->m_prefix());
    return m_extension;
}

QString ContactPhonebookItem::getDisplayName2(bool bridged, bool forDisplay) const {
    return getDisplayName3(bridged, forDisplay, false, false);
}
QString ContactPhonebookItem::getDisplayName() const {
    return tools::stringTrim(getDisplayName3(false, false, false, false));
}
QString ContactPhonebookItem::getDisplayNameBridged() const {
    return tools::stringTrim(getDisplayName3(true, false, false, false));
}
QString ContactPhonebookItem::getDisplayNameForDisplay() const {
    return tools::stringTrim(getDisplayName3(false, true, false, false));
}
QString ContactPhonebookItem::getDisplayNameForContacts() const {
    return tools::stringTrim(getDisplayName3(true, false, false, true));
}
QString ContactPhonebookItem::getDisplayNameForPresence() const {
    return tools::stringTrim(getDisplayName3(false, false, true, false));
}

QString ContactPhonebookItem::getSortFirstLast() const {
    if (!firstname.isNull() && !lastname.isNull()) {
        return eq(firstname, lastname) ? firstname : sp2(firstname, lastname);
    }
    if (!firstname.isNull())
        return firstname;
    if (!lastname.isNull())
        return lastname;
    return tools::emptyString();
}

QString ContactPhonebookItem::getSortLastFirst() const {
    if (!firstname.isNull() && !lastname.isNull()) {
        return eq(firstname, lastname) ? firstname : sp2(lastname, firstname);
    }
    if (!firstname.isNull())
        return firstname;
    if (!lastname.isNull())
        return lastname;
    return tools::emptyString();
}

QString ContactPhonebookItem::getChatFormattedName() const {
    const BridgePtr br = bridge();
    QString name;
    if (!firstname.isNull() && !lastname.isNull()) {
        name = eq(firstname, lastname) ? firstname : sp2(firstname, lastname);
    } else if (!firstname.isNull()) {
        name = firstname;
    } else if (!lastname.isNull()) {
        name = lastname;
    } else if (!company.isNull()) {
        name = company;
    }
    if (br && !br->m_bLocal) {
        if (!br->m_name.isNull() || !br->m_vex.isNull()) {
            const QString left = name.isNull() ? m_extension : name;
            const QString right = !br->m_name.isNull() ? br->m_name : br->m_vex;
            return at2(left, right);
        }
        return getChatFormattedExtension();
    }
    return name.isNull() ? m_extension : name;
}

QString ContactPhonebookItem::getDisplayNumber() const {
    if (!m_extension.isNull())
        return m_extension;
    const QString m = getMobile();
    return m.isNull() ? tools::emptyString() : m;
}

QString ContactPhonebookItem::getBridgeDisplayName() const {
    const BridgePtr br = bridge();
    return br ? br->getDisplayName() : tr(".myoffice");
}

QString ContactPhonebookItem::getBridgeDisplayGroups() const {
    const BridgePtr br = bridge();
    if (br)
        return br->getDisplayGroups();
    return contactid == kContactSysExtension ? tr(".sysextensions") : tools::emptyString();
}

// ---------------------------------------------------------------- number forms

QString ContactPhonebookItem::bridgePrefix() const {
    const BridgePtr br = bridge();
    return br ? br->m_prefix() : QString();
}

QString ContactPhonebookItem::getFullExtension() const {
    if (m_extension.isNull())
        return {};
    const QString p = bridgePrefix();
    return p.isNull() ? m_extension : cat2(p, m_extension);
}

QString ContactPhonebookItem::getBridgedExtension() const {
    const BridgePtr br = bridge();
    if (m_extension.isNull())
        return {};
    if (br && !br->m_vex.isNull())
        return at2(m_extension, br->m_vex);
    return m_extension;
}

QString ContactPhonebookItem::getPrefixedAnyNumber(const QString& number) const {
    if (number.isNull())
        return {};
    const QString p = bridgePrefix();
    return p.isNull() ? number : cat2(p, number);
}

QString ContactPhonebookItem::getChatFormattedExtension() const {
    const BridgePtr br = bridge();
    if (m_extension.isNull())
        return {};
    if (contactid == kContactChatOnly)
        return firstname;
    if (br && !br->m_bLocal) {
        if (!br->m_prefix().isNull())
            return cat2(br->m_prefix(), m_extension);
        if (!br->m_vex.isNull())
            return at2(m_extension, br->m_vex);
    }
    return m_extension;
}

QString ContactPhonebookItem::getChatExtension() const {
    const BridgePtr br = bridge();
    if (m_extension.isNull())
        return {};
    if (!bridgePrefix().isNull())
        return at2(m_extension, br->m_name);
    return m_extension;
}

int32_t ContactPhonebookItem::getIntExtension() const {
    const QString full = getFullExtension();
    if (full.isNull())
        return 0;
    // Computed wide and clamped: a long run of digits must not wrap into a negative sort value.
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (QChar ch : full) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            break;
        value = std::min<int64_t>(value * 10 + (ch.unicode() - '0'), kMax);
    }
    int64_t base = 0;
    if (full.startsWith(QLatin1String("000"))) {
        base = 99900000;
    } else if (full.startsWith(QLatin1String("00"))) {
        base = 9900000;
    } else if (full.startsWith(QLatin1Char('0'))) {
        base = 900000;
    }
    return static_cast<int32_t>(std::min(base + value, kMax));
}

QString ContactPhonebookItem::getMobile() const {
    for (const QString& p : m_phones) {
        if (valid(p))
            return p;
    }
    return {};
}

QString ContactPhonebookItem::getFullMobile() const {
    const QString m = getMobile();
    if (m.isNull())
        return {};
    return getPrefixedAnyNumber(m);
}

QString ContactPhonebookItem::getFullFirstMobile() const {
    if (!valid(m_phones[Mobile]))
        return {};
    return getPrefixedAnyNumber(m_phones[Mobile]);
}

QString ContactPhonebookItem::getMobileOrMail() const {
    QString s = getMobile();
    if (!s.isNull())
        return s;
    s = getFullExtension();
    if (!s.isNull())
        return s;
    return getEmail();
}

QString ContactPhonebookItem::getEmail() const {
    if (valid(def_email))
        return def_email;
    if (valid(opt_email))
        return opt_email;
    return {};
}

// ---------------------------------------------------------------- matching

ContactMatch ContactPhonebookItem::matchExact(const QString& number) const {
    ContactMatch m;
    if (!valid(number))
        return m;
    const QString p = bridgePrefix();
    QString compared = number;
    QString recordedPrefix = tools::emptyString();
    if (valid(p)) {
        if (!m_extension.isNull() && eq(cat2(p, m_extension), number)) {
            m.matched = true;
            m.number = number;
            return m;
        }
        if (number.startsWith(p)) {
            compared = number.mid(p.size());
            if (compared.isEmpty())
                return m;
            recordedPrefix = p;
        }
    } else if (eq(m_extension, number)) {
        m.matched = true;
        m.number = number;
        return m;
    }
    for (int i = 0; i < PhoneCount; ++i) {
        if (eq(m_phones[i], compared)) {
            m.matched = true;
            m.source = tr(kPhoneKeys[i]);
            m.number = cat2(recordedPrefix, compared);
            return m;
        }
    }
    return m;
}

bool ContactPhonebookItem::guessTest(const QString& n, const QString& s, QString* matchNumber) const {
    if (!valid(s))
        return false;
    const QString p = bridgePrefix();
    const bool pValid = valid(p);
    if (s.size() >= n.size()) {
        if (!s.endsWith(n))
            return false;
        *matchNumber = pValid ? cat2(p, s) : s;
        return true;
    }
    if (n.size() < 11 || s.size() < 8)
        return false;
    auto international = [](QStringView v) {
        return v.startsWith(QLatin1Char('+')) || v.startsWith(QLatin1String("00"));
    };
    bool prefixedInternational = false;
    if (pValid && n.startsWith(p) && international(QStringView(n).mid(p.size()))) {
        prefixedInternational = true;
    } else if (!international(n)) {
        return false;
    }
    if (!n.endsWith(s))
        return false;
    if (prefixedInternational) {
        *matchNumber = cat2(p, s);
    } else {
        *matchNumber = pValid ? cat2(p, n) : n;
    }
    return true;
}

ContactMatch ContactPhonebookItem::matchByGuess(const QString& number) const {
    ContactMatch m;
    if (!valid(number))
        return m;
    QString rec;
    if (guessTest(number, m_extension, &rec)) {
        m.matched = true;
        m.number = rec;
        return m;
    }
    for (int i = 0; i < PhoneCount; ++i) {
        if (guessTest(number, m_phones[i], &rec)) {
            m.matched = true;
            m.source = tr(kPhoneKeys[i]);
            m.number = rec;
            return m;
        }
    }
    return m;
}

bool ContactPhonebookItem::isThisContactExact(const QString& number) {
    const ContactMatch m = matchExact(number);
    strMatchSource = m.source;
    strMatchNumber = m.number;
    return m.matched;
}

bool ContactPhonebookItem::isThisContactByGuess(const QString& number) {
    const ContactMatch m = matchByGuess(number);
    strMatchSource = m.source;
    strMatchNumber = m.number;
    return m.matched;
}

bool ContactPhonebookItem::checkGuess(const QString& number, const QString& personPhone) {
    QString rec;
    if (!guessTest(number, personPhone, &rec))
        return false;
    strMatchNumber = rec;
    return true;
}

bool ContactPhonebookItem::isThisContactForSearch(const QString& text) const {
    if (!valid(text))
        return false;
    auto has = [&](const QString& field) {
        return !field.isNull() && field.contains(text, Qt::CaseInsensitive);
    };
    if (has(getDisplayName()) || has(firstname) || has(lastname) || has(company) || has(m_extension)) {
        return true;
    }
    for (const QString& p : m_phones) {
        if (has(p))
            return true;
    }
    return has(def_email);
}

void ContactPhonebookItem::lookupGetSearchMatches(std::vector<SearchMatch>& result,
                                                  const QString& text) const {
    if (bExtensionDeleted)
        return;
    // An empty text matches nothing, neither the name nor a number.
    if (text.isEmpty()) {
        return;
    }
    QSet<QString> seen;
    QString name = getDisplayName();
    const bool nameValid = valid(name);
    if (!nameValid)
        name = tools::emptyString();
    const bool whole = (!text.isNull() && name.contains(text, Qt::CaseInsensitive)) ||
                       (nameValid && ((valid(def_email) && def_email.contains(text, Qt::CaseInsensitive)) ||
                                      (valid(opt_email) && opt_email.contains(text, Qt::CaseInsensitive))));
    auto checkOK = [&](const QString& number) -> bool {
        if (!valid(number))
            return false;
        if (!whole && (text.isNull() || !number.contains(text)))
            return false;
        if (seen.contains(number))
            return false;
        seen.insert(number);
        return true;
    };
    auto self = std::const_pointer_cast<ContactPhonebookItem>(shared_from_this_or_null());
    const bool prefixed = !bridgePrefix().isNull();
    const QString full = getFullExtension();
    if (checkOK(full)) {
        result.push_back(SearchMatch{sp2(name, full), full, self, true, prefixed});
    }
    for (int i = 0; i < PhoneCount; ++i) {
        const QString number = getPrefixedAnyNumber(m_phones[i]);
        if (!checkOK(number))
            continue;
        const QString shown = i == Mobile ? sp2(name, number)
                                          : QStringLiteral("%1 %2 (%3)").arg(name, number, tr(kPhoneKeys[i]));
        result.push_back(SearchMatch{shown, number, self, false, prefixed});
    }
}

bool ContactPhonebookItem::isThisContactById(int32_t id, const NSBridge* bridge) const {
    const BridgePtr br = this->bridge();
    if (id <= 0)
        return false;
    const QString mine = br ? br->m_vex : QString();
    const QString theirs = bridge ? bridge->m_vex : QString();
    return eq(mine, theirs) && contactid == id;
}

bool ContactPhonebookItem::iSameExtensionContact(const ContactPhonebookItem& other) const {
    const BridgePtr br = bridge();
    if (contactid < 0 || other.contactid < 0 || kelvoid < 0)
        return false;
    if (contactid != other.contactid || kelvoid != other.kelvoid)
        return false;
    const QString a = br ? br->m_vex : QString();
    const BridgePtr otherBr = other.bridge();
    const QString b = otherBr ? otherBr->m_vex : QString();
    return eq(a, b) && eq(m_extension, other.m_extension);
}

int32_t ContactPhonebookItem::getPhonesCount(const QString& me) const {
    int32_t n = (valid(m_extension) && !eq(m_extension, me)) ? 1 : 0;
    for (const QString& p : m_phones) {
        if (valid(p))
            ++n;
    }
    return n;
}

void ContactPhonebookItem::fillPhones(std::vector<SelectablePhone>& result, const QString& me) const {
    result.clear();
    if (tools::stringIsValid(m_extension, true) && !eq(m_extension, me)) {
        SelectablePhone s;
        s.m_number = s.m_display = getFullExtension();
        s.m_name = tr(".extension");
        result.push_back(s);
    }
    for (int i = 0; i < PhoneCount; ++i) {
        if (!tools::stringIsValid(m_phones[i], true))
            continue;
        SelectablePhone s;
        s.m_number = s.m_display = m_phones[i];
        s.m_name = tr(kPhoneKeys[i]);
        result.push_back(s);
    }
    if (!result.empty())
        result.front().m_bSelected = true;
}
