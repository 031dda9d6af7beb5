// What our SIP UDP sockets do with a datagram before libre's decoder sees it (LibreUdpGuard.cpp installs
// it). libre 1.1.0 drops, without a word, a request of another SIP version, one whose CSeq has no number,
// one whose top Via has no branch (RFC 2543) and one whose version is not in capitals; the first two
// deserve an answer (505, 400), the last two are mended so that libre takes them. Everything else passes
// untouched: libre's own parser decides.
//
// Answers go to a source address anyone can forge on UDP, and libre copies Via, From, To, Call-ID, CSeq
// and Record-Route byte for byte into its own. It reads a head loosely: a bare LF ends a line, LF LF or
// CR LF LF ends the head, a CR is a blank, NULs before a name leave the header's kind unchanged, a
// 12-bit hash of the name decides which headers it copies, and any start line ending "SIP/2.0" is a
// request. So a request (as libre reads the start line) is dropped, with one log line, unless its head
// is lines ending CR LF with no other control character (HT aside, DEL included), its method a token and
// every header line a token name and a colon, or the continuation of one. A status line passes as it
// came. An answer of ours is built only from a request that holds every header a response copies, and
// only when it is no larger than the request. Folded header lines (RFC 3261 7.3.1) are unfolded before
// anything is read.
//
// Pure text in, text out: no sockets, no libre, no state; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "stack/SipTypes.h"

namespace qp::stack::udpguard {

enum class Action {
    Pass,    // hand the datagram to libre as it came
    Mended,  // hand `text` to libre instead (a branch given, the version in capitals)
    Answer,  // send `text` back to the source and drop the datagram
    Drop,    // drop the datagram silently (`log` says why)
};

struct Verdict {
    Action action = Action::Pass;
    std::string text;
    std::string log;  // one line for the stack log; empty when there is nothing to say
};

// `source` is the datagram's sender: it fills `received` and `rport` of an answer's top Via.
Verdict inspect(std::string_view datagram, const NetAddr& source);

}  // namespace qp::stack::udpguard
