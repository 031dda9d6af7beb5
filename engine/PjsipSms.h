// A text message carried in a call's dialog (SIP MESSAGE): its bytes, its content type and a
// process-wide id. Filled by its creator before it is handed on, only read afterwards; not locked.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "engine/ISMS.h"

class PjsipSms : public ISMS {
public:
    PjsipSms();
    bool MTRefIsValid() override { return true; }

    // The type texts are not copied: they must outlive the message (static strings in this system).
    void setContent(const void* data, size_t length, const char* mimeType, const char* mimeSubType) override;
    void setSubject(const char*) override {}
    const void* getContent(size_t& length) override;
    const char* getMimeType() override { return mimeType; }
    const char* getMimeSubType() override { return mimeSubType; }
    const char* getParty() override { return ""; }
    const char* getSubject() override { return ""; }
    bool isIncoming() override { return true; }
    bool isFailed() override { return false; }
    int32_t getId() const override { return static_cast<int32_t>(id & 0xffffffffu); }

private:
    std::string content;
    const char* mimeType = "";
    const char* mimeSubType = "";
    uint64_t id;
    static std::atomic<uint64_t> m_sCounter;
};

// The chat-control content type and its bodies.
namespace chatcontrol {
inline constexpr const char* kType = "x-chat";
inline constexpr const char* kSubType = "control";
inline constexpr const char* kSupportRequest = "chat support request";
inline constexpr const char* kAllowed = "chat allowed";
inline constexpr const char* kSupported = "chat supported";

// The longest client ID taken from a "chat supported" body.
inline constexpr size_t kMaxClientId = 128;

// What a MESSAGE received in a call is to the call: a text for the user, the far end's chat support (with the
// client ID its body names, if any: the rest of the "ClientID: " line up to a CR or LF, cut to kMaxClientId
// bytes), or nothing.
struct Pager {
    enum class Kind { Ignored, Text, ChatSupported };
    Kind kind = Kind::Ignored;
    std::string clientId;
};
Pager readPager(std::string_view mimeType, std::string_view body);
}  // namespace chatcontrol
