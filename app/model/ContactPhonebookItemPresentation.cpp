// Images, chat status and type name of a contact record.
#include "app/model/ContactPhonebookItemImpl.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceItem.h"

using namespace contact_detail;

ImageRef ContactPhonebookItem::getImage() const {
    if (contactid == kContactSysExtension)
        return ImageRef::ofRole(ModelImage::ContactExtension);
    if (!image().isNull())
        return ImageRef::ofPhoto(image());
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
    if (!image().isNull())
        return ImageRef::ofPhoto(image());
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
