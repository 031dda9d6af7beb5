// One person or number the application knows: an extension (local or bridged), a phonebook entry, a system
// extension, a device contact or a chat-only party. Fields, kinds, images, capabilities and actions; names,
// number forms and number matching.
//
// The number-bearing fields (extension and the eight phones) are reached through accessors: the contacts
// store indexes them and is told of every change through a process-wide generation counter.
#pragma once

#include "app/model/ModelServices.h"
#include "app/model/ModelViews.h"
#include "app/model/SearchMatch.h"

#include <QHash>
#include <QImage>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class SelectablePhone;
struct PickMenuItem;

// The meaning of contactid.
enum ContactIdKind : int32_t {
    kContactUnset = -1,
    kContactCompany = -2,
    kContactPersonal = -3,
    kContactDevice = -4,
    kContactSysExtension = -5,
    kContactChatOnly = -6,
};

// Outcome of a number match; the record's strMatchSource / strMatchNumber take these values.
struct ContactMatch {
    bool matched = false;
    QString source;  // translated label of the phone that matched; null for an extension match
    QString number;  // the full number of the match
};

// The subset of the API's Contact message the record reads (present fields only).
struct QKContactFields {
    std::optional<QString> FirstName, LastName, Number, ExtensionNumber, Company;
    std::array<std::optional<QString>, 10> AddressNumberOrData;
    std::optional<bool> IsEditable;
    std::optional<QString> CrmContactData;
};

class ContactPhonebookItem : public std::enable_shared_from_this<ContactPhonebookItem> {
public:
    // Order of the eight phones wherever numbers are listed, matched or offered.
    enum Phone { Mobile, Mobile2, Home, Home2, Business, Business2, Other, Pager, PhoneCount };
    static const char* phoneLabelKey(int phone);

    ContactPhonebookItem() = default;
    ContactPhonebookItem(const ContactPhonebookItem&) = default;
    ContactPhonebookItem& operator=(const ContactPhonebookItem&) = default;

    static ContactPtr create() { return std::make_shared<ContactPhonebookItem>(); }
    ContactPtr copy() const;  // a new record filled by clone:

    // ---- Fields ----
    // A store holds a hundred thousand records: the fields a phonebook entry mostly leaves empty live in
    // two implicitly shared blocks that a record makes only when one of their fields is set, and copies
    // share until written. The extension block holds what an extension's record carries (the extension,
    // its e-mail, bridge and presence texts, the company, the match details of a resolved copy); the rare
    // block the phones after the first, faxes, the second e-mail and the photo, which few records have.
    bool bIsCompanyExtension = false;
    bool bExtensionDeleted = false;
    bool opt_bEditable = false;
    bool opt_bCRM = false;
    int32_t contactid = kContactUnset;
    int32_t kelvoid = -1;
    int32_t chatStatus = -1;
    QString firstname;
    QString lastname;
    QString group;

    const QString& company() const { return extra().company; }
    void setCompany(const QString& v) { setField(m_extra, &Extra::company, v); }
    const QString& def_email() const { return extra().def_email; }
    void setDef_email(const QString& v) { setField(m_extra, &Extra::def_email, v); }
    const QString& opt_email() const { return rare().opt_email; }
    void setOpt_email(const QString& v) { setField(m_rare, &Rare::opt_email, v); }
    const QString& opt_businessfax() const { return rare().opt_businessfax; }
    void setOpt_businessfax(const QString& v) { setField(m_rare, &Rare::opt_businessfax, v); }
    const QString& opt_homefax() const { return rare().opt_homefax; }
    void setOpt_homefax(const QString& v) { setField(m_rare, &Rare::opt_homefax, v); }
    const QString& fwstatus2() const { return extra().fwstatus2; }
    void setFwstatus2(const QString& v) { setField(m_extra, &Extra::fwstatus2, v); }
    const QString& availability() const { return extra().availability; }
    void setAvailability(const QString& v) { setField(m_extra, &Extra::availability, v); }
    const QString& strMatchSource() const { return extra().strMatchSource; }
    void setStrMatchSource(const QString& v) { setField(m_extra, &Extra::strMatchSource, v); }
    const QString& strMatchNumber() const { return extra().strMatchNumber; }
    void setStrMatchNumber(const QString& v) { setField(m_extra, &Extra::strMatchNumber, v); }
    const QImage& image() const { return rare().image; }
    void setImage(const QImage& v);

