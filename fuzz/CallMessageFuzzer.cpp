// A MESSAGE received inside a call as the call reads it (chatcontrol::readPager): a text for the user, the
// far end's chat support with the client ID its body names, or nothing. The first byte picks the content type
// (text/plain, x-chat/control, another), the rest is the body.
//
// Only a text/plain body is a text and only an x-chat/control body that begins "chat supported" tells chat
// support; its client ID is a piece of one of the body's lines, at most kMaxClientId bytes, with no line end.
#include <string>
#include <string_view>

#include "engine/PjsipSms.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kTypes[] = {"text/plain", "x-chat/control", "text/html", "x-chat/other"};
    const std::string_view type = kTypes[fuzz::takeByte(data, size) % 4];
    const std::string_view body = fuzz::text(data, size);
    const chatcontrol::Pager pager = chatcontrol::readPager(type, body);
    switch (pager.kind) {
        case chatcontrol::Pager::Kind::Text:
            if (type != "text/plain" || body.empty()) {
                fuzz::fail("a text from a %zu-byte body of %s", body.size(), std::string(type).c_str());
            }
            break;
        case chatcontrol::Pager::Kind::ChatSupported:
            if (type != "x-chat/control" || body.rfind(chatcontrol::kSupported, 0) != 0) {
                fuzz::fail("chat support from a body of %s", std::string(type).c_str());
            }
            if (pager.clientId.size() > chatcontrol::kMaxClientId ||
                pager.clientId.find_first_of("\r\n") != std::string::npos ||
                (!pager.clientId.empty() &&
                 body.find("ClientID: " + pager.clientId) == std::string_view::npos)) {
                fuzz::fail("a client ID of %zu bytes that is no piece of a line", pager.clientId.size());
            }
            break;
        case chatcontrol::Pager::Kind::Ignored:
            if (type == "text/plain" && !body.empty()) {
                fuzz::fail("a text of %zu bytes ignored", body.size());
            }
            break;
    }
    return 0;
}
