// The RFC 4475 torture messages sent to a stack with calls over UDP and over TCP: for each, the answer
// it gets on each transport (or none), so a change in what any of them gets shows here.
#include <gtest/gtest.h>

#include <poll.h>
#include <strings.h>

#include "stack/call/tests/CallTestSupport.h"

namespace qp::stack::call::test {
namespace {

using qp::stack::test::UdpPeer;

std::string join(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\r\n";
    }
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The short session of most messages: 150 octets for a 9-character address, 152 for 10.
std::string sdp(const std::string& origin, const std::string& conn) {
    return join({"v=0", "o=mhandley 29739 7272939 IN IP4 " + origin, "s=-", "c=IN IP4 " + conn, "t=0 0",
                 "m=audio 49217 RTP/AVP 0 12", "m=video 3227 RTP/AVP 31", "a=rtpmap:31 LPC"});
}
std::string sdp(const std::string& ip) {
    return sdp(ip, ip);
}

// A header's value (first of its name or compact name, case aside), or "".
std::string valueOf(const std::string& msg, const char* name, const char* compact) {
    size_t pos = msg.find("\r\n");
    const size_t headEnd = msg.find("\r\n\r\n");
    while (pos != std::string::npos && pos < headEnd) {
        const size_t start = pos + 2;
        const size_t end = msg.find("\r\n", start);
        const std::string line = msg.substr(start, end - start);
        const size_t colon = line.find(':');
        std::string n = line.substr(0, colon);
        while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) {
            n.pop_back();
        }
        if (colon != std::string::npos &&
            (strcasecmp(n.c_str(), name) == 0 || strcasecmp(n.c_str(), compact) == 0)) {
            const size_t v = line.find_first_not_of(" \t", colon + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
        pos = end;
    }
    return {};
}

int statusOf(const std::string& msg) {
    return msg.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(msg.c_str() + 8) : 0;
}

// The message with its top Via's sent-by made `hop`, so that every answer comes back to the test over
// loopback whatever the message says; nothing else of it changes. Folded Vias included.
std::string withHop(const std::string& msg, const std::string& hop) {
    size_t pos = msg.find("\r\n");
    const size_t headEnd = msg.find("\r\n\r\n");
    while (pos != std::string::npos && pos < headEnd) {
        const size_t start = pos + 2;
        const size_t colon = msg.find(':', start);
        std::string name = msg.substr(start, colon == std::string::npos ? 0 : colon - start);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.pop_back();
        }
        if (strcasecmp(name.c_str(), "via") == 0 || strcasecmp(name.c_str(), "v") == 0) {
            size_t at = colon;
            for (int slashes = 0; slashes < 2 && at != std::string::npos; ++slashes) {
                at = msg.find('/', at + 1);
            }
            if (at == std::string::npos) {
                return msg;
            }
            const char* space = " \t\r\n";
            at = msg.find_first_not_of(space, at + 1);              // the transport
            at = msg.find_first_of(space, at);                      // its end
            at = msg.find_first_not_of(space, at);                  // the sent-by
            const size_t end = msg.find_first_of(" \t\r\n;,", at);  // its end
            return msg.substr(0, at) + hop + msg.substr(end);
        }
        pos = msg.find("\r\n", start);
    }
    return msg;
}

// A TCP connection to the stack, reading whole messages off the stream.
class TcpPeer {
public:
    ~TcpPeer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool connect(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next message, or "" after `timeoutMs` or when the stack closed the connection.
    std::string receive(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (std::string msg = take(); !msg.empty()) {
                return msg;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (closed_ || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return {};
            }
            buf_.append(buf, static_cast<size_t>(n));
        }
    }
    uint16_t localPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
    }

private:
    std::string take() {
        const size_t headEnd = buf_.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            return {};
        }
        const std::string length = valueOf(buf_.substr(0, headEnd + 4), "Content-Length", "l");
        const size_t total = headEnd + 4 + static_cast<size_t>(std::atoi(length.c_str()));
        if (buf_.size() < total) {
            return {};
        }
        std::string msg = buf_.substr(0, total);
        buf_.erase(0, total);
        return msg;
    }

