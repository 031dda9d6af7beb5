#include "stack/LibreUtil.h"

#include <strings.h>

namespace qp::stack {

void splitIdentity(const std::string& id, std::string* name, std::string* uri) {
    auto lt = id.find('<');
    auto gt = id.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) {
        name->clear();
        *uri = id;
        return;
    }
    *uri = id.substr(lt + 1, gt - lt - 1);
    std::string n = id.substr(0, lt);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) {
        n.pop_back();
    }
    size_t b = 0;
    while (b < n.size() && (n[b] == ' ' || n[b] == '\t')) {
        ++b;
    }
    n = n.substr(b);
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"') {
        std::string un;
        for (size_t i = 1; i + 1 < n.size(); ++i) {
            if (n[i] == '\\' && i + 2 < n.size()) {
                ++i;
            }
            un += n[i];
        }
        n = un;
    }
    *name = n;
}

std::string plToString(const struct pl& p) {
    return (p.p && p.l) ? std::string(p.p, p.l) : std::string();
}

NetAddr netAddrFromSa(const struct sa& s) {
    NetAddr a;
    if (!sa_isset(&s, SA_ADDR)) {
        return a;
    }
    char buf[64] = {};
    if (sa_ntop(&s, buf, sizeof buf) == 0) {
        a.host = buf;
    }
    a.port = sa_port(&s);
    return a;
}

int saFromNetAddr(const NetAddr& a, struct sa* out) {
    return sa_set_str(out, a.host.c_str(), a.port);
}

TransportType transportFromLibre(enum sip_transp tp, bool ipv6) {
    switch (tp) {
        case SIP_TRANSP_TCP:
            return withFamily(TransportType::Tcp, ipv6);
        case SIP_TRANSP_TLS:
            return withFamily(TransportType::Tls, ipv6);
        default:
            return withFamily(TransportType::Udp, ipv6);
    }
}

enum sip_transp transportToLibre(TransportType t) {
    switch (baseType(t)) {
        case TransportType::Udp:
            return SIP_TRANSP_UDP;
        case TransportType::Tls:
            return SIP_TRANSP_TLS;
        default:
            return SIP_TRANSP_TCP;
    }
}

std::shared_ptr<SipMessage> copyMessage(const struct sip_msg* m) {
    auto out = std::make_shared<SipMessage>();
    if (!m) {
        return out;
    }
    out->isRequest = m->req;
    out->method = m->req ? plToString(m->met) : plToString(m->cseq.met);
    if (m->req) {
        out->requestUri = plToString(m->ruri);
    } else {
        out->statusCode = m->scode;
        out->reason = plToString(m->reason);
    }
    for (struct le* le = m->hdrl.head; le; le = le->next) {
        const auto* h = static_cast<const struct sip_hdr*>(le->data);
        out->headers.push_back({plToString(h->name), plToString(h->val)});
    }
    if (m->mb && mbuf_get_left(m->mb) > 0) {
        out->body.assign(reinterpret_cast<const char*>(mbuf_buf(m->mb)), mbuf_get_left(m->mb));
    }
    out->callId = plToString(m->callid);
    out->cseq = m->cseq.num;
    out->fromUri = plToString(m->from.auri);
    out->fromTag = plToString(m->from.tag);
    out->toUri = plToString(m->to.auri);
    out->toTag = plToString(m->to.tag);
    if (pl_isset(&m->ctyp.type)) {
        out->contentType = plToString(m->ctyp.type) + "/" + plToString(m->ctyp.subtype);
    }
    if (const struct sip_hdr* ev = sip_msg_hdr(m, SIP_HDR_EVENT)) {
        struct sipevent_event se {};
        if (sipevent_event_decode(&se, &ev->val) == 0) {
            out->event = plToString(se.event);
        }
    }
    out->source = netAddrFromSa(m->src);
    out->transport = transportFromLibre(m->tp, sa_af(&m->src) == AF_INET6);
    return out;
}

std::string addrSpecOf(const std::string& uri) {
    const size_t lt = uri.find('<');
    if (lt != std::string::npos) {
        const size_t gt = uri.find('>', lt);
        return uri.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
    }
    const size_t b = uri.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    return uri.substr(b, uri.find_last_not_of(" \t") - b + 1);
}

void routeSipsDialogOverTls(struct sip_dialog* dlg) {
    // The route is libre's own storage; only its scheme length and its parameters are changed. The scheme
    // keeps its place in the dialog's text, so libre still knows the route for the remote target and
    // replaces it on a target refresh (after which this is called again). The parameters point to static
    // text: they outlive the dialog whatever happens to it.
    static const char kTls[] = ";transport=tls";
    auto* route = const_cast<struct uri*>(sip_dialog_route(dlg));
    if (route == nullptr || pl_strcasecmp(&route->scheme, "sips") != 0) {
        return;
    }
    route->scheme.l = 3;  // "sip"
    route->params.p = kTls;
    route->params.l = sizeof kTls - 1;
}

bool isSipsUri(const std::string& uri) {
    return strncasecmp(uri.c_str(), "sips:", 5) == 0;
}

std::string routableUri(const std::string& uri) {
    if (!isSipsUri(uri)) {
        return uri;
    }
    struct uri u {};
    struct pl pl;
    pl_set_str(&pl, uri.c_str());
    if (uri_decode(&u, &pl) != 0 || !pl_isset(&u.host)) {
        return uri;  // refused later with the rest of the request
    }
    std::string host = plToString(u.host);
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return "sip:" + host + (u.port ? ":" + std::to_string(u.port) : std::string()) + ";transport=tls";
}

}  // namespace qp::stack
