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
// libre sends a dialog's requests (ACK, re-INVITE, INFO, REFER, BYE) along the dialog's route and refuses a
// sips: one (ENOSYS): that is the remote Contact when there was no Record-Route, or a sips: Record-Route.
// Makes libre read that route as sip:...;transport=tls, so the requests go to the same host and port over
// TLS (and over the TLS connection already open to it); the Request-URI and Route headers stay as the peer
// wrote them. Idempotent and cheap: call it whenever libre may have set the route anew (dialog created or
// its target refreshed) and before each request in the dialog.
void routeSipsDialogOverTls(struct sip_dialog* dlg);
// A session's dialog, its route made usable as above: for every request sent in it.
inline struct sip_dialog* routedDialog(const struct sipsess* sess) {
    struct sip_dialog* dlg = sipsess_dialog(sess);
    routeSipsDialogOverTls(dlg);
    return dlg;
}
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
