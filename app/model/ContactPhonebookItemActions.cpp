// What a contact record allows (calls, voicemail, intercom, conference, chat, edit, mail), its phone submenu
// and the actions themselves.
#include "app/core/CoreLog.h"
#include "app/model/ContactPhonebookItemImpl.h"
#include "app/model/NSBridge.h"
#include "app/model/PickMenuItem.h"
#include "app/model/PickedNumber.h"

using namespace contact_detail;

// Works out from the record's ids, its bridge and the shared services which operations a contact
// allows, and carries those operations out. A missing bridge is treated like a local one, while
// contacts on other bridges are refused some features. The do methods repeat only part of the
// matching isEnabledFor tests, so a caller that needs the line and SIP conditions must ask first.
// Dialling ends in dialNumber, and editing and mailing finish in a delayed second step.
bool ContactPhonebookItem::isMe() const {
    const BridgePtr br = bridge();
    if (contactid < 0 || kelvoid < 0)
        return false;
    // A bridged record can be the user only on a local bridge with a null vex; the same extension,
    // say 101, elsewhere belongs to somebody else.
    if (br && !(br->m_bLocal && br->m_vex.isNull()))
        return false;
    return svc().isLoggedIn() && eq(svc().extension(), extension());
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
           svc().isAvailableLines() && valid(extension());
}

// getFullMobile takes the first valid number of any phone slot, so a contact with just a pager
// number passes as well.
bool ContactPhonebookItem::isEnabledForCallMobile() const {
    return svc().isLoggedIn() && isBasicCallEnabled() && svc().canPerformSIP() && svc().isAvailableLines() &&
           !getFullMobile().isNull();
}

// Needs no transfer in progress at all, whereas intercom below tolerates one that has an attended
// line. Contacts on non-local bridges are refused here and again in dialWithCode.
bool ContactPhonebookItem::isEnabledForLeaveVoicemail() const {
    const BridgePtr br = bridge();
    return contactid > 0 && svc().isLoggedIn() && localOrNoBridge(br) && valid(extension()) && !isMe() &&
           svc().canPerformSIP() && svc().isAvailableLines() && svc().transferMode() == 0 &&
           valid(svc().vmailDialCode());
}

bool ContactPhonebookItem::isEnabledForConference() const {
    return svc().isLoggedIn() && svc().canPerformSIP() && !isMe() && contactid > 0;
}

bool ContactPhonebookItem::isEnabledForIntercom() const {
    const BridgePtr br = bridge();
    // A value of -1 means there is no attended transfer line, so during a transfer intercom is
    // allowed only once such a line exists.
    const bool transferOk = svc().transferMode() == 0 || svc().attendedTransferLine() != -1;
    return contactid > 0 && svc().isLoggedIn() && !isMe() && svc().canPerformSIP() &&
           svc().isAvailableLines() && localOrNoBridge(br) && valid(extension()) && transferOk &&
           valid(svc().intercomDialCode());
}

bool ContactPhonebookItem::isEnabledForEdit() const {
    return svc().isLoggedIn();
}

bool ContactPhonebookItem::isEnabledForChat() const {
    return svc().hasSession() && svc().chatAllowed() && contactid > 0 && !bExtensionDeleted &&
           svc().isLoggedIn() && !isMe() && valid(extension());
}

bool ContactPhonebookItem::isChatValid() const {
    return contactid > 0 && !bExtensionDeleted && valid(extension());
}

// Tests the single address getEmail picks; the optional one is considered only when the default
// one fails valid().
bool ContactPhonebookItem::isEnabledForMail() const {
    return tools::stringIsValidEmail(getEmail());
}

// Builds one entry per valid phone slot, in Phone order, labelled like "5550100 (label)". The
// numbers go in as stored, without the bridge prefix. The list is empty when calling is not
// enabled.
std::vector<PickMenuItem> ContactPhonebookItem::menuPatchForCallMobile() const {
    std::vector<PickMenuItem> items;
    if (!isEnabledForCallMobile()) {
        return items;
    }
    auto self = std::const_pointer_cast<ContactPhonebookItem>(shared_from_this_or_null());
    for (int i = 0; i < PhoneCount; ++i) {
        if (valid(phone(i))) {
            items.push_back(
                PickMenuItem{QStringLiteral("%1 (%2)").arg(phone(i), tr(kPhoneKeys[i])), phone(i), self});
        }
    }
    return items;
}

void ContactPhonebookItem::dialNumber(const QString& number) {
    // weak_from_this().lock() gives null when no shared_ptr owns the record, where
    // shared_from_this() would throw.
    svc().dial(PickedNumber::create(number, weak_from_this().lock()));
}

bool ContactPhonebookItem::doCallExtension() {
    if (!valid(extension()))
        return false;
    dialNumber(extension());
    return true;
}

// Shared by voicemail and intercom, which differ only in the getter passed in. The code goes in
// front of the extension without a separator: code "*9" and extension "101" dial "*9101". Each
// failed check returns false before anything is dialled.
bool ContactPhonebookItem::dialWithCode(QString (ModelServices::*dialCode)() const) {
    const BridgePtr br = bridge();
    if (br && !br->m_bLocal)
        return false;
    if (!valid(extension()) || !svc().isLoggedIn())
        return false;
    const QString code = (svc().*dialCode)();
    if (!valid(code))
        return false;
    dialNumber(cat2(code, extension()));
    return true;
}

bool ContactPhonebookItem::doLeaveVoicemail() {
    return dialWithCode(&ModelServices::vmailDialCode);
}

bool ContactPhonebookItem::doCallIntercom() {
    return dialWithCode(&ModelServices::intercomDialCode);
}

bool ContactPhonebookItem::doConference() {
    svc().openPrivateConferenceWindow({weak_from_this().lock()});
    return true;
}

bool ContactPhonebookItem::doChat() {
    if (!valid(extension()))
        return false;
    svc().openChatWindow({weak_from_this().lock()}, svc().accountKey(), true);
    return true;
}

bool ContactPhonebookItem::doEdit() {
    if (!isEnabledForEdit() || !svc().isLoggedIn())
        return false;
    if (contactid == kContactCompany || contactid == kContactPersonal) {
        // The rights are requested before the editor is scheduled, but nothing here waits for the
        // answer: doEdit2 opens the editor after the delay either way.
        svc().sendGetMyRights();
    }
    laterIfAlive(500, &ContactPhonebookItem::doEdit2);
    return true;
}

void ContactPhonebookItem::doEdit2() {
    svc().openContactEditor(weak_from_this().lock());
}

bool ContactPhonebookItem::doMail() {
    if (!isEnabledForMail())
        return false;
    laterIfAlive(200, &ContactPhonebookItem::doMail2);
    return true;
}

// Reads the address again when it runs, so a change made during the delay is the one used.
void ContactPhonebookItem::doMail2() {
    svc().sendEmail(getEmail());
}

// Only describes the alert and removes nothing. The tag tells alertDidEnd which case it was: 1 is
// a question with two buttons, 0 a notice with a single one.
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
