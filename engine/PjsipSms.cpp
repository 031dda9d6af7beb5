#include "engine/PjsipSms.h"

#include <algorithm>

std::atomic<uint64_t> PjsipSms::m_sCounter{0};

PjsipSms::PjsipSms() : id(++m_sCounter) {}

void PjsipSms::setContent(const void* data, size_t length, const char* type, const char* subType) {
    content.assign(static_cast<const char*>(data), data ? length : 0);
    mimeType = type ? type : "";
    mimeSubType = subType ? subType : "";
}

const void* PjsipSms::getContent(size_t& length) {
    length = content.size();
    return content.data();
}

namespace chatcontrol {

Pager readPager(std::string_view mimeType, std::string_view body) {
    Pager out;
    if (body.empty()) {
        return out;
    }
    if (mimeType == "text/plain") {
        out.kind = Pager::Kind::Text;
        return out;
    }
    const std::string control = std::string(kType) + "/" + kSubType;
    if (mimeType != control || body.substr(0, std::string_view(kSupported).size()) != kSupported) {
        return out;
    }
    out.kind = Pager::Kind::ChatSupported;
    constexpr std::string_view kClientId = "ClientID: ";
    for (size_t pos = 0; pos < body.size();) {
        const size_t end = std::min(body.find('\n', pos), body.size());
        const std::string_view line = body.substr(pos, end - pos);
        if (line.substr(0, kClientId.size()) == kClientId) {
            // A CR ends the line too (a CRLF body, or a lone CR).
            const std::string_view id = line.substr(kClientId.size());
            out.clientId = std::string(id.substr(0, std::min(id.find('\r'), kMaxClientId)));
            break;
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace chatcontrol
