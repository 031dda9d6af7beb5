// Groups one chat-message batch (a history answer or a push) into conversations. The grouping runs on the
// session's one serial worker (the history worker), so batches are grouped and merged in arrival order; it
// reads only its copy of the batch and a snapshot of the own extension and the blocked chats taken on the
// main thread when the batch arrives. The result is posted back to the main thread, where the conversation
// list merges it (or drops it when the list is gone).
#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <vector>

#include "app/chat/NSChatInfo.h"
#include "app/schema/SchemaFwd.h"

namespace Kelvo::Notifications {
class ResponseMyMessages;
}

struct ChatGroupingSnapshot {
    QString ownExtension;
    bool hasActiveAccount = false;
    QSet<QString> blocked;  // bridged extensions
};

class NSChatHistory {
public:
    // Copies the batch and queues its grouping; `deliver` runs on the main thread with the conversations.
    static void set(const Kelvo::Notifications::ResponseMyMessages& batch, bool bSpecific,
                    const ChatGroupingSnapshot& snapshot,
                    std::function<void(std::vector<ChatInfoPtr>, bool bSpecific)> deliver);

    // The grouping itself; safe on any thread.
    static std::vector<ChatInfoPtr> group(const Kelvo::Notifications::ResponseMyMessages& batch,
                                          const ChatGroupingSnapshot& snapshot);
    // The preview of a message text: its first line (up to the first line break of any kind), cut to 128
    // characters and "...".
    static QString preview(const QString& text);
    // The display name of an outside party's "__SIP__" address (Base64 of "…|Name").
    static QString sipPartyName(const QString& part);
};
