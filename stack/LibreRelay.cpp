// The relay of a Tunnel slot: libre has no pluggable SIP transport, so an account bound to the slot
// sends over TCP to our listener on 127.0.0.1, and we cut that stream into whole messages with libre's
// own SIP decoder. What the far side answers is written back into the same connection.
// The relay acts as a record-routing hop: libre drops an outbound route once a dialog is set up, so each
// message from the far side names the relay in a Record-Route and the dialog's requests keep coming
// through it; the relay takes its own Route and Record-Route out again before a message leaves.
#include <cstring>

#include "stack/LibreStackImpl.h"

namespace qp::stack {

namespace {
const char* const kRelaySender = "SipRelay";
}  // namespace

struct SipRelay {
    TransportId id = kInvalidId;
    RelaySend send;
    struct tcp_sock* ts = nullptr;
    struct tcp_conn* tc = nullptr;
    struct mbuf* in = nullptr;
    std::vector<std::string> waiting;  // from the far side before libre connected
    bool established = false;
    std::string hop;  // "<sip:127.0.0.1:port;transport=tcp;lr>"

    ~SipRelay() {
        derefAndClear(tc);
        derefAndClear(ts);
        derefAndClear(in);
    }

    bool listen(uint16_t* port) {
        struct sa local {};
        sa_set_str(&local, "127.0.0.1", 0);
        int err = tcp_listen(&ts, &local, &SipRelay::onConnect, this);
        if (err == 0) {
            err = tcp_sock_local_get(ts, &local);
        }
        if (err) {
            StackLog::error(1, kRelaySender, err, "relay listener failed");
            return false;
        }
        *port = sa_port(&local);
        hop = "<sip:127.0.0.1:" + std::to_string(*port) + ";transport=tcp;lr>";
        return true;
    }

    static void onConnect(const struct sa*, void* arg) {
        auto* r = static_cast<SipRelay*>(arg);
        // libre connects again after a failure: the newest connection is the one it writes to.
        derefAndClear(r->tc);
        derefAndClear(r->in);
        r->established = false;
        int err =
            tcp_accept(&r->tc, r->ts, &SipRelay::onEstablished, &SipRelay::onReceive, &SipRelay::onClose, r);
        if (err) {
            StackLog::error(1, kRelaySender, err, "relay %d: accepting libre's connection failed", r->id);
            tcp_reject(r->ts);
        }
    }

    static void onEstablished(void* arg) {
        auto* r = static_cast<SipRelay*>(arg);
        r->established = true;
        auto waiting = std::move(r->waiting);
        r->waiting.clear();
        for (const auto& m : waiting) {
            r->write(m);
        }
    }

    static void onClose(int err, void* arg) {
        auto* r = static_cast<SipRelay*>(arg);
        StackLog::writef(4, kRelaySender, "relay %d: libre's connection closed (%d)", r->id, err);
        derefAndClear(r->tc);
        derefAndClear(r->in);
        r->established = false;
    }

    static void onReceive(struct mbuf* mb, void* arg) {
        auto* r = static_cast<SipRelay*>(arg);
        if (!r->in) {
            r->in = mbuf_alloc(8192);
            if (!r->in) {
                return;
            }
        }
        // Append behind what is still waiting for its end.
        r->in->pos = r->in->end;
        if (mbuf_write_mem(r->in, mbuf_buf(mb), mbuf_get_left(mb)) != 0) {
            return;
        }
        r->in->pos = 0;
        r->cut();
        if (r->in) {
            // Keep only the unfinished rest.
            const size_t left = mbuf_get_left(r->in);
            std::memmove(r->in->buf, mbuf_buf(r->in), left);
            r->in->pos = 0;
            r->in->end = left;
        }
    }

    void cut() {
        while (in && mbuf_get_left(in) > 0) {
            // CRLF keep-alives between messages.
            const uint8_t c = mbuf_buf(in)[0];
            if (c == '\r' || c == '\n') {
                ++in->pos;
                continue;
            }
            const size_t start = in->pos;
            struct sip_msg* msg = nullptr;
            int err = sip_msg_decode(&msg, in);
            if (err == ENODATA) {
                in->pos = start;
                return;
            }
            if (err) {
                StackLog::error(1, kRelaySender, err,
                                "relay %d: libre wrote something that is no SIP message", id);
                in->pos = in->end;
                return;
            }
            const size_t clen = msg->clen.p ? pl_u32(&msg->clen) : 0;
            if (mbuf_get_left(in) < clen) {
                mem_deref(msg);
                in->pos = start;
                return;
            }
            const size_t end = in->pos + clen;
            RelayMessage out;
            out.text = withoutHop(msg, in->buf + start, in->buf + end);
            out.isRequest = msg->req;
            out.method = msg->req ? std::string(msg->met.p, msg->met.l)
                                  : std::string(msg->cseq.met.p, msg->cseq.met.l);
            out.code = msg->req ? 0 : msg->scode;
            if (msg->req && out.method == "INVITE") {
                trying(msg);
            }
            mem_deref(msg);
            in->pos = end;
            // `send` may remove this relay (disposed later, so this object stays valid).
            RelaySend s = send;
            if (s && !s(out)) {
                StackLog::writef(1, kRelaySender, "relay %d: %s %s not taken by the tunnel", id,
                                 out.isRequest ? "request" : "response", out.method.c_str());
            }
        }
    }