    int fd_ = -1;
    std::string buf_;
    bool closed_ = false;
};

struct Torture {
    const char* name;
    std::string text;
    int udp;  // the status of the last answer about its Call-ID; 0: none
    int tcp;
    std::vector<std::string> has = {};  // in the answer, on each transport that answers
    std::vector<std::string> hasNot = {};
};

std::vector<Torture> tortureSet() {
    const std::string nul(1, '\0');
    return {
        // --- Valid messages: taken, whatever their form.
        {"wsinv (folded headers, an unknown dialog)",
         join({"INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0",
               "TO :",
               " sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n",
               "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>",
               "  ;",
               "  tag = 98asjd8",
               "MaX-fOrWaRdS: 0068",
               "Call-ID: wsinv.ndaksdj@192.0.2.1",
               "Content-Length   : 150",
               "cseq: 0009",
               "  INVITE",
               "Via  : SIP  /   2.0",
               " /UDP",
               "    192.0.2.2;branch=390skdjuw",
               "s :",
               "NewFangledHeader:   newfangled value",
               " continued newfangled value",
               "UnknownHeaderWithUnusualValue: ;;,,;;,;",
               "Content-Type: application/sdp",
               "Route:",
               " <sip:services.example.com;lr;unknownwith=value;unknown-no-value>",
               "v:  SIP  / 2.0  / TCP     spindle.example.com   ;",
               "  branch  =   z9hG4bK9ikj8  ,",
               " SIP  /    2.0   / UDP  192.168.255.111   ; branch=",
               " z9hG4bK30239",
               "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =",
               "      newvalue ;",
               "  secondparam ; q = 0.33",
               ""}) +
             sdp("192.0.2.3", "192.0.2.4"),
         481,
         481,
         {"branch=390skdjuw"}},
        {"intmeth (unusual characters everywhere)",
         join({"!interesting-Method0123456789_*+`.%indeed'~ "
               "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/"
               ";;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)"
               "@example.com SIP/2.0",
               "Via: SIP/2.0/TCP host1.example.com;branch=z9hG4bK-.!%66*_+`'~",
               "To: \"BEL:\\\x07 NUL:\\" + nul +
                   " DEL:\\\x7F\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>",
               "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com> ;fromParam''~+*_!.-%="
               "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD1\x8E\xD1\x89\xD0\xB8\xD0\xB9"
               ";tag=_token~1'+`*%!-.",
               "Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{",
               "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~", "Max-Forwards: 255",
               "extensionHeader-!.%*+_`'~:\xEF\xBB\xBF\xE5\xA4\xA7\xE5\x81\x9C\xE9\x9B\xBB",
               "Content-Length: 0", ""}),
         501, 501},
        {"esc01 (escapes)",
         join({"INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0", "To: sip:%75se%72@example.com",
               "From: <sip:I%20have%20spaces@example.net>;tag=938", "Max-Forwards: 87",
               "i: esc01.239409asdfakjkn23onasd0-3234", "CSeq: 234234 INVITE",
               "Via: SIP/2.0/UDP host5.example.net;branch=z9hG4bKkdjuw", "C: application/sdp",
               "Contact:", "  <sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31>",
               "Content-Length: 150", ""}) +
             sdp("192.0.2.1"),
         400, 400},
        {"escnull (escaped nulls)",
         join({"REGISTER sip:example.com SIP/2.0", "To: sip:null-%00-null@example.com",
               "From: sip:null-%00-null@example.com;tag=839923423", "Max-Forwards: 70",
               "Call-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd", "CSeq: 14398234 REGISTER",
               "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bKkdjuw",
               "Contact: <sip:%00@host5.example.com>", "Contact: <sip:%00%00@host5.example.com>", "L:0", ""}),
         501, 501},
        {"esc02 (% that is no escape)",
         join({"RE%47IST%45R sip:registrar.example.com SIP/2.0", "To: \"%Z%45\" <sip:resource@example.com>",
               "From: \"%Z%45\" <sip:resource@example.com>;tag=f232jadfj23",
               "Call-ID: esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf",
               "Via: SIP/2.0/TCP host.example.com;branch=z9hG4bK209%fzsnel234", "CSeq: 29344 RE%47IST%45R",
               "Max-Forwards: 70", "Contact: <sip:alias1@host1.example.com>",
               "C%6Fntact: <sip:alias2@host2.example.com>", "Contact: <sip:alias3@host3.example.com>", "l: 0",
               ""}),
         501, 501},
        {"lwsdisp (no space before <)",
         join({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:user@example.com",
               "From: caller<sip:caller@example.com>;tag=323", "Max-Forwards: 70",
               "Call-ID: lwsdisp.1234abcd@funky.example.com", "CSeq: 60 OPTIONS",
               "Via: SIP/2.0/UDP funky.example.com;branch=z9hG4bKkdjuw", "l: 0", ""}),
         200, 200},
        {"longreq (long values)",
         join({"INVITE sip:user@example.com SIP/2.0",
               "To: \"I have a user name of " + repeat("extreme", 10) +
                   " proportion\"<sip:user@example.com:6000;unknownparam1=very" + repeat("long", 20) +
                   "value;longparam" + repeat("name", 25) + "=shortvalue;very" + repeat("long", 25) +
                   "ParameterNameWithNoValue>",
               "F: sip:" + repeat("amazinglylongcallername", 5) + "@example.net;tag=12" + repeat("982", 50) +
                   "424;unknownheaderparam" + repeat("name", 20) + "=unknowheaderparam" +
                   repeat("value", 15) + ";unknownValueless" + repeat("paramname", 10),
               "Call-ID: longreq.one" + repeat("really", 20) + "longcallid",
               "CSeq: 3882340 INVITE",
               "Unknown-" + repeat("Long", 20) + "-Name: unknown-" + repeat("long", 20) + "-value; unknown-" +
                   repeat("long", 20) + "-parameter-name = unknown-" + repeat("long", 20) +
                   "-parameter-value",
               "Via: SIP/2.0/TCP sip33.example.com",
               "v: SIP/2.0/TCP sip32.example.com",
               "V: SIP/2.0/TCP sip31.example.com",
               "Via: SIP/2.0/TCP sip30.example.com",
               "ViA: SIP/2.0/TCP sip29.example.com",
               "VIa: SIP/2.0/TCP sip28.example.com",
               "VIA: SIP/2.0/TCP sip27.example.com",
               "via: SIP/2.0/TCP sip26.example.com",
               "viA: SIP/2.0/TCP sip25.example.com",
               "vIa: SIP/2.0/TCP sip24.example.com",
               "vIA: SIP/2.0/TCP sip23.example.com",
               "V :  SIP/2.0/TCP sip22.example.com",
               "v :  SIP/2.0/TCP sip21.example.com",
               "V  : SIP/2.0/TCP sip20.example.com",
               "v  : SIP/2.0/TCP sip19.example.com",
               "Via : SIP/2.0/TCP sip18.example.com",
               "Via  : SIP/2.0/TCP sip17.example.com",
               "Via: SIP/2.0/TCP sip16.example.com",
               "Via: SIP/2.0/TCP sip15.example.com",
               "Via: SIP/2.0/TCP sip14.example.com",
               "Via: SIP/2.0/TCP sip13.example.com",
               "Via: SIP/2.0/TCP sip12.example.com",
               "Via: SIP/2.0/TCP sip11.example.com",
               "Via: SIP/2.0/TCP sip10.example.com",
               "Via: SIP/2.0/TCP sip9.example.com",
               "Via: SIP/2.0/TCP sip8.example.com",
               "Via: SIP/2.0/TCP sip7.example.com",
               "Via: SIP/2.0/TCP sip6.example.com",
               "Via: SIP/2.0/TCP sip5.example.com",
               "Via: SIP/2.0/TCP sip4.example.com",
               "Via: SIP/2.0/TCP sip3.example.com",
               "Via: SIP/2.0/TCP sip2.example.com",
               "Via: SIP/2.0/TCP sip1.example.com",
               "Via: SIP/2.0/TCP host.example.com;received=192.0.2.5;branch=very" + repeat("long", 50) +
                   "branchvalue",
               "Max-Forwards: 70",
               "Contact: <sip:" + repeat("amazinglylongcallername", 5) + "@host5.example.net>",
               "Content-Type: application/sdp",
               "l: 150",
               ""}) +
             sdp("192.0.2.1"),
         400, 0},
        {"dblreq (trailing octets in a datagram)",
         join({"REGISTER sip:example.com SIP/2.0",
               "To: sip:j.user@example.com",
               "From: sip:j.user@example.com;tag=43251j3j324",
               "Max-Forwards: 8",
               "I: dblreq.0ha0isndaksdj99sdfafnl3lk233412",
               "Contact: sip:j.user@host.example.com",
               "CSeq: 8 REGISTER",
               "Via: SIP/2.0/UDP 192.0.2.125;branch=z9hG4bKkdjuw23492",
               "Content-Length: 0",
               "",
               "INVITE sip:joe@example.com SIP/2.0",
               "t: sip:joe@example.com",
               "From: sip:caller@example.net;tag=141334",
               "Max-Forwards: 8",
               "Call-ID: dblreq.0ha0isnda977644900765@192.0.2.15",
               "CSeq: 8 INVITE",
               "Via: SIP/2.0/UDP 192.0.2.15;branch=z9hG4bKkdjuw380234",
               "Content-Type: application/sdp",
               "Content-Length: 150",
               "",
               "v=0",
               "o=mhandley 29739 7272939 IN IP4 192.0.2.15",
               "s=-",
               "c=IN IP4 192.0.2.15",
               "t=0 0",
               "m=audio 49217 RTP/AVP 0 12",
               "m =video 3227 RTP/AVP 31",
               "a=rtpmap:31 LPC"}),
         501, 501},
        {"semiuri (; in the user part)",
         join({"OPTIONS sip:user;par=u%40example.net@example.com SIP/2.0", "To: sip:j_user@example.com",
               "From: sip:caller@example.org;tag=33242", "Max-Forwards: 3", "Call-ID: semiuri.0ha0isndaksdj",
               "CSeq: 8 OPTIONS", "Accept: application/sdp, application/pkcs7-mime,",
               "  multipart/mixed, multipart/signed,", "  message/sip, message/sipfrag",
               "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKkdjuw", "l: 0", ""}),
         200, 200},
        {"transports (unknown transports in Via)",
         join({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:user@example.com",
               "From: <sip:caller@example.com>;tag=323", "Max-Forwards: 70",
               "Call-ID:  transports.kijh4akdnaqjkwendsasfdj", "Accept: application/sdp", "CSeq: 60 OPTIONS",
               "Via: SIP/2.0/UDP t1.example.com;branch=z9hG4bKkdjuw",
               "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf",
               "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj",
               "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en",
               "Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee", "l: 0", ""}),
         200, 200},
        {"unreason (a stray response)",
         join({"SIP/2.0 200 = 2**3 * 5**2 "
               "\xD0\xBD\xD0\xBE\x20\xD1\x81\xD1\x82\xD0\xBE\x20\xD0\xB4\xD0\xB5\xD0\xB2"
               "\xD1\x8F\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\x20\xD0\xB4\xD0\xB5\xD0\xB2\xD1\x8F\xD1\x82"
               "\xD1"
               "\x8C\x20\x2D\x20\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\xD0\xB5",
               "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923",
               "Call-ID: unreason.1234ksdfak3j2erwedfsASdf", "CSeq: 35 INVITE",
               "From: sip:user@example.com;tag=11141343", "To: sip:user@example.edu;tag=2229",
               "Content-Length: 154", "Content-Type: application/sdp",
               "Contact: <sip:user@host198.example.com>", ""}) +
             sdp("192.0.2.198"),
         0, 0},
        {"noreason (a stray response)",
         join({"SIP/2.0 100 ", "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe",
               "Call-ID: noreason.asndj203insdf99223ndf", "CSeq: 35 INVITE",
               "From: <sip:user@example.com>;tag=39ansfi3", "To: <sip:user@example.edu>;tag=902jndnke3",
               "Content-Length: 0", "Contact: <sip:user@host105.example.com>", ""}),
         0, 0},
        // --- Invalid messages.
        {"badinv01 (;;,;,, in Via)",
         join({"INVITE sip:user@example.com SIP/2.0", "To: sip:j.user@example.com",
               "From: sip:caller@example.net;tag=134161461246", "Max-Forwards: 7",
               "Call-ID: badinv01.0ha0isndaksdjasdf3234nas", "CSeq: 8 INVITE",
               "Via: SIP/2.0/UDP 192.0.2.15;;,;,,", "Contact: \"Joe\" <sip:joe@example.org>;;;;",
               "Content-Length: 152", "Content-Type: application/sdp", ""}) +
             sdp("192.0.2.15"),
         400, 0},
        {"clerr (Content-Length past the message)",
         join({"INVITE sip:user@example.com SIP/2.0", "Max-Forwards: 80", "To: sip:j.user@example.com",
               "From: sip:caller@example.net;tag=93942939o2", "Contact: <sip:caller@hungry.example.net>",
               "Call-ID: clerr.0ha0isndaksdjweiafasdk3", "CSeq: 8 INVITE",
               "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bK-39234-23523",
               "Content-Type: application/sdp", "Content-Length: 9999", ""}) +
             sdp("192.0.2.155"),
         400, 0},
        {"ncl (negative Content-Length)",
         join({"INVITE sip:user@example.com SIP/2.0", "Max-Forwards: 254", "To: sip:j.user@example.com",
               "From: sip:caller@example.net;tag=32394234", "Call-ID: ncl.0ha0isndaksdj2193423r542w35",
               "CSeq: 0 INVITE", "Via: SIP/2.0/UDP 192.0.2.53;branch=z9hG4bKkdjuw",
               "Contact: <sip:caller@example53.example.net>", "Content-Type: application/sdp",
               "Content-Length: -999", ""}) +
             sdp("192.0.2.53"),
         400, 100},
        {"scalar02 (CSeq past 2**32)",
         join({"REGISTER sip:example.com SIP/2.0",
               "Via: SIP/2.0/TCP host129.example.com;branch=z9hG4bK342sdfoi3", "To: <sip:user@example.com>",
               "From: <sip:user@example.com>;tag=239232jh3", "CSeq: 36893488147419103232 REGISTER",
               "Call-ID: scalar02.23o0pd9vanlq3wnrlnewofjas9ui32", "Max-Forwards: 300",
               "Expires: 1" + repeat("0", 100), "Contact: <sip:user@host129.example.com>",
               "  ;expires=280297596632815", "Content-Length: 0", ""}),
         400, 501},
        {"scalarlg (a stray response with large numbers)",
         join({"SIP/2.0 503 Service Unavailable",
               "Via: SIP/2.0/TCP host129.example.com;branch=z9hG4bKzzxdiwo34sw;received=192.0.2.129",
               "To: <sip:user@example.com>", "From: <sip:other@example.net>;tag=2easdjfejw",
               "CSeq: 9292394834772304023312 OPTIONS", "Call-ID: scalarlg.noase0of0234hn2qofoaf0232aewf2394r",
               "Retry-After: 949302838503028349304023988", "Warning: 1812 overture \"In Progress\"",
               "Content-Length: 0", ""}),
         0, 0},
        {"quotbal (unterminated quote)",
         join({"INVITE sip:user@example.com SIP/2.0", "To: \"Mr. J. User <sip:j.user@example.com>",
               "From: sip:caller@example.net;tag=93334", "Max-Forwards: 10", "Call-ID: quotbal.aksdj",
               "Contact: <sip:caller@host59.example.net>", "CSeq: 8 INVITE",
               "Via: SIP/2.0/UDP 192.0.2.59:5050;branch=z9hG4bKkdjuw39234", "Content-Type: application/sdp",
               "Content-Length: 152", ""}) +
             sdp("192.0.2.15"),
         400, 400},
        {"ltgtruri (<> around the Request-URI)",
         join({"INVITE <sip:user@example.com> SIP/2.0", "To: sip:user@example.com",
               "From: sip:caller@example.net;tag=39291", "Max-Forwards: 23", "Call-ID: ltgtruri.1@192.0.2.5",
               "CSeq: 1 INVITE", "Via: SIP/2.0/UDP 192.0.2.5", "Contact: <sip:caller@host5.example.net>",
               "Content-Type: application/sdp", "Content-Length: 159", "", "v=0",
               "o=mhandley 29739 7272939 IN IP4 192.0.2.5", "s=-", "c=IN IP4 192.0.2.5", "t=3149328700 0",
               "m=audio 49217 RTP/AVP 0 12", "m=video 3227 RTP/AVP 31", "a=rtpmap:31 LPC"}),
         400, 0},
        {"lwsruri (space in the Request-URI)",
         join({"INVITE sip:user@example.com; lr SIP/2.0", "To: sip:user@example.com;tag=3xfe-9921883-z9f",
               "From: sip:caller@example.net;tag=231413434", "Max-Forwards: 5",
               "Call-ID: lwsruri.asdfasdoeoi2323-asdfwrn23-asd834rk423", "CSeq: 2130706432 INVITE",
               "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKkdjuw2395",
               "Contact: <sip:caller@host1.example.net>", "Content-Type: application/sdp",
               "Content-Length: 159", "", "v=0", "o=mhandley 29739 7272939 IN IP4 192.0.2.1", "s=-",
               "c=IN IP4 192.0.2.1", "t=3149328700 0", "m=audio 49217 RTP/AVP 0 12",
               "m=video 3227 RTP/AVP 31", "a=rtpmap:31 LPC"}),
         0, 0},
        {"lwsstart (two spaces between request-line parts)",
         join({"INVITE  sip:user@example.com  SIP/2.0", "Max-Forwards: 8", "To: sip:user@example.com",
               "From: sip:caller@example.net;tag=8814",
               "Call-ID: lwsstart.dfknq234oi243099adsdfnawe3@example.com", "CSeq: 1893884 INVITE",
               "Via: SIP/2.0/UDP host1.example.com;branch=z9hG4bKkdjuw3923",
               "Contact: <sip:caller@host1.example.net>", "Content-Type: application/sdp",
               "Content-Length: 150", ""}) +
             sdp("192.0.2.1"),
         0, 0},
        {"trws (spaces after the version)",
         join({"OPTIONS sip:remote-target@example.com SIP/2.0  ",
               "Via: SIP/2.0/TCP host1.example.com;branch=z9hG4bK299342093",
               "To: <sip:remote-target@example.com>", "From: <sip:local-resource@example.com>;tag=329429089",
               "Call-ID: trws.oicu34958239neffasdhr2345r", "Accept: application/sdp", "CSeq: 238923 OPTIONS",
               "Max-Forwards: 70", "Content-Length: 0", ""}),
         0, 0},
        {"escruri (escaped headers in the Request-URI)",
         join({"INVITE sip:user@example.com?Route=%3Csip:example.com%3E SIP/2.0", "To: sip:user@example.com",
               "From: sip:caller@example.net;tag=341518", "Max-Forwards: 7",
               "Contact: <sip:caller@host39923.example.net>",
               "Call-ID: escruri.23940-asdfhj-aje3br-234q098w-fawerh2q-h4n5", "CSeq: 149209342 INVITE",
               "Via: SIP/2.0/UDP host-of-the-hour.example.com;branch=z9hG4bKkdjuw",
               "Content-Type: application/sdp", "Content-Length: 150", ""}) +
             sdp("192.0.2.1"),
         400, 400},
        {"baddate (a bad Date)",
         join({"INVITE sip:user@example.com SIP/2.0", "To: sip:user@example.com",
               "From: sip:caller@example.net;tag=2234923", "Max-Forwards: 70",
               "Call-ID: baddate.239423mnsadf3j23lj42--sedfnm234", "CSeq: 1392934 INVITE",
               "Via: SIP/2.0/UDP host.example.com;branch=z9hG4bKkdjuw", "Date: Fri, 01 Jan 2010 16:00:00 EST",
               "Contact: <sip:caller@host5.example.net>", "Content-Type: application/sdp",
               "Content-Length: 150", ""}) +
             sdp("192.0.2.5"),
         400, 400},
        {"regbadct (a Contact URI with headers, not in <>)",
         join({"REGISTER sip:example.com SIP/2.0", "To: sip:user@example.com",
               "From: sip:user@example.com;tag=998332", "Max-Forwards: 70",
               "Call-ID: regbadct.k345asrl3fdbv@10.0.0.1", "CSeq: 1 REGISTER",
               "Via: SIP/2.0/UDP 135.180.130.133:5060;branch=z9hG4bKkdjuw",
               "Contact: sip:user@example.com?Route=%3Csip:sip.example.com%3E", "l: 0", ""}),
         501, 501},
        {"badaspec (spaces inside <>)",
         join({"OPTIONS sip:user@example.org SIP/2.0",
               "Via: SIP/2.0/UDP host4.example.com:5060;branch=z9hG4bKkdju43234", "Max-Forwards: 70",
               "From: \"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=433423",
               "To: \"Watson, Thomas\" < sip:t.watson@example.org >",
               "Call-ID: badaspec.sdf0234n2nds0a099u23h3hnnw009cdkne3", "Accept: application/sdp",
               "CSeq: 3923239 OPTIONS", "l: 0", ""}),
         200, 200},
        {"baddn (unquoted display name with a comma)",
         join({"OPTIONS sip:t.watson@example.org SIP/2.0",
               "Via:     SIP/2.0/UDP c.example.com:5060;branch=z9hG4bKkdjuw", "Max-Forwards:      70",
               "From:    Bell, Alexander <sip:a.g.bell@example.com>;tag=43",
               "To:      Watson, Thomas <sip:t.watson@example.org>", "Call-ID: baddn.31415@c.example.com",
               "Accept: application/sdp", "CSeq:    3923239 OPTIONS", "l: 0", ""}),
         200, 200},
        {"badvers (SIP/7.0)",
         join({"OPTIONS sip:t.watson@example.org SIP/7.0",
               "Via:     SIP/7.0/UDP c.example.com;branch=z9hG4bKkdjuw", "Max-Forwards:     70",
               "From:    A. Bell <sip:a.g.bell@example.com>;tag=qweoiqpe",
               "To:      T. Watson <sip:t.watson@example.org>", "Call-ID: badvers.31417@c.example.com",
               "CSeq:    1 OPTIONS", "l: 0", ""}),
         505,
         0,
         {";branch=z9hG4bKkdjuw;received=127.0.0.1\r\n", "<sip:t.watson@example.org>;tag="}},
        {"mismatch01 (CSeq names another method)",
         join({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:j.user@example.com",
               "From: sip:caller@example.net;tag=34525", "Max-Forwards: 6",
               "Call-ID: mismatch01.dj0234sxdfl3", "CSeq: 8 INVITE",
               "Via: SIP/2.0/UDP host.example.com;branch=z9hG4bKkdjuw", "l: 0", ""}),
         400, 400},
        {"mismatch02 (unknown method, CSeq of another)",
         join({"NEWMETHOD sip:user@example.com SIP/2.0", "To: sip:j.user@example.com",
               "From: sip:caller@example.net;tag=34525", "Max-Forwards: 6",
               "Call-ID: mismatch02.dj0234sxdfl3", "CSeq: 8 INVITE", "Contact: <sip:caller@host.example.net>",
               "Via: SIP/2.0/UDP host.example.net;branch=z9hG4bKkdjuw", "Content-Type: application/sdp",
               "l: 138", "", "v=0", "o=mhandley 29739 7272939 IN IP4 192.0.2.1", "c=IN IP4 192.0.2.1",
               "m=audio 49217 RTP/AVP 0 12", "m=video 3227 RTP/AVP 31", "a=rtpmap:31 LPC"}),
         400, 400},
        {"bigcode (a stray response with a huge code)",
         join({"SIP/2.0 4294967301 better not break the receiver",
               "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe",
               "Call-ID: bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i", "CSeq: 353494 INVITE",
               "From: <sip:user@example.com>;tag=39ansfi3", "To: <sip:user@example.edu>;tag=902jndnke3",
               "Content-Length: 0", "Contact: <sip:user@host105.example.com>", ""}),
         0, 0},
        // --- Transaction layer.
        {"badbranch (a bare magic cookie as branch)",
         join({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:user@example.com",
               "From: sip:caller@example.org;tag=33242", "Max-Forwards: 3",
               "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK", "Accept: application/sdp",
               "Call-ID: badbranch.sadonfo23i420jv0as0derf3j3n", "CSeq: 8 OPTIONS", "l: 0", ""}),
         200, 200},
        // --- Application layer.
        {"insuf (no To, From or Call-ID)",
         join({"INVITE sip:user@example.com SIP/2.0", "CSeq: 193942 INVITE",
               "Via: SIP/2.0/UDP 192.0.2.95;branch=z9hG4bKkdj.insuf", "Content-Type: application/sdp",
               "l: 152", ""}) +
             sdp("192.0.2.95"),
         400, 400},
        {"unkscm (unknown Request-URI scheme)",
         join({"OPTIONS nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0", "To: sip:user@example.com",
               "From: sip:caller@example.net;tag=384", "Max-Forwards: 3",
               "Call-ID: unkscm.nasdfasser0q239nwsdfasdkl34", "CSeq: 3923423 OPTIONS",
               "Via: SIP/2.0/TCP host9.example.net;branch=z9hG4bKkdjuw39234", "Content-Length: 0", ""}),
         200, 200},
        {"novelsc (a scheme with odd characters)",
         join({"OPTIONS soap.beep://192.0.2.103:3002 SIP/2.0", "To: sip:user@example.com",
               "From: sip:caller@example.net;tag=384", "Max-Forwards: 3",
               "Call-ID: novelsc.asdfasser0q239nwsdfasdkl34", "CSeq: 3923423 OPTIONS",
               "Via: SIP/2.0/TCP host9.example.net;branch=z9hG4bKkdjuw39234", "Content-Length: 0", ""}),
         200, 200},
        {"unksm2 (unknown schemes in To, From and Contact)",
         join({"REGISTER sip:example.com SIP/2.0", "To: isbn:2983792873",
               "From: <http://www.example.com>;tag=3234233",
               "Call-ID: unksm2.daksdj@hyphenated-host.example.com", "CSeq: 234902 REGISTER",
               "Max-Forwards: 70", "Via: SIP/2.0/UDP 192.0.2.21:5060;branch=z9hG4bKkdjuw",
               "Contact: <name:John_Smith>", "l: 0", ""}),
         0, 0},
        {"bext01 (Require of unknown options)",
         join({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:j_user@example.com",
               "From: sip:caller@example.net;tag=242etr", "Max-Forwards: 6", "Call-ID: bext01.0ha0isndaksdj",
               "Require: nothingSupportsThis, nothingSupportsThisEither",
               "Proxy-Require: noProxiesSupportThis, norDoAnyProxiesSupportThis", "CSeq: 8 OPTIONS",
               "Via: SIP/2.0/TLS fold-and-staple.example.com;branch=z9hG4bKkdjuw", "Content-Length: 0", ""}),
         420, 420},
        {"invut (unknown body type)",
         join({"INVITE sip:user@example.com SIP/2.0", "Contact: <sip:caller@host5.example.net>",
               "To: sip:j.user@example.com", "From: sip:caller@example.net;tag=8392034", "Max-Forwards: 70",
               "Call-ID: invut.0ha0isndaksdjadsfij34n23d", "CSeq: 235448 INVITE",
               "Via: SIP/2.0/UDP somehost.example.com;branch=z9hG4bKkdjuw",
               "Content-Type: application/unknownformat", "Content-Length: 40", "", "<audio>",
               " <pcmu port=\"443\"/>", "</audio>"}),
         100, 100},
        {"regaut01 (unknown authorization scheme)",
         join({"REGISTER sip:example.com SIP/2.0", "To: sip:j.user@example.com",
               "From: sip:j.user@example.com;tag=87321hj23128", "Max-Forwards: 8",
               "Call-ID: regaut01.0ha0isndaksdj", "CSeq: 9338 REGISTER",
               "Via: SIP/2.0/TCP 192.0.2.253;branch=z9hG4bKkdjuw",
               "Authorization: NoOneKnowsThisScheme opaque-data=here", "Content-Length:0", ""}),
         501, 501},
        {"multi01 (two of each single header)",
         join({"INVITE sip:user@company.com SIP/2.0", "Contact: <sip:caller@host25.example.net>",
               "Via: SIP/2.0/UDP 192.0.2.25;branch=z9hG4bKkdjuw", "Max-Forwards: 70", "CSeq: 5 INVITE",
               "Call-ID: multi01.98asdh@192.0.2.1", "CSeq: 59 INVITE", "Call-ID: multi01.98asdh@192.0.2.2",
               "From: sip:caller@example.com;tag=3413415", "To: sip:user@example.com",
               "To: sip:other@example.net", "From: sip:caller@example.net;tag=2923420123",
               "Content-Type: application/sdp", "l: 152", "Contact: <sip:caller@host36.example.net>",
               "Max-Forwards: 5", ""}) +
             sdp("192.0.2.25"),
         400, 400},
        {"mcl01 (two Content-Lengths)",
         join({"OPTIONS sip:user@example.com SIP/2.0",
               "Via: SIP/2.0/UDP host5.example.net;branch=z9hG4bK293423", "To: sip:user@example.com",
               "From: sip:other@example.net;tag=3923942", "Call-ID: mcl01.fhn2323orihawfdoa3o4r52o3irsdf",
               "CSeq: 15932 OPTIONS", "Content-Length: 13", "Max-Forwards: 60", "Content-Length: 5",
               "Content-Type: text/plain", "",
               "There's no way to know how many octets are supposed to be here."}),
         200, 200},
        {"bcast (a stray response to a broadcast Via)",
         join({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923",
               "Via: SIP/2.0/UDP 255.255.255.255;branch=z9hG4bK1saber23",
               "Call-ID: bcast.0384840201234ksdfak3j2erwedfsASdf", "CSeq: 35 INVITE",
               "From: sip:user@example.com;tag=11141343", "To: sip:user@example.edu;tag=2229",
               "Content-Length: 154", "Content-Type: application/sdp",
               "Contact: <sip:user@host28.example.com>", ""}) +
             sdp("192.0.2.198"),
         0, 0},
        {"zeromf (Max-Forwards 0)",
         join({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:user@example.com",
               "From: sip:caller@example.net;tag=3ghsd41", "Call-ID: zeromf.jfasdlfnm2o2l43r5u0asdfas",
               "CSeq: 39234321 OPTIONS", "Via: SIP/2.0/UDP host1.example.com;branch=z9hG4bKkdjuw2349i",
               "Max-Forwards: 0", "Content-Length: 0", ""}),
         200, 200},
        {"cparam01 (Contact parameter outside <>)",
         join({"REGISTER sip:example.com SIP/2.0",
               "Via: SIP/2.0/UDP saturn.example.com:5060;branch=z9hG4bKkdjuw", "Max-Forwards: 70",
               "From: sip:watson@example.com;tag=DkfVgjkrtMwaerKKpe", "To: sip:watson@example.com",
               "Call-ID: cparam01.70710@saturn.example.com", "CSeq: 2 REGISTER",
               "Contact: sip:+19725552222@gw1.example.net;unknownparam", "l: 0", ""}),
         501, 501},
        {"regescrt (escaped Route in a Contact)",
         join({"REGISTER sip:example.com SIP/2.0", "To: sip:user@example.com",
               "From: sip:user@example.com;tag=8", "Max-Forwards: 70",
               "Call-ID: regescrt.k345asrl3fdbv@192.0.2.1", "CSeq: 14398234 REGISTER",
               "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bKkdjuw",
               "M: <sip:user@example.com?Route=%3Csip:sip.example.com%3E>", "L:0", ""}),
         501, 501},
        {"sdp01 (an Accept we cannot meet)",
         join({"INVITE sip:user@example.com SIP/2.0", "To: sip:j_user@example.com",
               "Contact: <sip:caller@host15.example.net>", "From: sip:caller@example.net;tag=234",
               "Max-Forwards: 5", "Call-ID: sdp01.ndaksdj9342dasdd", "Accept: text/nobodyKnowsThis",
               "CSeq: 8 INVITE", "Via: SIP/2.0/UDP 192.0.2.15;branch=z9hG4bKkdjuw", "Content-Length: 150",
               "Content-Type: application/sdp", ""}) +
             sdp("192.0.2.5"),
         400, 400},
        // --- Backward compatibility: RFC 2543 (no branch, no From tag, no Content-Length).
        {"inv2543",
         join({"INVITE sip:UserB@example.com SIP/2.0", "Via: SIP/2.0/UDP iftgw.example.com",
               "From: <sip:+13035551111@ift.client.example.net;user=phone>",
               "Record-Route: <sip:UserB@example.com;maddr=ss1.example.com>",
               "To: sip:+16505552222@ss1.example.net;user=phone",
               "Call-ID: inv2543.1717@ift.client.example.com", "CSeq: 56 INVITE",
               "Content-Type: application/sdp", "", "v=0", "o=mhandley 29739 7272939 IN IP4 192.0.2.5", "s=-",
               "c=IN IP4 192.0.2.5", "t=0 0", "m=audio 49217 RTP/AVP 0"}),
         100, 0},
    };
}

// Cases of our own around the receive check, on both transports.
std::vector<Torture> ownSet() {
    const auto options = [](const std::string& callId, const std::string& via, const std::string& cseq,
                            const std::string& extra = {}) {
        return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\n" + via + "\r\nFrom: <sip:pbx@192.0.2.7>;tag=f1\r\n" +
               "To: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId + "\r\n" + cseq + "\r\n" + extra +
               "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    const std::string via = "Via: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-own;rport";
    return {
        {"folded CSeq", options("own-folded-cseq", via, "CSeq: 7\r\n OPTIONS"), 200, 200},
        {"branch on a continuation line",
         options("own-folded-branch", "Via: SIP/2.0/UDP 192.0.2.7:5070\r\n ;branch=z9hG4bK-folded-7",
                 "CSeq: 1 OPTIONS"),
         200,
         200,
         {";branch=z9hG4bK-folded-7"},
         {"z9hG4bK-2543"}},  // the peer's branch, not one made for an RFC 2543 request
        {"CSeq without number",
         options("own-cseq-nan", via, "CSeq: x OPTIONS"),
         400,
         0,
         {"\r\nTo: <sip:alice@127.0.0.1>;tag=", ";received=127.0.0.1;rport=", ";branch=z9hG4bK-own;"}},
        {"bare LF in Call-ID, bad CSeq", options("own-lf\nX-Injected: yes", via, "CSeq: x OPTIONS"), 0, 0},
        {"bare CR in From, bad version",
         "OPTIONS sip:alice@127.0.0.1 SIP/3.0\r\n" + via +
             "\r\nFrom: <sip:p@h>;tag=1\rX-Injected: yes\r\nTo: <sip:a@h>\r\nCall-ID: own-cr\r\nCSeq: 1 "
             "OPTIONS\r\nContent-Length: 0\r\n\r\n",
         0, 0},
        {"NUL in To, bad version",
         "OPTIONS sip:alice@127.0.0.1 SIP/3.0\r\n" + via + "\r\nFrom: <sip:p@h>;tag=1\r\nTo: <sip:a@h>" +
             std::string(1, '\0') +
             "X-Injected: yes\r\nCall-ID: own-nul\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         0, 0},
        {"13-byte bad version", "X Y SIP/9\r\n\r\n", 0, 0},
    };
}

class TortureTest : public CallStackTest {
protected:
    void SetUp() override {
        CallStackTest::SetUp();
        TransportSpec spec;
        spec.type = TransportType::Tcp;
        spec.bindHost = "127.0.0.1";
        const TransportId t = onWorker([&] { return stack.addTransport(spec); });
        ASSERT_NE(t, kInvalidId);
        tcpPort = onWorker([&] { return stack.transportInfo(t)->local.port; });
    }

    // A request the stack answers 200 at once; its answer closes the wait for those before it.
    static std::string sentinel(const std::string& callId, const char* transport) {
        return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/" + std::string(transport) +
               " 127.0.0.1;rport;branch=z9hG4bK-" + callId +
               "\r\nFrom: <sip:s@127.0.0.1>;tag=s\r\nTo: "
               "<sip:alice@127.0.0.1>\r\nCall-ID: " +
               callId + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }

    // The status of the last answer to `c` before the stack answered the sentinel (0: none), every
    // answer kept in `seen`. Each case has a peer of its own, so an answer belongs to it unless it names
    // another Call-ID that the case sent (a second request in the same datagram or stream).
    template <class Receive>
    static int lastAnswer(const Torture& c, const std::string& sentinelId, Receive receive, int timeoutMs,
                          std::string* last) {
        const std::string callId = valueOf(c.text, "Call-ID", "i");
        int code = 0;
        for (;;) {
            const std::string msg = receive(timeoutMs);
            const std::string id = valueOf(msg, "Call-ID", "i");
            if (msg.empty() || id == sentinelId) {
                return code;
            }
            if (id == callId || c.text.find("Call-ID: " + id + "\r\n") == std::string::npos) {
                code = statusOf(msg);
                *last = msg;
            }
        }
    }

    static void expectHas(const Torture& c, const std::string& answer) {
        for (const auto& s : c.has) {
            EXPECT_TRUE(answer.empty() || answer.find(s) != std::string::npos) << s << "\n" << answer;
        }
        for (const auto& s : c.hasNot) {
            EXPECT_EQ(answer.find(s), std::string::npos) << s << "\n" << answer;
        }
    }

    // Each transport on a stack of its own: the same message again would be a retransmission.
    void checkAll(const std::vector<Torture>& set, bool overTcp) {
        for (size_t i = 0; i < set.size(); ++i) {
            const Torture& c = set[i];
            SCOPED_TRACE(std::string(overTcp ? "TCP: " : "UDP: ") + c.name);
            const std::string sentinelId = "sentinel-" + std::to_string(i);
            std::string seen;  // the last answer
            if (!overTcp) {
                // A socket of its own, kept to the end, so no two messages share a sent-by: many share a
                // branch, and would be taken for retransmissions.
                UdpPeer& udp = *udpPeers.emplace_back(std::make_unique<UdpPeer>());
                ASSERT_TRUE(udp.open());
                ASSERT_TRUE(udp.send(withHop(c.text, "127.0.0.1:" + std::to_string(udp.port())), port));
                ASSERT_TRUE(udp.send(sentinel(sentinelId, "UDP"), port));
                const int got = lastAnswer(
                    c, sentinelId, [&](int ms) { return udp.receive(ms); }, 5000, &seen);
                EXPECT_EQ(got, c.udp) << seen;
                expectHas(c, seen);
            } else {
                TcpPeer& tcp = *tcpPeers.emplace_back(std::make_unique<TcpPeer>());
                ASSERT_TRUE(tcp.connect(tcpPort));
                ASSERT_TRUE(tcp.send(withHop(c.text, "127.0.0.1:" + std::to_string(tcp.localPort()))));
                (void)tcp.send(sentinel(sentinelId, "TCP"));
                // A message whose length libre cannot tell keeps the sentinel as its body: the wait ends
                // late.
                const int got = lastAnswer(
                    c, sentinelId, [&](int ms) { return tcp.receive(ms); }, 1500, &seen);
                EXPECT_EQ(got, c.tcp) << seen;
                expectHas(c, seen);
            }
        }
    }

    uint16_t tcpPort = 0;
    std::vector<std::unique_ptr<UdpPeer>> udpPeers;
    std::vector<std::unique_ptr<TcpPeer>> tcpPeers;
};

TEST_F(TortureTest, Rfc4475OverUdp) {
    checkAll(tortureSet(), false);
}

TEST_F(TortureTest, Rfc4475OverTcp) {
    checkAll(tortureSet(), true);
}

TEST_F(TortureTest, ReceiveCheckOverUdp) {
    checkAll(ownSet(), false);
}

TEST_F(TortureTest, ReceiveCheckOverTcp) {
    checkAll(ownSet(), true);
}

}  // namespace
}  // namespace qp::stack::call::test
