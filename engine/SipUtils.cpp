/*
 * Pulls caller numbers and display names out of SIP party text, picks the transport suffix for a
 * line's URIs, and turns a Refer-To value into a call target. The functions share no state: each
 * works on its arguments alone, and the two party parsers also log their input. The party parsers
 * are lenient and answer with a placeholder or an empty string when the text does not fit. The
 * Refer-To parser is strict and refuses the whole value instead, unescaping the one header it
 * keeps and then checking it for control characters.
 */
#include "engine/SipUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "engine/EngineLog.h"

namespace {
const char kUtilsSender[] = "PjsipUtils";
const char kUnknown[] = "Unknown";
}  // namespace

bool HasControlCharacter(const std::string& text) {
    // Taking the byte as unsigned keeps UTF-8 bytes of 0x80 and above from turning negative and
    // counting as below 0x20.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string MakeString(std::string_view counted) {
    // Copies the characters, so the result does not depend on the view's buffer.
    return std::string(counted);
}

std::string_view MakePjString(const std::string& text) {
    return std::string_view(text);
}

std::string ParseNumberFromRemoteContact(const std::string& party) {
    VceLog(1, kUtilsSender, "parsing number from '%s'", party.c_str());
    // Anything shorter than "sip:" itself cannot hold a URI.
    if (party.size() < 4) {
        return kUnknown;
    }
    size_t start;
    // This search does not stop at a "sips:" URI, where an 's' stands in place of the colon, so
    // that scheme needs the second search below.
    size_t pos = party.find("sip:");
    if (pos != std::string::npos) {
        start = pos + 4;
    } else {
        pos = party.find("sips:");
        if (pos == std::string::npos) {
            return kUnknown;
        }
        start = pos + 5;
    }
    if (start >= party.size()) {
        return kUnknown;
    }
    // The at sign must belong to this URI, not to a parameter after its closing bracket.
    const size_t at = party.find('@', start);
    const size_t close = party.find('>', start);
    if (at == std::string::npos || (close != std::string::npos && close < at)) {
        return kUnknown;
    }
    // For "<sip:100@host>", start is 5 and the at sign is at 8, which gives "100".
    return party.substr(start, at - start);
}

std::string ParseNameFromRemoteInfo(const std::string& party) {
    VceLog(1, kUtilsSender, "parsing name from '%s'", party.c_str());
    if (party.empty() || party[0] != '"') {
        return std::string();
    }
    const size_t lt = party.find('<');
    // A bracket at index 1 or 2 leaves no room for a name between two quotes, as in "" directly
    // before the bracket.
    if (lt == std::string::npos || lt <= 2) {
        return std::string();
    }
    // The name ends at the last quote before the bracket, whether or not a space follows it.
    const size_t closing = party.rfind('"', lt);
    // Index 0 is the opening quote, so finding only that one means the name is never closed. Past
    // this check closing is at least 1, and closing - 1 below cannot wrap.
    if (closing == std::string::npos || closing == 0) {
        return std::string();
    }
    std::string name;
    name.reserve(closing - 1);
    for (size_t i = 1; i < closing; ++i) {
        // A backslash is dropped and the character after it kept, so A\"B becomes A"B. A backslash
        // directly before the closing quote has nothing to escape and stays in the name.
        if (party[i] == '\\' && i + 1 < closing) {
            ++i;  // quoted-pair
        }
        name += party[i];
    }
    return name;
}

bool IsConfigurationUsingTunnel(const LineCfg& cfg) {
    return !cfg.tunnelServer.empty() && cfg.tunnelPort != 0;
}

std::string GetProtocolUriParam(const LineCfg& cfg) {
    // The tunnel is tested first because it overrides the configured transport: a TLS line with a
    // tunnel still gets TCP.
    if (IsConfigurationUsingTunnel(cfg)) {
        return ";transport=tcp";
    }
    switch (cfg.sipTransport) {
        case kSipTransportTcp:
            return ";transport=tcp";
        case kSipTransportTls:
            return ";transport=tls";
        default:
            return std::string();
    }
}

namespace {

bool controlOrSpace(unsigned char c) {
    return c <= 0x20 || c == 0x7f;
}

// Gives 0 to 15 for a hex digit of either case, and -1 for any other character so that the caller
// can tell it from a zero.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX escapes undone; false on a broken escape.
bool unescapeUri(const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with i at 0 and size 3, while "%4"
        // fails.
        if (i + 2 >= in.size()) {
            return false;
        }
        const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        *out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
    }
    return true;
}

}  // namespace

bool ParseReferTo(const std::string& referTo, ReferTarget* out) {
    std::string uri;
    const size_t open = referTo.find('<');
    if (open != std::string::npos) {
        const size_t close = referTo.find('>', open);
        if (close == std::string::npos) {
            return false;
        }
        uri = referTo.substr(open + 1, close - open - 1);
    } else {
        // A bare URI cannot carry parameters of its own: what follows ';' belongs to the header.
        const size_t b = referTo.find_first_not_of(" \t");
        if (b == std::string::npos) {
            return false;
        }
        // For " sip:bob@h;x=1", b is 1 and the semicolon is at 10, so nine characters are taken:
        // "sip:bob@h". With no delimiter the count is huge and substr stops at the end of the
        // text.
        uri = referTo.substr(b, referTo.find_first_of(" \t;", b) - b);
    }
    for (unsigned char c : uri) {
        if (controlOrSpace(c) || c == '"' || c == '<' || c == '>') {
            return false;
        }
    }
    const size_t colon = uri.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string scheme = uri.substr(0, colon);
    // Lowercased so that "SIP:" and "sip:" compare equal below.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t q = uri.find('?');
    const std::string base = uri.substr(0, q);
    // The result is gathered in a local, so *out stays untouched whenever false is returned.
    ReferTarget t;
    if (q != std::string::npos) {
        std::stringstream hs(uri.substr(q + 1));
        std::string h;
        while (std::getline(hs, h, '&')) {
            const size_t eq = h.find('=');
            std::string name = h.substr(0, eq);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (name != "replaces") {
                continue;  // never copied into our INVITE
            }
            if (eq == std::string::npos || !unescapeUri(h.substr(eq + 1), &t.replaces) ||
                t.replaces.empty()) {
                return false;
            }
            // The earlier character check saw only the escaped form, in which a line break is the
            // harmless-looking "%0D%0A"; it becomes visible only now.
            if (HasControlCharacter(t.replaces)) {
                return false;
            }
        }
    }
    if (scheme == "tel") {
        // A dial string: the number without its parameters and visual separators.
        const std::string number = base.substr(colon + 1, base.find(';') - colon - 1);
        for (char c : number) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '*' || c == '#') {
                t.destination += c;
            } else if (!std::strchr("-.()", c)) {
                return false;
            }
        }
        if (t.destination.empty()) {
            return false;
        }
    } else if (scheme == "sip" || scheme == "sips") {
        const std::string rest = base.substr(colon + 1);
        const size_t at = rest.find('@');
        const std::string host = rest.substr(at == std::string::npos ? 0 : at + 1);
        // A host must follow the user part, so "sip:bob@" and "sip:bob@:5060" are both refused.
        if (host.empty() || host.front() == ';' || host.front() == ':') {
            return false;
        }
        // Only the scheme is normalized; user and host keep their case, so "SIP:Bob@H" becomes
        // "sip:Bob@H".
        t.destination = scheme + base.substr(colon);
    } else {
        return false;
    }
    *out = std::move(t);
    return true;
}
