// Small SIP helpers shared by the engine's lines and calls.
#pragma once

#include <string>
#include <string_view>

#include "engine/LineCfg.h"

// The stack hands counted strings out as string views; these convert both ways. A view made by
// MakePjString is valid while its string lives and is not changed.
std::string MakeString(std::string_view counted);
std::string_view MakePjString(const std::string& text);

// The number (user part) of the first "sip:" URI, else of the first "sips:" URI, in a party text;
// "Unknown" when there is no such URI or it has no user part.
std::string ParseNumberFromRemoteContact(const std::string& party);

// The quoted display name at the start of a party text ("Name" <sip:...>); empty when the text
// does not begin with a quoted name followed by an angle-bracketed URI.
std::string ParseNameFromRemoteInfo(const std::string& party);

// A 2xx final response code.
inline bool IsSuccessCode(int code) {
    return code >= 200 && code < 300;
}

// True when the text holds a control character (below 0x20, or DEL).
bool HasControlCharacter(const std::string& text);

// True exactly when the configuration names a tunnel server and a non-zero tunnel port.
bool IsConfigurationUsingTunnel(const LineCfg& cfg);

// ";transport=tcp" for the tunnel and for TCP, ";transport=tls" for TLS, else empty.
std::string GetProtocolUriParam(const LineCfg& cfg);

// The call an incoming REFER asks for.
struct ReferTarget {
    std::string destination;  // a sip:/sips: URI without its headers, or the number of a tel: URI
    std::string replaces;     // the unescaped Replaces value of an attended transfer, else empty
};

// Reads a Refer-To value (name-addr or bare URI). Only sip:, sips: and tel: URIs are taken. Of the URI's
// headers ("?a=b&c=d") only Replaces is kept; the others are dropped, so a transferor cannot add headers to
// the INVITE we send. False when the value is not such a URI, has control characters, or carries a
// Replaces value that is empty or holds control characters once unescaped.
bool ParseReferTo(const std::string& referTo, ReferTarget* out);