    const QString& extension() const { return extra().extension; }
    void setExtension(const QString& v);
    const QString& phone(int which) const {
        return which == Mobile ? m_mobile : rare().phones[size_t(which)];
    }
    void setPhone(int which, const QString& v);
    const QString& def_mobile() const { return m_mobile; }
    void setDef_mobile(const QString& v) { setPhone(Mobile, v); }
    const QString& opt_mobile2() const { return phone(Mobile2); }
    void setOpt_mobile2(const QString& v) { setPhone(Mobile2, v); }
    const QString& opt_home() const { return phone(Home); }
    void setOpt_home(const QString& v) { setPhone(Home, v); }
    const QString& opt_home2() const { return phone(Home2); }
    void setOpt_home2(const QString& v) { setPhone(Home2, v); }
    const QString& opt_business() const { return phone(Business); }
    void setOpt_business(const QString& v) { setPhone(Business, v); }
    const QString& opt_business2() const { return phone(Business2); }
    void setOpt_business2(const QString& v) { setPhone(Business2, v); }
    const QString& opt_other() const { return phone(Other); }
    void setOpt_other(const QString& v) { setPhone(Other, v); }
    const QString& opt_pager() const { return phone(Pager); }
    void setOpt_pager(const QString& v) { setPhone(Pager, v); }
    BridgePtr bridge() const { return extra().bridge.lock(); }
    void setBridge(const BridgePtr& b);

    // Bumped by every change of an indexed field of a stored record (and of a bridge prefix).
    static uint64_t numbersGeneration();
    static void bumpNumbersGeneration();

    // ---- Construction and filling ----
    void clone(const ContactPhonebookItem* other);
    void updateFromQKContact(const QKContactFields& c);
    void notifyChanges();

    // ---- Images and presentation ----
    ImageRef getImage() const;
    ImageRef getImageForSearchList(bool withPresence) const;
    bool isChatBlocked() const;
    ImageRef getChatStatusImage() const;
    int32_t getChatHistoryStatusCode() const;
    static ImageRef getChatHistoryStatusImageFromCode(int32_t code);
    ImageRef getChatHistoryStatusImage() const;
    QString getChatStatusText() const;
    QString getContactTypeName() const;

    // ---- Capabilities ----
    bool isMe() const;
    bool isBasicCallEnabled() const;
    bool isEnabledForCallExtension() const;
    bool isEnabledForCallMobile() const;
    bool isEnabledForLeaveVoicemail() const;
    bool isEnabledForConference() const;
    bool isEnabledForIntercom() const;
    bool isEnabledForEdit() const;
    bool isEnabledForChat() const;
    bool isChatValid() const;
    bool isEnabledForMail() const;

    // The phone submenu: one entry per valid phone; empty when the submenu is to be removed.
    std::vector<PickMenuItem> menuPatchForCallMobile() const;

    // ---- Actions ----
    bool doCallExtension();
    bool doLeaveVoicemail();
    bool doCallIntercom();
    bool doConference();
    bool doChat();
    bool doEdit();
    void doEdit2();
    bool doMail();
    void doMail2();
    AlertSpec doDeleteFromPhonebook() const;
    void alertDidEnd(const AlertSpec& alert, long returnCode);

    // ---- Names ----
    QString getDisplayName3(bool bridged, bool forDisplay, bool forPresence, bool forContacts) const;
    QString getDisplayName2(bool bridged, bool forDisplay) const;
    QString getDisplayName() const;
    QString getDisplayNameBridged() const;
    QString getDisplayNameForDisplay() const;
    QString getDisplayNameForContacts() const;
    QString getDisplayNameForPresence() const;
    QString getSortFirstLast() const;
    QString getSortLastFirst() const;
    QString getChatFormattedName() const;
    QString getDisplayNumber() const;
    QString getBridgeDisplayName() const;
    QString getBridgeDisplayGroups() const;

