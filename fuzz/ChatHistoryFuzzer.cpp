// The PBX's chat messages as the application reads them: a batch grouped into the conversation list's
// conversations (NSChatHistory::group: keys, previews, participants, the outside party's Base64 name), and
// routed by the session to the chat windows (QKSession::onGotChatMessages: partners, names, texts). The first
// byte picks the routing's flags, the next two how many times the batch's messages are repeated (each copy
// from another sender, up to an 8 MiB batch of 10,000 messages), the rest is the batch's protobuf encoding.
//
// Each conversation has a key of its own, no more participants than its key has parts, and a preview of one
// line of at most 131 characters; a window is handed texts no longer than a record's.
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/NSChatHistory.h"
#include "app/chat/NSChatInfo.h"
#include "app/core/CoreLog.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKViews.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/RecordText.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/SchemaLog.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

using namespace Kelvo::Notifications;

namespace {

constexpr size_t kLargestBatch = size_t(8) << 20;
constexpr int kMostMessages = 10'000;

class Window : public QKChatWindow {
public:
    void setM_bSetup(bool) override {}
    void onQKGotChatMessage(const ChatHeader& h, bool, int loopMode) override {
        if (h.message.size() > recordtext::kChat || h.name.size() > recordtext::kField || loopMode < 0 ||
            loopMode > 3) {
            fuzz::fail("a window handed a text of %lld and a name of %lld characters",
                       static_cast<long long>(h.message.size()), static_cast<long long>(h.name.size()));
        }
    }
};

// Numbers beginning with 2 are known contacts; every partner list gets a window once it is opened.
class Manager : public QKChatManager {
public:
    QKChatWindow* getWindowForExtension(const QStringList& partners, const QString&) override {
        return partners.size() == 1 && partners.first().startsWith(u'3') ? &window : nullptr;
    }
    QKChatWindow* openChatWindow(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts,
                                 const QString&) override {
        return contacts.empty() ? nullptr : &window;
    }
    bool canShowIncomingChatWindow() const override { return true; }
    bool openChatWindowsPreference() const override { return open; }
    void incomingChat() override {}
    void setChatHistory(const ResponseMyMessages&, bool) override {}
    std::shared_ptr<ContactPhonebookItem> lookupBridgeFormattedNumber(const QString& key) override {
        return key.startsWith(u'2') ? known : nullptr;
    }
    void onDeleteChatComplete(const QString&) override {}
    bool chatsTabExists() const override { return false; }

    bool open = true;
    Window window;
    std::shared_ptr<ContactPhonebookItem> known = std::make_shared<ContactPhonebookItem>();
};

QKSession* g_session = nullptr;
Manager* g_manager = nullptr;

void repeat(ResponseMyMessages& batch, unsigned times) {
    const int n = batch.messages_size();
    if (n == 0) {
        return;
    }
    const size_t bytes = batch.ByteSizeLong() + size_t(n) * 8;
    for (unsigned t = 1; t < times && bytes * (t + 1) <= kLargestBatch && n * int(t + 1) <= kMostMessages;
         ++t) {
        for (int i = 0; i < n; ++i) {
            ChatMessage* copy = batch.add_messages();
            *copy = batch.messages(i);
            copy->set_sendernumber(copy->sendernumber() + std::to_string(t));
        }
    }
}

void checkGrouping(const ResponseMyMessages& batch) {
    const ChatGroupingSnapshot snapshot{
        QStringLiteral("100"), true, {QStringLiteral("105"), QStringLiteral("105@9")}};
    const std::vector<ChatInfoPtr> chats = NSChatHistory::group(batch, snapshot);
    if (chats.size() > size_t(batch.messages_size())) {
        fuzz::fail("%zu conversations from %d messages", chats.size(), batch.messages_size());
    }
    QSet<QString> keys;
    for (const ChatInfoPtr& c : chats) {
        if (keys.contains(c->m_partystring)) {
            fuzz::fail("two conversations of one key");
        }
        keys.insert(c->m_partystring);
        if (c->m_pbitems.size() > size_t(c->m_partystring.count(u':') + 1)) {
            fuzz::fail("%zu participants from a key of %lld parts", c->m_pbitems.size(),
                       static_cast<long long>(c->m_partystring.count(u':') + 1));
        }
        if (c->m_message.size() > 131) {
            fuzz::fail("a preview of %lld characters", static_cast<long long>(c->m_message.size()));
        }
        for (const char16_t lineBreak : {u'\n', u'\r', u'\v', u'\f', u'\u0085', u'\u2028', u'\u2029'}) {
            if (c->m_message.contains(QChar(lineBreak))) {
                fuzz::fail("a preview of more than one line (U+%04X)", unsigned(lineBreak));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    corelog::setSink([](const QString&) {});
    schema::setLogSink([](schema::LogLevel, std::string_view) {});
    g_manager = new Manager;
    QKViewSlots::instance().chat = g_manager;
    g_session = new QKSession;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [flags, times, bytes] = fuzz::repeatedMessage(data, size);
    ResponseMyMessages batch;
    if (!batch.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
        return 0;
    }
    repeat(batch, times);
    checkGrouping(batch);
    g_manager->open = !(flags & 4);
    g_session->onGotChatMessages(batch, flags & 1, flags & 2);
    return 0;
}
