#include "app/chat/NSChatHistory.h"

#include <algorithm>

#include <QByteArray>
#include <QHash>
#include <memory>

#include "app/core/MainLoop.h"
#include "app/kelvo/QKDates.h"
#include "app/kelvo/QKHistoryConverter.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/RecordText.h"
#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;

namespace {

const QString kSip = QStringLiteral("__SIP__");

// Numbers and bridges of a message, cut to a record's field.
QString text(const std::string& s) {
    return recordtext::fromUtf8(s);
}

QString address(const QString& number, const QString& bridge) {
    return bridge.isEmpty() ? number : number + '@' + bridge;
}

void buildParticipants(NSChatInfo& chat, const ChatGroupingSnapshot& snap) {
    int blocked = 0;
    for (const QString& part : chat.m_partystring.split(':')) {
        if (chat.m_bGroup && !part.contains('@') && part == snap.ownExtension) {
            continue;
        }
        auto c = ContactPhonebookItem::create();
        if (part.startsWith(kSip)) {
            c->contactid = kContactChatOnly;
            c->bExtensionDeleted = false;
            c->firstname = NSChatHistory::sipPartyName(part);
        } else {
            c->bExtensionDeleted = true;
        }
        const int at = part.indexOf('@');
        if (at >= 0) {
            c->setExtension(part.left(at));
            auto bridge = std::make_shared<NSBridge>();
            bridge->m_bLocal = false;
            bridge->m_vex = part.mid(at + 1);
            c->setBridge(bridge);
            chat.m_ownBridges.push_back(bridge);
        } else {
            c->setExtension(part);
        }
        // The snapshot stands for isChatBlocked: the part is the contact's bridged extension.
        if (snap.hasActiveAccount && snap.blocked.contains(part)) {
            ++blocked;
        }
        chat.m_pbitems.push_back(c);
    }
    chat.m_bBlocked = int(chat.m_pbitems.size()) == blocked;
    if (chat.m_bNew && chat.m_bBlocked) {
        chat.m_bNew = false;
    }
}

}  // namespace

QString NSChatHistory::preview(const QString& message) {
    // The first line ends at the first of any line break a label would show, whichever comes first.
    const auto breaks = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 ||
               u == 0x2029;
    };
    const auto end = std::find_if(message.begin(), message.end(), breaks);
    QString line = message.left(end - message.begin());
    if (line.size() > 128) {
        int n = 128;
        if (line.at(n - 1).isHighSurrogate()) {
            --n;
        }
        line = line.left(n) + QStringLiteral("...");
    }
    return line;
}

QString NSChatHistory::sipPartyName(const QString& part) {
    // Characters outside the alphabet are skipped; the text ends at the first zero byte.
    QByteArray clean;
    for (QChar ch : part.mid(kSip.size())) {
        const char16_t u = ch.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
            u == '/') {
            clean.append(char(u));
        }
    }
    QByteArray decoded = QByteArray::fromBase64(clean);
    const int zero = decoded.indexOf('\0');
    if (zero >= 0) {
        decoded.truncate(zero);
    }
    const QString all = QString::fromUtf8(decoded);
    const int bar = all.indexOf('|');
    return bar < 0 ? all : all.mid(bar + 1);
}

std::vector<ChatInfoPtr> NSChatHistory::group(const ResponseMyMessages& batch,
                                              const ChatGroupingSnapshot& snap) {
    std::vector<ChatInfoPtr> result;
    std::vector<DateTime> times;  // the last message's time of each conversation, by index
    // Each conversation's index by its key (isSameChatForParties): a batch of thousands of partners is
    // grouped in one pass, not one scan of the conversations per message.
    QHash<QString, size_t> byKey;
    for (const ChatMessage& m : batch.messages()) {
        const QString sender = text(m.sendernumber());
        const QString senderBridge = text(m.senderbridgenumber());
        const bool mine = sender == snap.ownExtension && senderBridge.isEmpty();
        // A group's members, cut as the session cuts them when it routes the message to a window.
        const QString party = recordtext::fromUtf8(m.party(), recordtext::kNote);
        const bool group = !party.isEmpty();
        QString key = party;
        if (!group) {
            key = mine ? address(text(m.recipient().extnumber()), text(m.recipient().bridgenumber()))
                       : address(sender, senderBridge);
        }
        const auto known = byKey.constFind(key);
        const bool made = known == byKey.cend();
        const size_t index = made ? result.size() : *known;
        if (made) {
            auto fresh = std::make_shared<NSChatInfo>();
            fresh->m_partystring = key;
            fresh->m_bGroup = group;
            result.push_back(fresh);
            times.emplace_back();
            byKey.insert(key, index);
        }
        const ChatInfoPtr& chat = result[index];
        chat->m_message = preview(recordtext::fromUtf8(m.message(), recordtext::kChat));
        if (!mine) {
            if (m.isnew()) {
                chat->m_bNew = true;
            }
            // A sender behind a bridge is blocked under its bridged address, as the block list stores it.
            if (snap.hasActiveAccount && snap.blocked.contains(address(sender, senderBridge))) {
                chat->m_bNew = false;
            }
        }
        times[index] = m.has_time() ? m.time() : DateTime();
        if (made) {
            buildParticipants(*chat, snap);
        }
    }
    for (size_t i = 0; i < result.size(); ++i) {
        NSChatInfo& c = *result[i];
        c.m_dtLocal = kelvo::localFromUtc(times[i]);
        c.m_date = kelvo::localDateTimeText(c.m_dtLocal);
        c.m_datecompare = kelvo::datetime2int(times[i]);
    }
    return result;
}

void NSChatHistory::set(const ResponseMyMessages& batch, bool bSpecific, const ChatGroupingSnapshot& snapshot,
                        std::function<void(std::vector<ChatInfoPtr>, bool)> deliver) {
    auto copy = std::make_shared<ResponseMyMessages>(batch);
    kelvo::runOnHistoryWorker([copy, bSpecific, snapshot, deliver = std::move(deliver)] {
        auto result = std::make_shared<std::vector<ChatInfoPtr>>(group(*copy, snapshot));
        // Posts keep their order and the worker is serial: merges run in arrival order.
        MainLoop::instance().post([result, bSpecific, deliver] { deliver(std::move(*result), bSpecific); });
    });
}
