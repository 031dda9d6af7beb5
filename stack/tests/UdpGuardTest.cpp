// The UDP receive check as text in, text out: what it answers, mends, drops and leaves to libre.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack/UdpGuard.h"

using namespace qp::stack;
using udpguard::Action;

namespace {

const NetAddr kSource{"127.0.0.1", 5071};

// Each member is a whole header line with its name and without the CR LF, so a case can also alter
// the name, use a compact form or put stray bytes anywhere. Left as they are, the parts make a
// request that passes unchanged; a case edits what it is about, and the verdict can be traced to
// that edit.
struct Parts {
    std::string start = "OPTIONS sip:alice@127.0.0.1 SIP/2.0";
    std::string via = "Via: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-peer;rport";
    std::string from = "From: <sip:pbx@192.0.2.7>;tag=f1";
    std::string to = "To: <sip:alice@127.0.0.1>";
    std::string callId = "Call-ID: c1@192.0.2.7";
    std::string cseq = "CSeq: 1 OPTIONS";
};

// An empty part is left out along with its line end, which is how a case drops a header. cseq
// comes last of the parts, so text added to it after a CR LF, such as a Subject or Record-Route
// line, becomes a header of its own ahead of the fixed ones.
std::string request(const Parts& p) {
    std::string out = p.start + "\r\n";
    for (const std::string* h : {&p.via, &p.from, &p.to, &p.callId, &p.cseq}) {
        if (!h->empty()) {
            out += *h + "\r\n";
        }
    }
    // What a peer sends besides keeps an answer smaller than the request, as it must be.
    return out +
           "Contact: <sip:pbx@192.0.2.7:5070>\r\nUser-Agent: the test's peer\r\nAllow: INVITE, ACK, "
           "OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

template <class F>
std::string with(F change) {
    Parts p;
    change(p);
    return request(p);
}

// The header lines of a message head, names as written.
std::vector<std::string> headerNames(const std::string& msg) {
    std::vector<std::string> names;
    size_t pos = msg.find("\r\n");
    // pos stays on the CR LF in front of the next header line, beginning with the one that ends
    // the start line. A CR LF CR LF at pos is the end of the head. For a start line, "Via: a",
    // "To: b" and a blank line the result is Via, To.
    while (pos != std::string::npos && pos + 2 < msg.size() && msg.compare(pos, 4, "\r\n\r\n") != 0) {
        const size_t next = msg.find("\r\n", pos + 2);
        // Without a further CR LF next is npos, the line is the rest of the text and the loop ends
        // after it. A line that has no colon is taken whole.
        const std::string line = msg.substr(pos + 2, next - pos - 2);
        names.push_back(line.substr(0, line.find(':')));
        pos = next;
    }
    return names;
}

TEST(UdpGuardTest, WhatEachRequestGets) {
    // has and hasNot are searched in Verdict::text, so they are filled for Mended and Answer,
    // where the text is the rewritten request or the reply. Rows that pass or drop leave them
    // empty.
    struct Case {
        const char* what;
        std::string datagram;
        Action action;
        std::vector<std::string> has = {};     // in the answer or the mended request
        std::vector<std::string> hasNot = {};  // nowhere in it
    };
    // A neighbouring row often marks the limit of a rule. For CSeq, 0002147483647 is 2**31 - 1 and
    // passes, 2147483648 gets a 400, and the 20-digit 36893488147419103232 is 2**65, which would
    // wrap to 0 in a 64-bit counter and must get the 400 as well. Rules also meet in one row: a
    // stray control character in the head turns a request that would be mended or answered into a
    // drop.
    const Case cases[] = {
        {"a plain request is libre's", request({}), Action::Pass},
        {"a response is libre's", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n\r\n",
         Action::Pass},
        {"an incomplete head is libre's", "OPTIONS sip:a@b SIP/2.0\r\nVia: x\r\n", Action::Pass},
        // Folded lines (RFC 3261 7.3.1) are read as one.
        {"folded CSeq", with([](Parts& p) { p.cseq = "CSeq: 7\r\n OPTIONS"; }), Action::Pass},
        {"CSeq folded with a tab", with([](Parts& p) { p.cseq = "cseq: 0009\r\n\t  OPTIONS"; }),
         Action::Pass},
        {"branch on a continuation line",
         with([](Parts& p) { p.via = "Via: SIP/2.0/UDP 192.0.2.7:5070\r\n ;branch=z9hG4bK-peer"; }),
         Action::Pass},
        {"branch with spaces around =",
         with([](Parts& p) { p.via = "v:  SIP  / 2.0  / UDP   192.0.2.7   ;\r\n  branch  =   z9hG4bK9"; }),
         Action::Pass},
        {"a quoted ;branch= is no branch",
         with([](Parts& p) { p.via = "Via: SIP/2.0/UDP 192.0.2.7;x=\";branch=z9hG4bK1\""; }),
         Action::Mended,
         {";branch=z9hG4bK-2543-"}},
        // RFC 2543: a branch made from what identifies the transaction.
        {"no branch",
         with([](Parts& p) { p.via = "Via: SIP/2.0/UDP 192.0.2.7:5070;rport"; }),
         Action::Mended,
         {"Via: SIP/2.0/UDP 192.0.2.7:5070;rport;branch=z9hG4bK-2543-", "\r\nCall-ID: c1@192.0.2.7\r\n"}},
        {"no branch, folded Via of two hops",
         with([](Parts& p) {
             // The comma starts a second hop. Its branch does not count for the first, which has
             // none, so the new branch goes in ahead of the comma. The fold before ;rport comes
             // out as one blank.
             p.via = "Via: SIP/2.0/UDP 192.0.2.7\r\n ;rport, SIP/2.0/UDP 192.0.2.8;branch=z9hG4bKx";
         }),
         Action::Mended,
         {"Via: SIP/2.0/UDP 192.0.2.7 ;rport;branch=z9hG4bK-2543-",
          ", SIP/2.0/UDP 192.0.2.8;branch=z9hG4bKx\r\n"}},
        {"no branch and a bare LF in From", with([](Parts& p) {
             // The missing branch alone would get the request mended. The control character in
             // another header decides, so a request is not repaired and then handed on with it.
             p.via = "Via: SIP/2.0/UDP 192.0.2.7";
             p.from = "From: <sip:pbx@192.0.2.7>;tag=f1\nX-Evil: 1";
         }),
         Action::Drop},
        // A `<` means nothing in a Via: the branch after it is the Via's own.
        {"a < before the branch",
         with([](Parts& p) { p.via = "Via: SIP/2.0/UDP 192.0.2.7;x=<;branch=z9hG4bK-lt"; }), Action::Pass},
        {"a < before the branch, version 7",
         with([](Parts& p) {
             // The wrong version brings an answer, and with it the Via in rebuilt form: received
             // goes to the end of the first hop, ahead of the comma, so the < must neither hide
             // the branch nor swallow the comma.
             p.start = "OPTIONS sip:alice@127.0.0.1 SIP/7.0";
             p.via =
                 "Via: SIP/2.0/UDP 192.0.2.7;x=<;branch=z9hG4bK-lt, SIP/2.0/UDP 192.0.2.8;branch=z9hG4bK-2";
             p.callId = "Call-ID: c1@192.0.2.7 padding the request past the size of its answer";
         }),
         Action::Answer,
         {"\r\nVia: SIP/2.0/UDP 192.0.2.7;x=<;branch=z9hG4bK-lt;received=127.0.0.1, SIP/2.0/UDP "
          "192.0.2.8;branch=z9hG4bK-2\r\n"}},
        // RFC 3261 7.1: the version is case-insensitive; libre reads it in capitals only.
        {"version in lower case",
         with([](Parts& p) { p.start = "OPTIONS sip:alice@127.0.0.1 sip/2.0"; }),
         Action::Mended,
         {"OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
          "192.0.2.7:5070;branch=z9hG4bK-peer;rport\r\n"},
         {"sip/2.0"}},
        {"another protocol's request line is libre's",
         with([](Parts& p) { p.start = "OPTIONS sip:alice@127.0.0.1 HTTP/1.1"; }), Action::Pass},
        {"version in lower case, no branch",
         with([](Parts& p) {
             p.start = "OPTIONS sip:alice@127.0.0.1 Sip/2.0";
             p.via = "Via: SIP/2.0/UDP 192.0.2.7:5070";
         }),
         Action::Mended,
         {"OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-2543-"}},
        // Another version: 505, built from the request's own headers.
        {"version 7",
         with([](Parts& p) { p.start = "OPTIONS sip:alice@127.0.0.1 SIP/7.0"; }),
         Action::Answer,
         {"SIP/2.0 505 Version Not Supported\r\n",
          "\r\nVia: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-peer;received=127.0.0.1;rport=5071\r\n",
          "\r\nFrom: <sip:pbx@192.0.2.7>;tag=f1\r\n", "\r\nTo: <sip:alice@127.0.0.1>;tag=qp",
          "\r\nCall-ID: c1@192.0.2.7\r\n", "\r\nCSeq: 1 OPTIONS\r\n", "\r\nContent-Length: 0\r\n\r\n"},
         {"Max-Forwards"}},
        {"version 7, To tagged already, no rport",
         with([](Parts& p) {
             p.start = "OPTIONS sip:alice@127.0.0.1 SIP/7.0";
             p.via = "Via: SIP/2.0/UDP 192.0.2.7;received=10.0.0.1;branch=z9hG4bK-v";
             // tag=no stands once in the quoted name and once inside the angle brackets, where it
             // belongs to the URI. Only t9, after the closing bracket, is the header's own tag,
             // and since there is one, no ;tag=qp is added.
             p.to = "To: \"A;tag=no\" <sip:alice@127.0.0.1;tag=no>;tag=t9";
         }),
         Action::Answer,
         {"\r\nVia: SIP/2.0/UDP 192.0.2.7;branch=z9hG4bK-v;received=127.0.0.1\r\n",
          "\r\nTo: \"A;tag=no\" <sip:alice@127.0.0.1;tag=no>;tag=t9\r\n"},
         {"rport", "10.0.0.1", ";tag=qp"}},
        {"version 7 with folded headers",
         with([](Parts& p) {
             p.start = "OPTIONS sip:alice@127.0.0.1 SIP/7.0";
             // Folded headers are copied into the answer as single lines. received belongs to the
             // top hop, the one that sent the datagram, and the TCP hop after the comma is copied
             // as it is.
             p.via =
                 "Via: SIP/2.0/UDP 192.0.2.7\r\n  ;branch=z9hG4bK-f, SIP/2.0/TCP 192.0.2.9;branch=z9hG4bK-g";
             p.cseq = "CSeq: 3\r\n OPTIONS";
         }),
         Action::Answer,
         {"\r\nVia: SIP/2.0/UDP 192.0.2.7;branch=z9hG4bK-f;received=127.0.0.1, SIP/2.0/TCP "
          "192.0.2.9;branch=z9hG4bK-g\r\n",
          "\r\nCSeq: 3 OPTIONS\r\n"}},
        {"the 13-byte bad version", "X Y SIP/9\r\n\r\n", Action::Drop},
        {"version 7 without Call-ID", with([](Parts& p) {
             p.start = "OPTIONS sip:alice@127.0.0.1 SIP/7.0";
             // request skips the empty part. A wrong version is otherwise answered, but the answer
             // has to copy Call-ID, so without one the request is dropped.
             p.callId.clear();
         }),
         Action::Drop},
        {"version 7, compact headers",
         "OPTIONS sip:a@127.0.0.1 SIP/3.0\r\nv: SIP/2.0/UDP 192.0.2.7;branch=z9hG4bK-c\r\nf: "
         "<sip:p@h>;tag=1\r\n"
         "t: <sip:a@h>\r\ni: compact-1\r\nCSeq: 1 OPTIONS\r\nm: <sip:p@192.0.2.7:5070>\r\nAllow: INVITE, "
         "ACK, CANCEL, OPTIONS, BYE\r\nUser-Agent: the "
         "test's peer\r\n\r\n",
         Action::Answer,
         {"\r\nCall-ID: compact-1\r\n", "\r\nFrom: <sip:p@h>;tag=1\r\n"}},
        {"ACK of version 7 is never answered", with([](Parts& p) {
             p.start = "ACK sip:alice@127.0.0.1 SIP/7.0";
             p.cseq = "CSeq: 1 ACK";
         }),
         Action::Drop},
        // A CSeq without number (or past 2**31): 400.
        {"CSeq without number",
         with([](Parts& p) { p.cseq = "CSeq: notanumber OPTIONS"; }),
         Action::Answer,
         {"SIP/2.0 400 Bad CSeq\r\n", "\r\nCSeq: notanumber OPTIONS\r\n",
          "\r\nTo: <sip:alice@127.0.0.1>;tag=qp"}},
        {"CSeq of 2**31",
         with([](Parts& p) { p.cseq = "CSeq: 2147483648 OPTIONS"; }),
         Action::Answer,
         {"SIP/2.0 400 Bad CSeq\r\n"}},
        {"CSeq of 20 digits",
         with([](Parts& p) { p.cseq = "CSeq: 36893488147419103232 OPTIONS"; }),
         Action::Answer,
         {"SIP/2.0 400 Bad CSeq\r\n"}},
        {"CSeq of 2**31 - 1 with leading zeros",
         with([](Parts& p) { p.cseq = "CSeq: 0002147483647 OPTIONS"; }), Action::Pass},
        // Header injection: control characters in what the answer copies.
        {"bare LF in Call-ID", with([](Parts& p) {
             // Version 7 makes the guard write the answer itself. Copied as it stands, the LF
             // would let X-Injected appear as a header line of that answer.
             p.start = "OPTIONS sip:alice@127.0.0.1 SIP/7.0";
             p.callId = "Call-ID: c1\nX-Injected: yes";
         }),
         Action::Drop},
        {"bare CR in From", with([](Parts& p) {
             // A CSeq without a number leads to the 400 instead of the 505, so the check for
             // control characters is tried on that way to an answer too.
             p.cseq = "CSeq: x OPTIONS";
             p.from = "From: <sip:pbx@h>;tag=1\rX-Injected: yes";
         }),
         Action::Drop},
        {"NUL in To", with([](Parts& p) {
             p.cseq = "CSeq: x OPTIONS";
             // The NUL is added as a std::string of length 1, because inside a plain literal it
             // would end the text and X-Injected would be lost.
             p.to = "To: <sip:a@h>" + std::string(1, '\0') + "X-Injected: yes";
         }),
         Action::Drop},
        {"bare LF in a second Via",
         "OPTIONS sip:a@h SIP/7.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nVia: SIP/2.0/UDP g\nX-Injected: "
         "yes\r\n"
         "From: <sip:p@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
         Action::Drop},
        {"ESC in CSeq", with([](Parts& p) { p.cseq = "CSeq: x OPTIONS\x1b[2J"; }), Action::Drop},
        {"DEL in Call-ID, bad CSeq", with([](Parts& p) {
             p.cseq = "CSeq: x OPTIONS";
             // 0x7f lies above the printable range, so a test for values below 0x20 alone would
             // let it through. The escape ends at the @, which is no hex digit.
             p.callId = "Call-ID: c1\x7f@192.0.2.7";
         }),
         Action::Drop},
        // A request libre would answer: its answer would copy the character.
        {"bare CR in Call-ID", with([](Parts& p) { p.callId = "Call-ID: c1@h\rX-Injected: cr"; }),
         Action::Drop},
        {"DEL in To", with([](Parts& p) { p.to = "To: <sip:alice@127.0.0.1>\x7f"; }), Action::Drop},
        {"NUL in a compact From", with([](Parts& p) { p.from = std::string("f: <sip:pbx@h>;tag=1") + '\0'; }),
         Action::Drop},
        {"bare LF in Record-Route",
         with([](Parts& p) { p.cseq = "CSeq: 1 OPTIONS\r\nRecord-Route: <sip:p@h;lr>\nX-Injected: rr"; }),
         Action::Drop},
        {"0x1F in Call-ID", with([](Parts& p) { p.callId = "Call-ID: c1\x1f@192.0.2.7"; }), Action::Drop},
        {"a tab is whitespace", with([](Parts& p) { p.callId = "Call-ID:\tc1@192.0.2.7\t"; }), Action::Pass},
        // Anywhere in the head: libre picks the headers it copies by a 12-bit hash of the name, and our
        // own answers copy others (a 420 names the Require options).
        {"a control character in a header no answer copies",
         with([](Parts& p) { p.cseq = "CSeq: 1 OPTIONS\r\nSubject: a\x01b"; }), Action::Drop},
        {"DEL in the Request-URI", with([](Parts& p) { p.start = "OPTIONS sip:al\x7fice@h SIP/2.0"; }),
         Action::Drop},
        {"a control character in the body is the body's", request({}) + "v=0\r\n\x01\x00\x1b\r\n",
         Action::Pass},
        {"UTF-8 in a display name",
         with([](Parts& p) { p.from = "From: \"J\xc3\xbcrg\" <sip:pbx@192.0.2.7>;tag=f1"; }), Action::Pass},
        // What libre reads otherwise than lines ending CR LF.
        {"CR between Call-ID and its colon",
         with([](Parts& p) { p.callId = "Call-ID\r: c1\rX-Injected: y"; }), Action::Drop},
        {"NUL before a header name", with([](Parts& p) { p.callId = std::string(1, '\0') + "Call-ID: c1"; }),
         Action::Drop},
        {"a head of LF line ends",
         "OPTIONS sip:a@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:p@h>;tag=1\nTo: "
         "<sip:a@h>\nCall-ID: c1\nCSeq: 1 OPTIONS\n\n",
         Action::Drop},
        {"a head ending CR LF LF", with([](Parts& p) { p.cseq = "CSeq: 1 OPTIONS\r\n\nX: y"; }),
         Action::Drop},
        {"a head ending LF CR LF", with([](Parts& p) { p.cseq = "CSeq: 1 OPTIONS\n\r\nX: y"; }),
         Action::Drop},
        {"a bare LF with no blank line after", "OPTIONS sip:a@h SIP/2.0\r\nCall-ID: c1\rX: y\n\n",
         Action::Drop},
        {"a bare LF inside Subject",
         with([](Parts& p) { p.cseq = "CSeq: 1 OPTIONS\r\nSubject: hi\nCall-ID: c2"; }), Action::Drop},
        {"a fold between Call-ID and its colon",
         with([](Parts& p) { p.callId = "Call-ID \r\n\t: c1@192.0.2.7"; }), Action::Drop},
        {"a header name with a blank", with([](Parts& p) { p.callId = "Call ID: c1@192.0.2.7"; }),
         Action::Drop},
        {"a continuation line before any header",
         "OPTIONS sip:a@h SIP/2.0\r\n Call-ID: c1\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n\r\n",
         Action::Drop},
        // libre reads headers from past the request line's own CR LF: a blank line there and then a blank
        // is a folded line, and the head goes on.
        {"a folded line after a blank line after the request line",
         "OPTIONS sip:a@h SIP/2.0\r\n\r\n X: y\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nCall-ID: "
         "c1\x1b[2J\r\n\r\n",
         Action::Drop},
        {"the same without a control character",
         "OPTIONS sip:a@h SIP/2.0\r\n\r\n X: y\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nCall-ID: c1\r\n\r\n",
         Action::Drop},
        {"blanks between a name and its colon",
         with([](Parts& p) { p.callId = "Call-ID \t : c1@192.0.2.7"; }), Action::Pass},
        // libre takes any start line ending "SIP/2.0" for a request (a 501), whatever its method.
        {"method SIP/2.0", with([](Parts& p) { p.start = "SIP/2.0 sip:alice@127.0.0.1 SIP/2.0"; }),
         Action::Drop},
        {"method SIP/x", with([](Parts& p) { p.start = "SIP/x sip:alice@127.0.0.1 SIP/2.0"; }), Action::Drop},
        {"method with a quote", with([](Parts& p) { p.start = "OPT\"IONS sip:alice@127.0.0.1 SIP/2.0"; }),
         Action::Drop},
        {"a status line with a bare CR is libre's", "SIP/2.0 200 OK\r\nCall-ID: c\rX: y\r\n\r\n",
         Action::Pass},
        {"a status line whose reason looks like a version",
         "SIP/2.0 200 SIP/3.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n\r\n", Action::Pass},
        // libre reads the version of a status line as it comes (any case): a response in small letters is
        // still a response, whatever its reason says.
        {"a status line in small letters whose reason looks like another version",
         "sip/2.0 200 SIP/3.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n\r\n", Action::Pass},
        {"a status line in small letters whose reason looks like its version",
         "sip/2.0 180 sip/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n\r\n", Action::Pass},
        // libre finds no request line in these, and drops them.
        {"two spaces in the request line",
         with([](Parts& p) { p.start = "OPTIONS  sip:alice@127.0.0.1 SIP/2.0"; }), Action::Pass},
        {"blanks after the version",
         with([](Parts& p) { p.start = "OPTIONS sip:alice@127.0.0.1 SIP/2.0  "; }), Action::Pass},
        // Many compact Vias: the answer names each in full and adds received and a To tag.
        {"an answer larger than the request",
         "OPTIONS sip:a@h SIP/3.0\r\n" +
             [] {
                 std::string vias;
                 // Twenty lines such as v:SIP/2.0/UDP h0;branch=z9hG4bK0. Writing v: out as "Via:
                 // " costs three bytes, 60 over the twenty, and the request has no Contact, Allow
                 // or User-Agent whose absence from the answer would make up for it.
                 for (int i = 0; i < 20; ++i) {
                     vias += "v:SIP/2.0/UDP h" + std::to_string(i) + ";branch=z9hG4bK" + std::to_string(i) +
                             "\r\n";
                 }
                 return vias;
             }() +
             "f:<sip:p@h>;tag=1\r\nt:<sip:a@h>\r\ni:c\r\nCSeq:1 OPTIONS\r\n\r\n",
         Action::Drop},
        {"a line that is no header", with([](Parts& p) {
             p.cseq = "CSeq: x OPTIONS";
             // The added line has no colon and cannot be read as a header, so the request is
             // dropped where the bad CSeq alone would get a 400.
             p.to = "To: <sip:a@h>\r\nX-Injected yes";
         }),
         Action::Drop},
    };
    for (const Case& c : cases) {
        const udpguard::Verdict v = udpguard::inspect(c.datagram, kSource);
        EXPECT_EQ(v.action, c.action) << c.what << "\n" << v.text;
        for (const auto& s : c.has) {
            EXPECT_NE(v.text.find(s), std::string::npos) << c.what << ": " << s << "\n" << v.text;
        }
        for (const auto& s : c.hasNot) {
            EXPECT_EQ(v.text.find(s), std::string::npos) << c.what << ": " << s << "\n" << v.text;
        }
        // These checks hold for whichever row is answered, so a new row gets them without further
        // work. The list of names is closed: a Contact, Allow or User-Agent taken over from the
        // request would fail it. Content-Length has to be the last header of the head.
        if (v.action == Action::Answer) {
            EXPECT_LE(v.text.size(), c.datagram.size()) << c.what;
            EXPECT_EQ(headerNames(v.text).back(), "Content-Length") << c.what;
            for (const auto& name : headerNames(v.text)) {
                EXPECT_TRUE(name == "Via" || name == "From" || name == "To" || name == "Call-ID" ||
                            name == "CSeq" || name == "Content-Length")
                    << c.what << ": " << name;
            }
        }
        if (v.action == Action::Drop || v.action == Action::Answer) {
            EXPECT_FALSE(v.log.empty()) << c.what;
        }
        // Runs for each verdict, an empty log passing by itself. Bytes from 0x80 up fail as well:
        // as signed char they are negative and below the blank, as unsigned they are above 0x7e.
        // So text quoted from a request has to be made printable before it is logged.
        for (const char ch : v.log) {
            EXPECT_TRUE(ch >= ' ' && ch < 0x7f) << c.what << ": the log line holds a control character";
        }
    }
}

// A forged source never gets more bytes back than it sent: an answer as long as its request goes out, one
// a byte longer does not. The padding is a header no answer copies.
TEST(UdpGuardTest, AnAnswerIsNeverLongerThanItsRequest) {
    // pad changes the request's length and nothing in the answer, since X-Pad is not copied. That
    // lets the test move the request's size byte by byte around a fixed answer.
    const auto padded = [](size_t pad) {
        return "OPTIONS sip:alice@127.0.0.1 SIP/7.0\r\nVia: SIP/2.0/UDP "
               "192.0.2.7:5070;branch=z9hG4bK-p;rport\r\n"
               "From: <sip:pbx@192.0.2.7>;tag=f1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: c1\r\nCSeq: 1 "
               "OPTIONS\r\nX-Pad: " +
               std::string(pad, 'p') + "\r\n\r\n";
    };
    const size_t roomy = 400;
    const udpguard::Verdict v = udpguard::inspect(padded(roomy), kSource);
    ASSERT_EQ(v.action, Action::Answer) << v.log;
    // The bytes by which the request exceeds its answer. If the request had 580 and the answer
    // 300, spare would be 280, and cutting the padding from 400 to 120 would make both equally
    // long.
    const size_t spare = padded(roomy).size() - v.text.size();
    // Keeps the unsigned subtractions below from wrapping: spare is then roomy - 1 at most, so
    // roomy - spare - 1 is at least 0.
    ASSERT_LT(spare, roomy);
    const std::string same = padded(roomy - spare);
    ASSERT_EQ(same.size(), v.text.size());
    const udpguard::Verdict exact = udpguard::inspect(same, kSource);
    EXPECT_EQ(exact.action, Action::Answer) << exact.log;
    EXPECT_EQ(exact.text, v.text);
    const udpguard::Verdict over = udpguard::inspect(padded(roomy - spare - 1), kSource);
    EXPECT_EQ(over.action, Action::Drop);
    // Checking the reason rules out that the request was dropped for something else.
    EXPECT_NE(over.log.find("larger than the request"), std::string::npos) << over.log;
}

// A retransmission gets the same answer, To tag included; another transaction gets another tag. The
// mended branch is the same for an INVITE and its CANCEL, another for the next INVITE.
TEST(UdpGuardTest, TagsAndBranchesFollowTheTransaction) {
    // A wrong version makes inspect write an answer, so there is a To tag to compare. Only the
    // CSeq varies between the calls.
    const auto v7 = [](const std::string& cseq) {
        return with([&](Parts& p) {
            p.start = "OPTIONS sip:alice@127.0.0.1 SIP/7.0";
            p.cseq = "CSeq: " + cseq;
        });
    };
    const std::string first = udpguard::inspect(v7("1 OPTIONS"), kSource).text;
    EXPECT_EQ(udpguard::inspect(v7("1 OPTIONS"), kSource).text, first);
    EXPECT_NE(udpguard::inspect(v7("2 OPTIONS"), kSource).text.substr(first.find(";tag=qp")),
              first.substr(first.find(";tag=qp")));

    // Takes the branch out of the mended request: the Via is given none, so what is found was made
    // by inspect. The result runs from ;branch= to the line end and is empty when there is no
    // branch.
    const auto branchOf = [](const std::string& method, const std::string& cseq) {
        const std::string text = udpguard::inspect(with([&](Parts& p) {
                                                       p.start = method + " sip:alice@127.0.0.1 SIP/2.0";
                                                       p.via = "Via: SIP/2.0/UDP 192.0.2.7:5070";
                                                       p.cseq = "CSeq: " + cseq;
                                                   }),
                                                   kSource)
                                     .text;
        const size_t at = text.find(";branch=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find("\r\n", at) - at);
    };
    // Comes first because two empty strings would be equal, and the comparison with CANCEL would
    // then pass without any branch.
    EXPECT_FALSE(branchOf("INVITE", "5 INVITE").empty());
    // A CANCEL is matched to its INVITE by the branch, so the method must not enter into it,
    // neither from the start line nor from the CSeq. The CSeq number must, as the comparison of 5
    // with 6 shows.
    EXPECT_EQ(branchOf("INVITE", "5 INVITE"), branchOf("CANCEL", "5 CANCEL"));
    EXPECT_NE(branchOf("INVITE", "5 INVITE"), branchOf("INVITE", "6 INVITE"));
}

}  // namespace