    // ---- Number forms ----
    QString getFullExtension() const;
    QString getBridgedExtension() const;
    QString getPrefixedAnyNumber(const QString& number) const;
    QString getChatFormattedExtension() const;
    QString getChatExtension() const;
    int32_t getIntExtension() const;
    QString getMobile() const;
    QString getFullMobile() const;
    QString getFullFirstMobile() const;
    QString getMobileOrMail() const;
    QString getEmail() const;
    QString bridgePrefix() const;  // the bridge's m_prefix, null without a bridge

    // ---- Matching (the const forms leave the record untouched) ----
    ContactMatch matchExact(const QString& number) const;
    ContactMatch matchByGuess(const QString& number) const;
    bool isThisContactExact(const QString& number);
    bool isThisContactByGuess(const QString& number);
    bool checkGuess(const QString& number, const QString& personPhone);
    bool isThisContactForSearch(const QString& text) const;
    void lookupGetSearchMatches(std::vector<SearchMatch>& result, const QString& text) const;
    bool isThisContactById(int32_t id, const NSBridge* bridge) const;
    bool iSameExtensionContact(const ContactPhonebookItem& other) const;
    int32_t getPhonesCount(const QString& me) const;
    void fillPhones(std::vector<SelectablePhone>& result, const QString& me) const;

    // The contacts store marks the records it holds: changes to their numbers invalidate its index.
    bool isInStore() const { return m_storeMark.count.load(std::memory_order_relaxed) > 0; }
    void markStored(bool stored) { m_storeMark.count.fetch_add(stored ? 1 : -1, std::memory_order_relaxed); }

private:
    struct Rare : QSharedData {
        std::array<QString, PhoneCount> phones;  // Mobile stays in the record
        QString opt_email, opt_businessfax, opt_homefax;
        QImage image;
    };
    struct Extra : QSharedData {
        QString extension, company, def_email, fwstatus2, availability, strMatchSource, strMatchNumber;
        // Bridges are owned by the bridges map, whose presence items hold contacts: a weak reference here
        // keeps that from becoming a cycle.
        std::weak_ptr<NSBridge> bridge;
    };
    const Rare& rare() const {
        static const Rare none;
        return m_rare ? *m_rare.constData() : none;
    }
    const Extra& extra() const {
        static const Extra none;
        return m_extra ? *m_extra.constData() : none;
    }
    // Sets a field of a block. A null value on a record without the block leaves it without one, and the
    // value the field already holds leaves a block shared with copies undetached.
    template <typename Block>
    static void setField(QSharedDataPointer<Block>& block, QString Block::*field, const QString& v) {
        if (!block) {
            if (v.isNull())
                return;
        } else {
            const QString& now = block.constData()->*field;
            if (now.isNull() == v.isNull() && now == v)
                return;
        }
        writable(block).*field = v;
    }
    template <typename Block>
    static Block& writable(QSharedDataPointer<Block>& block) {
        if (!block)
            block = new Block;
        return *block;  // detached when shared with a copy
    }
    Rare& writableRare() { return writable(m_rare); }

    struct StoreMark {
        std::atomic<int> count{0};
        StoreMark() = default;
        StoreMark(const StoreMark&) {}
        StoreMark& operator=(const StoreMark&) { return *this; }
    };

    std::shared_ptr<const ContactPhonebookItem> shared_from_this_or_null() const {
        return weak_from_this().lock();
    }
    void numbersChanged() const;
    bool guessTest(const QString& number, const QString& stored, QString* matchNumber) const;
    void dialNumber(const QString& number);
    // Runs `step` on this record after `ms`, unless the record is gone by then.
    void laterIfAlive(int ms, void (ContactPhonebookItem::*step)());
    // The PBX's feature code (voicemail, intercom) before the extension: local extensions only, logged in,
    // with the code set.
    bool dialWithCode(QString (ModelServices::*dialCode)() const);

    QString m_mobile;
    QSharedDataPointer<Extra> m_extra;  // null until one of its fields is set
    QSharedDataPointer<Rare> m_rare;    // null until a rare field is set
    StoreMark m_storeMark;
};
