/*
 * Recognises the PBX by its nonce format and User-Agent, and builds matching nonces.
 */
#include "engine/PbxIdentity.h"

#include "engine/IGlobals.h"

namespace pbx {

bool IsPbxNonce(std::string_view nonce) {
    // The length test comes first, which keeps the index of the colon inside the text.
    return nonce.size() == kNonceLength && nonce[kNonceColonPos] == ':' &&
           nonce.substr(0, kNoncePrefix.size()) == kNoncePrefix;
}

std::string MakePbxNonce(std::string_view stamp, std::string_view tail) {
    auto fit = [](std::string_view s, size_t n) {
        std::string out(s.substr(0, n));
        out.resize(n, '0');
        return out;
    };
    // The widths follow from the header's constants, so the result always passes IsPbxNonce: 7 + 4
    // + 1 + 32 = 44.
    const size_t stampLen = kNonceColonPos - kNoncePrefix.size();
    const size_t tailLen = kNonceLength - kNonceColonPos - 1;
    return std::string(kNoncePrefix) + fit(stamp, stampLen) + ":" + fit(tail, tailLen);
}

int32_t UserAgentMajor(std::string_view ua) {
    ua = ua.substr(0, kUserAgentMaxBytes);
    // Both digits must be there before they are read. "QorPBX 18.2" gives 18, while "QorPBX 9.1"
    // gives -1 because the second character is a dot.
    if (ua.size() < kUserAgentPrefix.size() + 2 ||
        ua.substr(0, kUserAgentPrefix.size()) != kUserAgentPrefix) {
        return -1;
    }
    const char d1 = ua[kUserAgentPrefix.size()];
    const char d2 = ua[kUserAgentPrefix.size() + 1];
    if (d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9') {
        return -1;
    }
    return (d1 - '0') * 10 + (d2 - '0');
}

bool IdentifyPbx(bool nonceMark, const std::string* userAgent, IGlobals* globals, std::string* serverUA) {
    if (!nonceMark) {
        return false;
    }
    const std::string text = userAgent ? userAgent->substr(0, kUserAgentMaxBytes) : std::string();
    const int32_t major = UserAgentMajor(text);
    // On any refusal serverUA keeps its old content.
    if (major < 0 || globals == nullptr || !globals->isPbxSupported(major)) {
        return false;
    }
    if (serverUA) {
        *serverUA = text;
    }
    return true;
}

}  // namespace pbx
