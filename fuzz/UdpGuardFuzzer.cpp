// The check our SIP UDP sockets make before libre's decoder, reached as in the stack: guardUdp() installs it
// on a real socket on 127.0.0.1, each input arrives there as one datagram from a second socket, and libre's
// loop runs until the datagram is handled. Any answer the guard sends back must be a SIP response carrying
// the headers a response needs, with no header line the request chose (no CR, LF, NUL or other control
// character inside a copied value), and no larger than the request. Whatever the guard hands on goes
// through libre's decoder: in a request libre takes, each header libre would copy into an answer (by
// libre's own reading of names and values) must have a token for its name and no control character in its
// value but a folded line's CR LF and blank, and the method must be a token.
// FUZZ_UDP_GUARD_ANSWERS=unchecked leaves both unchecked (to fuzz the rest while a known fault stands).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "stack/LibreStackImpl.h"

using namespace qp::stack;

namespace {

struct udp_sock* guarded = nullptr;
int peer = -1;
struct sa guardedAddr;
bool checkAnswers = true;
LibreStack::Impl* impl = nullptr;

bool isToken(const struct pl& pl) {
    if (pl.l == 0) {
        return false;
    }
    for (size_t i = 0; i < pl.l; ++i) {
        const char c = pl.p[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-.!%*_+`'~", c)) {
            return false;
        }
    }
    return true;
}

// The offset of a control character (HT aside, DEL included) that is not the CR LF and blank of a folded
// line, or -1.
long strayControl(const struct pl& pl) {
    for (size_t i = 0; i < pl.l; ++i) {
        const auto c = static_cast<unsigned char>(pl.p[i]);
        if (c == '\r' && i + 2 < pl.l && pl.p[i + 1] == '\n' && (pl.p[i + 2] == ' ' || pl.p[i + 2] == '\t')) {
            i += 2;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// What libre would copy from a request it takes into its answers (sip_reply and sip_treply: every Via,
// To, From, Call-ID, CSeq, and Record-Route, name and value as read).
void checkTaken(const struct sip_msg* msg, std::string_view datagram) {
    if (!isToken(msg->met)) {
        fuzz::fail("libre takes a request whose method is no token [%.*s]:\n%.*s", int(msg->met.l),
                   msg->met.p, int(datagram.size()), datagram.data());
    }
    for (struct le* le = msg->hdrl.head; le; le = le->next) {
        const auto* h = static_cast<const struct sip_hdr*>(le->data);
        switch (h->id) {
            case SIP_HDR_VIA:
            case SIP_HDR_TO:
            case SIP_HDR_FROM:
            case SIP_HDR_CALL_ID:
            case SIP_HDR_CSEQ:
            case SIP_HDR_RECORD_ROUTE:
                break;
            default:
                continue;
        }
        if (!isToken(h->name)) {
            fuzz::fail("libre would copy a header whose name is no token [%.*s]:\n%.*s", int(h->name.l),
                       h->name.p, int(datagram.size()), datagram.data());
        }
        if (const long at = strayControl(h->val); at >= 0) {
            fuzz::fail("libre would copy control character %#x in %.*s:\n%.*s",
                       static_cast<unsigned char>(h->val.p[at]), int(h->name.l), h->name.p,
                       int(datagram.size()), datagram.data());
        }
    }
}

void onHandedOn(const struct sa*, struct mbuf* mb, void*) {
    const std::string_view datagram(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    struct sip_msg* msg = nullptr;
    if (sip_msg_decode(&msg, mb) == 0) {
        if (checkAnswers && msg->req) {
            checkTaken(msg, datagram);
        }
        (void)copyMessage(msg);
    }
    mem_deref(msg);
}

void stopLoop(void*) {
    re_cancel();
}

bool startsNoCase(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || (line[name.size()] != ':' && line[name.size()] != ' ')) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// A status line, then header lines of a name, a colon and a value with no control character (tabs aside),
// among them Via, From, To, Call-ID and CSeq (full or compact names), then an empty line.
void checkAnswer(const char* data, size_t size, size_t requestSize) {
    const std::string_view text(data, size);
    if (size > requestSize) {
        fuzz::fail("answer of %zu bytes to a request of %zu:\n%.*s", size, requestSize, int(size), data);
    }
    const size_t headEnd = text.find("\r\n\r\n");
    if (text.substr(0, 8) != "SIP/2.0 " || headEnd == std::string_view::npos || headEnd + 4 != size) {
        fuzz::fail("answer is not a SIP response:\n%.*s", int(size), data);
    }
    bool via = false, from = false, to = false, callId = false, cseq = false;
    size_t at = text.find("\r\n") + 2;
    while (at < headEnd + 2) {
        const size_t end = text.find("\r\n", at);
        const std::string_view line = text.substr(at, end - at);
        for (unsigned char c : line) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                fuzz::fail("answer carries control character %#x:\n%.*s", c, int(size), data);
            }
        }
        if (line.find(':') == std::string_view::npos || line.front() == ' ' || line.front() == '\t') {
            fuzz::fail("answer line is not a header: [%.*s]", int(line.size()), line.data());
        }
        via |= startsNoCase(line, "Via") || startsNoCase(line, "v");
        from |= startsNoCase(line, "From") || startsNoCase(line, "f");
        to |= startsNoCase(line, "To") || startsNoCase(line, "t");
        callId |= startsNoCase(line, "Call-ID") || startsNoCase(line, "i");
        cseq |= startsNoCase(line, "CSeq");
        at = end + 2;
    }
    if (!via || !from || !to || !callId || !cseq) {
        fuzz::fail("answer lacks Via, From, To, Call-ID or CSeq:\n%.*s", int(size), data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* mode = std::getenv("FUZZ_UDP_GUARD_ANSWERS");
    checkAnswers = !(mode && std::strcmp(mode, "unchecked") == 0);
    StackLog::setSink([](int, std::string_view, std::string_view) {});
    if (libre_init() != 0) {
        fuzz::fail("libre_init");
    }
    struct sa local;
    sa_set_str(&local, "127.0.0.1", 0);
    if (udp_listen(&guarded, &local, onHandedOn, nullptr) != 0) {
        fuzz::fail("udp_listen");
    }
    udp_rxsz_set(guarded, 65536);
    udp_local_get(guarded, &guardedAddr);
    // The stack installs the guard on the socket of the first message it receives there.
    impl = new LibreStack::Impl;
    struct sip_msg first {};
    first.tp = SIP_TRANSP_UDP;
    first.sock = guarded;
    impl->guardUdp(&first);

    peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (peer < 0 || bind(peer, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        fuzz::fail("peer socket");
    }
    int big = 1 << 20;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) {
        return 0;
    }
    if (sendto(peer, data, size, 0, &guardedAddr.u.sa, guardedAddr.len) != static_cast<ssize_t>(size)) {
        return 0;
    }
    struct tmr tick;
    tmr_init(&tick);
    tmr_start(&tick, 0, stopLoop, nullptr);
    re_main(nullptr);
    tmr_cancel(&tick);
    static char answer[65536];
    for (;;) {
        const ssize_t n = recv(peer, answer, sizeof answer, MSG_DONTWAIT);
        if (n < 0) {
            break;
        }
        if (checkAnswers) {
            checkAnswer(answer, static_cast<size_t>(n), size);
        }
    }
    return 0;
}