    // The message from `begin` to `end` without the header lines that name this relay as the route.
    std::string withoutHop(const struct sip_msg* msg, const uint8_t* begin, const uint8_t* end) const {
        const auto* text = reinterpret_cast<const char*>(begin);
        std::string out;
        const char* from = text;
        for (struct le* le = msg->hdrl.head; le; le = le->next) {
            auto* h = static_cast<const struct sip_hdr*>(le->data);
            if ((h->id != SIP_HDR_ROUTE && h->id != SIP_HDR_RECORD_ROUTE) ||
                pl_strcmp(&h->val, hop.c_str()) != 0) {
                continue;
            }
            const char* lineEnd = h->val.p + h->val.l;
            // Only a line of its own: a list with other hops stays as it is.
            if (h->name.p < from || h->name.p[-1] != '\n' ||
                reinterpret_cast<const uint8_t*>(lineEnd) + 2 > end ||
                std::strncmp(lineEnd, "\r\n", 2) != 0) {
                continue;
            }
            out.append(from, h->name.p);
            from = lineEnd + 2;
        }
        out.append(from, reinterpret_cast<const char*>(end));
        return out;
    }

    // A message from the far side with this relay on its route: on top of a request's Record-Routes
    // (libre keeps their order as the UAS), below a response's (libre reverses them as the UAC).
    std::string withHop(std::string_view message) const {
        std::string text(message);
        const size_t headEnd = text.find("\r\n\r\n");
        const size_t firstLine = text.find("\r\n");
        if (headEnd == std::string::npos) {
            return text;
        }
        const std::string line = "Record-Route: " + hop + "\r\n";
        text.insert(text.compare(0, 8, "SIP/2.0 ") == 0 ? headEnd + 2 : firstLine + 2, line);
        return text;
    }

    // The hop's own 100 Trying, so that libre stops resending the INVITE.
    void trying(const struct sip_msg* msg) {
        std::string t = "SIP/2.0 100 Trying\r\n";
        for (struct le* le = msg->hdrl.head; le; le = le->next) {
            auto* h = static_cast<const struct sip_hdr*>(le->data);
            if (h->id == SIP_HDR_VIA || h->id == SIP_HDR_FROM || h->id == SIP_HDR_TO ||
                h->id == SIP_HDR_CALL_ID || h->id == SIP_HDR_CSEQ) {
                t.append(h->name.p, h->name.l).append(": ").append(h->val.p, h->val.l).append("\r\n");
            }
        }
        t += "Content-Length: 0\r\n\r\n";
        write(t);
    }

    bool write(std::string_view text) {
        if (!tc || !established) {
            waiting.emplace_back(text);
            return true;
        }
        struct mbuf* mb = mbuf_alloc(text.size());
        if (!mb) {
            return false;
        }
        mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        mb->pos = 0;
        const int err = tcp_send(tc, mb);
        mem_deref(mb);
        if (err) {
            StackLog::error(1, kRelaySender, err, "relay %d: writing into libre's connection failed", id);
            return false;
        }
        return true;
    }
};

TransportId LibreStack::openRelay(RelaySend send) {
    checkThread("openRelay");
    if (!d_->running) {
        return kInvalidId;
    }
    auto relay = std::make_shared<SipRelay>();
    relay->send = std::move(send);
    uint16_t port = 0;
    if (!relay->listen(&port)) {
        return kInvalidId;
    }
    const TransportId id = addRelayTransport(port);
    if (id == kInvalidId) {
        return kInvalidId;
    }
    relay->id = id;
    d_->slots[static_cast<size_t>(id)]->relay = std::move(relay);
    return id;
}

bool LibreStack::relayDeliver(TransportId id, std::string_view message) {
    checkThread("relayDeliver");
    if (id < 0 || id >= kMaxTransports || !d_->slots[static_cast<size_t>(id)] ||
        !d_->slots[static_cast<size_t>(id)]->relay) {
        return false;
    }
    SipRelay& relay = *d_->slots[static_cast<size_t>(id)]->relay;
    return relay.write(relay.withHop(message));
}

}  // namespace qp::stack
