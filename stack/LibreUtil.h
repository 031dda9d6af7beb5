// Conversions between libre's types and the stack's own (stack sources only).
#pragma once

#include <memory>
#include <string>

#include "stack/LibreIncludes.h"
#include "stack/SipTypes.h"

namespace qp::stack {

std::string plToString(const struct pl& p);

// Splits "\"Name\" <sip:u@d>", "Name <sip:u@d>" or "sip:u@d" into display name (unquoted) and URI.
void splitIdentity(const std::string& id, std::string* name, std::string* uri);
NetAddr netAddrFromSa(const struct sa& s);
// 0 or an errno value.
int saFromNetAddr(const NetAddr& a, struct sa* out);
TransportType transportFromLibre(enum sip_transp tp, bool ipv6);
enum sip_transp transportToLibre(TransportType t);
// A configured registrar or proxy: the URI of a name-addr ("<sips:pbx;transport=tls>", with or without a
// display name), else the text itself, trimmed.
std::string addrSpecOf(const std::string& uri);
// The next hop libre can route to for a URI: libre sends only towards sip: URIs, so sips:host[:port]
// becomes sip:host[:port];transport=tls (TLS all the same). Other URIs are returned as they are.
std::string routableUri(const std::string& uri);
bool isSipsUri(const std::string& uri);
// An owning copy of a libre message (headers in order, body, parsed fields).
std::shared_ptr<SipMessage> copyMessage(const struct sip_msg* msg);

// libre's mem_deref for a typed pointer that is then cleared.
template <class T>
void derefAndClear(T*& p) {
    if (p) {
        mem_deref(p);
        p = nullptr;
    }
}

}  // namespace qp::stack
