/*
 * Runs the SDP offer/answer exchange of a call and the audio stream that results from it.
 * prepareMedia picks a local address, opens the RTP sockets and builds the local audio line;
 * buildOffer or buildAnswer turns that line into SDP, and takeAnswer reads the peer's reply. Their
 * shared result is c->neg with the negotiated flag, from which updateMedia makes, keeps or
 * replaces the stream and reportMedia derives the status. So the order is prepare, negotiate,
 * update, report, with c->offerSent telling whether an answer is awaited. The address helpers keep
 * media and Contact in an IP family the peer can reach.
 */
#include "stack/call/CallManagerImpl.h"

#include <arpa/inet.h>
#include <strings.h>

#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"

namespace qp::stack::call {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// SDP and media

std::string CallManager::Impl::localAddr(Call* c) const {
    // A configured media address wins over any lookup. The tries below run from specific to
    // general and end in a loopback literal, so the caller gets a non-empty address even on a host
    // with no network.
    if (!c->acc.mediaIp.empty()) {
        return c->acc.mediaIp;
    }
    char buf[64];
    if (c->acc.ipv6) {
        struct sa a6 {};
        if (net_default_source_addr_get(AF_INET6, &a6) == 0 && sa_isset(&a6, SA_ADDR) &&
            sa_ntop(&a6, buf, sizeof buf) == 0) {
            return buf;
        }
        return "::1";
    }
    // The address of the SIP transport that reaches a numeric target (a loopback peer: loopback).
    struct uri u {};
    struct pl pl;
    pl_set_str(&pl, c->targetUri.c_str());
    struct sa dst {
    }, laddr{};
    // Each test guards the next. sa_set takes numeric hosts only, so a target given by name drops
    // to the default IPv4 address below. The wildcard address is refused, since in SDP it gives
    // the peer nowhere to send.
    if (!c->targetUri.empty() && uri_decode(&u, &pl) == 0 && sa_set(&dst, &u.host, 5060) == 0 &&
        sip_transp_laddr(sip(), &laddr, SIP_TRANSP_UDP, &dst) == 0 && sa_isset(&laddr, SA_ADDR) &&
        !sa_is_any(&laddr) && sa_ntop(&laddr, buf, sizeof buf) == 0) {
        return buf;
    }
    struct sa a {};
    if (net_default_source_addr_get(AF_INET, &a) == 0 && sa_isset(&a, SA_ADDR)) {
        if (sa_ntop(&a, buf, sizeof buf) == 0) {
            return buf;
        }
    }
    return "127.0.0.1";
}

// The SIP transport's address of this family toward `peer` (a numeric address, may be empty), else loopback
// for a peer on loopback, else the machine's default source address of the family; empty when the machine
// has none.
std::string CallManager::Impl::localAddrOfFamily(int family, const std::string& peer) const {
    char buf[64];
    struct sa dst {
    }, laddr{};
    // The peer must be numeric and of the wanted family. An IPv4 peer with family AF_INET6 skips
    // both the transport lookup and the loopback case and gets the machine's default IPv6 address,
    // if there is one.
    const bool numericPeer =
        !peer.empty() && sa_set_str(&dst, peer.c_str(), 5060) == 0 && sa_af(&dst) == family;
    if (numericPeer && sip_transp_laddr(sip(), &laddr, SIP_TRANSP_UDP, &dst) == 0 &&
        sa_isset(&laddr, SA_ADDR) && !sa_is_any(&laddr) && sa_af(&laddr) == family &&
        sa_ntop(&laddr, buf, sizeof buf) == 0) {
        return buf;
    }
    if (numericPeer && sa_is_loopback(&dst)) {
        return family == AF_INET6 ? "::1" : "127.0.0.1";
    }
    struct sa a {};
    if (net_default_source_addr_get(family, &a) == 0 && sa_isset(&a, SA_ADDR) &&
        sa_ntop(&a, buf, sizeof buf) == 0) {
        return buf;
    }
    return {};
}

// A Contact registered over IPv4 names an address an IPv6 peer cannot reach (and the reverse): its 200 would
// go unacknowledged, its requests in the dialog nowhere. A Contact the user forced stays as configured.
void CallManager::Impl::contactTowards(Call* c, const struct sa* peer, enum sip_transp tp,
                                       const struct sa* arrivedOn) {
    if (c->acc.contactForced || !sa_isset(peer, SA_ADDR)) {
        return;
    }
    struct sa local {};
    // The peer has already reached the address its request arrived on, so that is preferred to a
    // lookup. SA_ALL asks for address and port together, because both end up in the Contact.
    if (arrivedOn != nullptr && sa_isset(arrivedOn, SA_ALL) && !sa_is_any(arrivedOn)) {
        sa_cpy(&local, arrivedOn);
    } else if (sip_transp_laddr(sip(), &local, tp, peer) != 0 || sa_af(&local) != sa_af(peer)) {
        return;
    }
    if (sa_is_any(&local)) {
        // A transport bound to every address: the family's address the media would take toward the peer.
        char buf[64];
        const uint16_t port = sa_port(&local);
        const std::string ip = sa_ntop(peer, buf, sizeof buf) == 0 ? localAddrOfFamily(sa_af(peer), buf) : "";
        if (ip.empty() || sa_set_str(&local, ip.c_str(), port) != 0) {
            return;
        }
    }
    // contactOnFamily returns the same text when no move is needed or possible, so comparing
    // strings shows whether anything changed. A second call for the same family changes nothing.
    const std::string moved = contactOnFamily(c->acc.contact, &local, tp);
    if (moved != c->acc.contact) {
        StackLog::writef(3, kCallsSender, "call %d: Contact %s for a peer on %s", c->id, moved.c_str(),
                         sa_af(peer) == AF_INET6 ? "IPv6" : "IPv4");
        c->acc.contact = moved;
    }
}

namespace {

int familyOf(const std::string& ip) {
    unsigned char buf[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET6, ip.c_str(), buf) == 1) {
        return AF_INET6;
    }
    return inet_pton(AF_INET, ip.c_str(), buf) == 1 ? AF_INET : AF_UNSPEC;
}

}  // namespace

// A domain name, an empty text or an unreadable URI gives AF_UNSPEC and leaves *host untouched, so
// test the return value before using host.
int detail::uriHostFamily(const std::string& uriText, std::string* host) {
    struct uri u {};
    struct pl pl;
    pl_set_str(&pl, uriText.c_str());
    if (uriText.empty() || uri_decode(&u, &pl) != 0 || (u.af != AF_INET && u.af != AF_INET6)) {
        return AF_UNSPEC;
    }
    *host = std::string(u.host.p, u.host.l);
    return u.af;
}

enum sip_transp detail::uriTransport(const std::string& uriText) {
    struct uri u {};
    struct pl pl, val;
    pl_set_str(&pl, uriText.c_str());
    if (uri_decode(&u, &pl) != 0) {
        return SIP_TRANSP_UDP;
    }
    // An explicit tcp or tls is honoured before the scheme is looked at. Other values fall
    // through: sips with transport=udp yields TLS, sip with it yields UDP.
    if (msg_param_decode(&u.params, "transport", &val) == 0) {
        if (pl_strcasecmp(&val, "tcp") == 0) {
            return SIP_TRANSP_TCP;
        }
        if (pl_strcasecmp(&val, "tls") == 0) {
            return SIP_TRANSP_TLS;
        }
    }
    return pl_strcasecmp(&u.scheme, "sips") == 0 ? SIP_TRANSP_TLS : SIP_TRANSP_UDP;
}

// Rebuilds the Contact around local's address and port, keeping user, password, headers and the
// other parameters. The text comes back unchanged when its host is a name or when the families
// already agree; a transport parameter that differs from tp then stays too.
std::string detail::contactOnFamily(const std::string& contact, const struct sa* local, enum sip_transp tp) {
    struct uri u {};
    struct pl pl;
    pl_set_str(&pl, contact.c_str());
    if (contact.find(':') == std::string::npos || uri_decode(&u, &pl) != 0 ||
        (u.af != AF_INET && u.af != AF_INET6) || !sa_isset(local, SA_ALL) || sa_is_any(local) ||
        u.af == sa_af(local)) {
        return contact;
    }
    // libre's decoder skips what precedes a scheme it can match: only a URI that is a sip: or sips: one
    // from its first character is moved.
    if (u.scheme.p != contact.c_str() ||
        (pl_strcasecmp(&u.scheme, "sip") != 0 && pl_strcasecmp(&u.scheme, "sips") != 0)) {
        return contact;
    }
    char addr[96];
    if (re_snprintf(addr, sizeof addr, "%J", local) < 0) {
        return contact;
    }
    std::string out = plToString(u.scheme) + ":";
    if (pl_isset(&u.user)) {
        out += plToString(u.user);
        if (pl_isset(&u.password)) {
            out += ":" + plToString(u.password);
        }
        out += "@";
    }
    out += addr;
    // Every parameter but the transport, which becomes the one the call uses.
    const std::string params = plToString(u.params);
    // With ";ob;transport=tcp;x=1" the pieces are ";ob", ";transport=tcp" and ";x=1"; the second
    // is dropped, leaving ";ob;x=1". Each piece keeps its leading semicolon, so it can be appended
    // as it is.
    for (size_t at = params.find(';'); at != std::string::npos;) {
        const size_t next = params.find(';', at + 1);
        const std::string one = params.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Without an '=' find gives npos, and the huge length runs to the end, so the whole piece
        // after the semicolon is the name. A lone ";" is left out by the size test.
        const std::string name = one.substr(1, one.find('=') - 1);
        if (one.size() > 1 && strcasecmp(name.c_str(), "transport") != 0) {
            out += one;
        }
        at = next;
    }
    out += sip_transp_param(tp);
    if (pl_isset(&u.headers)) {
        const std::string headers = plToString(u.headers);
        out += (headers.front() == '?' ? "" : "?") + headers;
    }
    return out;
}

// The first audio line with a port other than 0 decides, and later ones are not looked at. *addr
// is filled even when it holds a host name and the family is AF_UNSPEC.
int detail::offerFamily(const SdpSession& offer, std::string* addr) {
    for (const SdpMedia& m : offer.media) {
        if (m.type == "audio" && m.port != 0) {
            *addr = offer.mediaAddr(m);
            return familyOf(*addr);
        }
    }
    return AF_UNSPEC;
}

// rtpFirst and rtpNext are shared by the manager's calls, so a second call with the same
// configured port starts past the pair the first one took. A different first port restarts the
// sequence there.
uint16_t CallManager::Impl::rtpSearchStart(uint16_t first) {
    if (first == 0) {
        return 0;
    }
    if (first != rtpFirst) {
        rtpFirst = first;
        rtpNext = first;
    }
    return rtpNext;
}

void CallManager::Impl::rtpPortTaken(uint16_t first, uint16_t port) {
    if (first == 0 || first != rtpFirst) {
        return;
    }
    // RTP and RTCP take two ports, hence the step of 2: first 4000 and port 4000 make the next
    // start 4002. Port 3000, found by the fallback search, gives 3002, which is below first, so
    // the start returns to 4000. The sum is unsigned because 65534 + 2 would wrap in 16 bits
    // before the test.
    const unsigned next = unsigned(port) + 2;
    rtpNext = next < first || next >= unsigned(first) + kRtpPortSpan || next > 65534 ? first : uint16_t(next);
}

// Stacks the transports for one call: the UDP pair, whatever the hook returns, then SRTP unless it
// is disabled. With AF_UNSPEC the choice of localAddr stands. On failure *err has the reason, and
// the call's transport and audio line are still the old ones.
bool CallManager::Impl::prepareMedia(Call* c, std::string* err, int family, const std::string& peer) {
    if (!codecs) {
        *err = "no codec manager";
        return false;
    }
    std::string ip = localAddr(c);
    if (family != AF_UNSPEC && familyOf(ip) != family) {
        const std::string other = localAddrOfFamily(family, peer);
        if (!other.empty()) {
            ip = other;
        } else {
            StackLog::writef(3, kCallsSender, "call %d: no %s address for the media: %s offered", c->id,
                             family == AF_INET6 ? "IPv6" : "IPv4", ip.c_str());
        }
    }
    std::shared_ptr<media::UdpMediaTransport> udp;
    media::Status st = media::UdpMediaTransport::create(ip, rtpSearchStart(c->acc.rtpPort), &udp);
    if (st != media::kOk && c->acc.rtpPort != 0) {
        st = media::UdpMediaTransport::create(ip, 0, &udp);
    }
    if (st != media::kOk) {
        *err = std::string("no RTP port: ") + media::statusText(st);
        return false;
    }
    // The UDP pair is asked, not the finished transport: once the hook has replaced the pair, the
    // reported port may have nothing to do with the local range.
    if (media::MediaTransportInfo ti; udp->getInfo(&ti) == media::kOk) {
        rtpPortTaken(c->acc.rtpPort, ti.localRtp.port);
    }
    if (c->acc.qosType > 0 && udp->setQosType(static_cast<unsigned>(c->acc.qosType)) != media::kOk) {
        StackLog::writef(3, kCallsSender, "call %d: RTP socket not marked for QoS", c->id);
    }
    // The hook may replace the socket pair (the tunnel); SRTP then layers over what it returns, so keys
    // offered in the SDP always protect what goes out.
    std::shared_ptr<media::MediaTransport> base = callbacks().onCreateMediaTransport(c->id, 0, udp, 0);
    if (!base) {
        base = udp;
    }
    if (c->acc.srtp != media::SrtpUse::Disabled) {
        c->srtp = std::make_shared<media::SrtpTransport>(base, c->acc.srtp);
        c->transport = c->srtp;
    } else {
        c->transport = base;
    }
    c->transport->mediaCreate(0);
    // The local audio line, through the engine's hook, is made once per call; its address and ports are
    // those of the transport in use.
    media::MediaTransportInfo ti;
    c->transport->getInfo(&ti);
    if (!ti.localRtp.ip.empty()) {
        ip = ti.localRtp.ip;
    }
    c->mediaIp = ip;
    c->localAudio = buildAudioMedia(*codecs, ip, ti.localRtp.port, ti.localRtcp.port);
    callbacks().onCallAudioMediaCreated(c->id, c->localAudio);
    return true;
}

// *undo is written only after a completed move; otherwise it stays as the caller passed it. It
// holds c as a plain pointer, so it may be run only while the Call exists.
void CallManager::Impl::followOfferFamily(Call* c, const SdpSession& offer, std::function<void()>* undo) {
    std::string offerAddr;
    const int family = offerFamily(offer, &offerAddr);
    if (family == AF_UNSPEC || c->mediaIp.empty() || familyOf(c->mediaIp) == family) {
        return;
    }
    // The running stream keeps the old transport until updateMedia replaces it.
    auto oldTransport = c->transport;
    auto oldSrtp = c->srtp;
    SdpMedia oldAudio = c->localAudio;
    std::string oldIp = c->mediaIp;
    auto restore = [c, oldTransport, oldSrtp, oldAudio, oldIp] {
        c->transport = oldTransport;
        c->srtp = oldSrtp;
        c->localAudio = oldAudio;
        c->mediaIp = oldIp;
    };
    std::string why;
    if (!prepareMedia(c, &why, family, offerAddr)) {
        StackLog::writef(1, kCallsSender, "call %d: media stay on %s: %s", c->id, oldIp.c_str(), why.c_str());
        restore();
        return;
    }
    // prepareMedia also succeeds when it found no address of the wanted family and opened the
    // other one, so its result alone does not prove the move.
    if (familyOf(c->mediaIp) != family) {
        restore();  // no address of that family here: the answer stays on the old one
        return;
    }
    StackLog::writef(3, kCallsSender, "call %d: media move from %s to %s", c->id, oldIp.c_str(),
                     c->mediaIp.c_str());
    *undo = restore;
}

// The session id lasts for the call while the version rises with each description, which is how a
// peer tells a changed description from a repeated one (RFC 3264). Each call here uses up a
// version, so to repeat an offer resend its text instead of building it again.
SdpSession CallManager::Impl::newSdp(Call* c) {
    SdpSession s;
    std::string ip = c->mediaIp.empty() ? localAddr(c) : c->mediaIp;
    s.originUser = "-";
    if (c->local.sessionId == 0) {
        c->local.sessionId = rand_u32() & 0x7fffffff;
    }
    s.sessionId = c->local.sessionId;
    s.sessionVersion = c->sdpVersion++;
    s.originAddr = ip;
    s.connAddr = ip;
    s.sessionName = "qorphone";
    return s;
}

std::string CallManager::Impl::buildOffer(Call* c, bool initial) {
    SdpSession s = newSdp(c);
    SdpMedia audio = c->localAudio;
    if (c->srtp) {
        audio.proto = c->srtp->sdpProtocol();
        // New keys are made for the first offer or while SRTP is not active. Later offers repeat
        // the crypto lines of the last local description, so a hold does not change the keys of a
        // running stream. c->local must therefore not be replaced before this loop.
        if (initial || !c->srtp->active()) {
            for (auto& line : c->srtp->createOffer()) {
                audio.attrs.push_back({"crypto", line});
            }
        } else {
            for (auto& a : c->local.media) {
                for (auto& line : a.attrValues("crypto")) {
                    audio.attrs.push_back({"crypto", line});
                }
            }
        }
    }
    if (c->transport && c->transport->encodeSdp(audio.proto, nullptr) == media::kESdpTransportUnsupported) {
        audio.port = 0;
    }
    audio.dir = c->localHold ? SdpDir::SendOnly : SdpDir::SendRecv;
    s.media.push_back(std::move(audio));
    // The hook runs before the copy into c->local and before the encoding, so the description
    // later matched against the answer is the one that was sent.
    callbacks().onCallSdpCreated(c->id, s, nullptr);
    c->local = s;
    c->offerSent = true;
    return encodeSdp(s);
}

// On refusal *failCode is 488, and c->neg and c->offerSent keep their values, so the earlier
// agreement still describes the stream. The remote line counts are set before the checks and
// follow a refused offer too.
bool CallManager::Impl::buildAnswer(Call* c, const SdpSession& offer, std::string* sdp, int* failCode) {
    CallSetting setting;
    callbacks().onCallRxOffer(c->id, offer, &setting);
    c->remoteAudio = 0;
    c->remoteVideo = 0;
    // Lines with port 0 are disabled and not counted. The sum in brackets is 1 for audio or video
    // and 0 for other types, so audio, video and an application line give 1 and 1.
    for (const auto& m : offer.media) {
        if (m.port != 0) {
            (m.type == "audio" ? c->remoteAudio : c->remoteVideo) += (m.type == "audio" || m.type == "video");
        }
    }
    SdpSession s = newSdp(c);
    AudioNegotiation neg;
    std::string why;
    SdpDir want = c->localHold ? SdpDir::SendOnly : SdpDir::SendRecv;
    // SRTP off takes plain RTP only, mandatory SRTP only SRTP (RFC 3264: other lines get port 0).
    const unsigned profiles = !c->srtp                                      ? kProfileAvp
                              : c->srtp->use() == media::SrtpUse::Mandatory ? kProfileSavp
                                                                            : kProfileAvp | kProfileSavp;
    if (!answerOffer(*codecs, offer, c->localAudio, want, &s.media, &neg, &why, profiles)) {
        StackLog::writef(1, kCallsSender, "call %d: offer refused: %s", c->id, why.c_str());
        *failCode = 488;
        return false;
    }
    // The reference points into s.media, so the protocol and crypto set below land in the answer
    // itself.
    SdpMedia& audio = s.media[static_cast<size_t>(neg.mediaIndex)];
    if (c->srtp) {
        std::string crypto;
        media::Status st = c->srtp->answerOffer(neg.remoteCrypto, &crypto);
        if (st != media::kOk) {
            StackLog::writef(1, kCallsSender, "call %d: offer refused: %s", c->id, media::statusText(st));
            *failCode = 488;
            return false;
        }
        if (crypto.empty() && strcasecmp(neg.remoteProto.c_str(), "RTP/SAVP") == 0) {
            // An SRTP line must be answered with SRTP: no crypto of the offer is usable.
            StackLog::writef(1, kCallsSender, "call %d: offer refused: no usable crypto on an SRTP line",
                             c->id);
            *failCode = 488;
            return false;
        }
        audio.proto = crypto.empty() ? "RTP/AVP" : neg.remoteProto;
        if (!crypto.empty()) {
            audio.attrs.push_back({"crypto", crypto});
        }
    }
    if (c->transport) {
        std::string rp = neg.remoteProto;
        if (c->transport->encodeSdp(audio.proto, &rp) == media::kESdpTransportUnsupported) {
            *failCode = 488;
            return false;
        }
    }
    callbacks().onCallSdpCreated(c->id, s, &offer);
    c->local = s;
    c->neg = neg;
    c->negotiated = true;
    c->offerSent = false;
    *sdp = encodeSdp(s);
    return true;
}

// Returns false when no offer is waiting or when the answer cannot be parsed, matched or keyed;
// c->neg is written only past those checks. offerSent stays set here, and for a re-INVITE
// onReinviteResponse clears it.
bool CallManager::Impl::takeAnswer(Call* c, const std::string& body) {
    if (!c->offerSent || c->local.media.empty()) {
        return false;
    }
    SdpSession answer;
    std::string why;
    if (!parseSdp(body, &answer, &why)) {
        StackLog::writef(1, kCallsSender, "call %d: answer unreadable: %s", c->id, why.c_str());
        return false;
    }
    AudioNegotiation neg;
    // buildOffer puts its audio line first, hence media[0] and index 0: an answer's lines match
    // the offer's by position (RFC 3264).
    if (!applyAnswer(*codecs, c->local.media[0], 0, answer, &neg, &why)) {
        StackLog::writef(1, kCallsSender, "call %d: answer unusable: %s", c->id, why.c_str());
        return false;
    }
    if (c->srtp) {
        media::Status st = c->srtp->acceptAnswer(neg.remoteCrypto);
        if (st != media::kOk) {
            StackLog::writef(1, kCallsSender, "call %d: answer unusable: %s", c->id, media::statusText(st));
            return false;
        }
    }
    c->remoteAudio = 0;
    c->remoteVideo = 0;
    for (const auto& m : answer.media) {
        if (m.port != 0) {
            (m.type == "audio" ? c->remoteAudio : c->remoteVideo) += (m.type == "audio" || m.type == "video");
        }
    }
    c->neg = neg;
    c->negotiated = true;
    return true;
}

// Taken means c->neg is new and updateMedia should follow, Refused that a body was read but cannot
// be used, None that the present negotiation stands. A body that comes with no offer waiting is
// ignored.
CallManager::Impl::Answer CallManager::Impl::answerIn(Call* c, const struct sip_msg* msg) {
    if (!c->offerSent) {
        return Answer::None;
    }
    const SdpBody body = sdpIn(msg);
    if (body.kind == SdpBodyKind::Unsupported) {
        // An ISUP-only 200 after a 183 that answered is sound; otherwise the call ends (answerHandler).
        StackLog::writef(2, kCallsSender, "call %d: no answer read in the %s: %s", c->id,
                         msgName(msg).c_str(), body.why.c_str());
        return Answer::None;
    }
    if (body.kind == SdpBodyKind::None) {
        return Answer::None;
    }
    return takeAnswer(c, body.sdp) ? Answer::Taken : Answer::Refused;
}

// Keeps the transport unless the call is closing, because updateMedia calls this just before it
// builds a new stream over c->transport.
void CallManager::Impl::stopMedia(Call* c) {
    if (c->stream) {
        // The port leaves the bridge before the stream stops, so the bridge is not left with a
        // slot for a stopped stream.
        if (bridge && c->confSlot >= 0) {
            bridge->removePort(c->confSlot);
        }
        c->stream->stop();
        c->stream.reset();
        if (streamActivity) {
            streamActivity(false);
        }
    }
    c->confSlot = -1;
    if (c->closing) {
        c->transport.reset();
        c->srtp.reset();
    }
}

void CallManager::Impl::updateMedia(Call* c) {
    if (!c->negotiated || !c->transport || c->closing) {
        return;
    }
    const AudioNegotiation& n = c->neg;
    // A re-INVITE that changes nothing of the stream (hold, resume) keeps it running.
    std::string key = n.codec.encodingName + "/" + std::to_string(n.codec.clockRate) + "/" +
                      std::to_string(n.pt) + "/" + std::to_string(n.eventPt) + "/" + n.remoteAddr + ":" +
                      std::to_string(n.remotePort);
    // PCMU at 8000 Hz with payload type 0 and event type 101 gives a key starting
    // "PCMU/8000/0/101/". Format parameters belong to it because they configure the encoder. The
    // direction does not, which is what lets hold and resume take the short path below.
    for (const auto& p : n.remoteFmtp) {
        key += ";" + p.name + "=" + p.value;
    }
    if (c->stream && key == c->streamKey) {
        c->stream->setDirection(sends(n.localDir), receives(n.localDir));
        return;
    }
    stopMedia(c);
    if (n.remotePort == 0 || n.remoteAddr.empty()) {
        return;
    }
    media::StreamConfig cfg;
    cfg.codec = n.codec;
    cfg.vad = vad;
    // frameTimeMs is tested before it serves as a divisor. With ptimeMs 20, frames of 10 ms give 2
    // per packet; frames of 30 ms give 0, which max raises to 1.
    if (codecs->getDefaultParam(n.codec, &cfg.param) == media::kOk && cfg.param.info.frameTimeMs > 0) {
        cfg.param.setting.framesPerPacket = std::max(1u, ptimeMs / cfg.param.info.frameTimeMs);
        cfg.param.setting.vad = vad;
        // What the remote asked of the stream it receives (G.729 annexb, Speex mode, ...).
        cfg.param.setting.encFmtp = n.remoteFmtp;
    }
    cfg.txPt = n.pt;
    cfg.rxPt = n.pt;
    cfg.txEventPt = n.eventPt;
    cfg.rxEventPt = n.eventPt >= 0 ? n.eventPt : kTelephoneEventPt;
    cfg.remoteRtp = {n.remoteAddr, n.remotePort};
    // A port without an address means RTCP goes to the RTP host. With port 0 remoteRtcp is left
    // unset.
    if (n.remoteRtcpPort) {
        cfg.remoteRtcp =
            media::MediaAddress{n.remoteRtcpAddr.empty() ? n.remoteAddr : n.remoteRtcpAddr, n.remoteRtcpPort};
    }
    std::shared_ptr<media::MediaStream> s;
    media::Status st = media::MediaStream::create(*codecs, cfg, c->transport, &s);
    // The direction is set before start, so a held call does not begin sending before the
    // restriction applies.
    if (st == media::kOk) {
        s->setDirection(sends(n.localDir), receives(n.localDir));
        st = s->start();
    }
    // stopMedia has already cleared c->stream, and Error without a stream is the combination that
    // computeStatus reports as an error.
    if (st != media::kOk) {
        StackLog::writef(1, kCallsSender, "call %d: no audio stream: %s", c->id, media::statusText(st));
        c->mediaStatus = CallMediaStatus::Error;
        return;
    }
    // The callback keeps the serial, not the Call pointer: a digit may be delivered after the call
    // is gone, and the lookup then finds nothing and drops it.
    uint64_t serial = c->serial;
    s->setDtmfCallback([this, serial](char digit) {
        auto report = [this, serial, digit] {
            auto it = bySerial.find(serial);
            if (it != bySerial.end() && !it->second->closing) {
                callbacks().onDtmfDigit(it->second->id, digit);
            }
        };
        // A digit that arrives on another thread is posted, so the lookup in bySerial and the
        // application callback run on the worker.
        if (Worker::instance().isWorkerThread()) {
            report();
        } else {
            Worker::instance().post(report);
        }
    });
    c->stream = s;
    c->streamKey = key;
    // If addPort fails, the stream runs on with confSlot -1, and stopMedia then skips the removal.
    if (bridge) {
        int slot = -1;
        if (bridge->addPort(s, &slot) == media::kOk) {
            c->confSlot = slot;
        }
    }
    if (streamActivity) {
        streamActivity(true);
    }
}

// The order of the tests sets the priority: a hold from both sides shows as LocalHold. An Error
// left by updateMedia counts only while there is no stream.
CallMediaStatus CallManager::Impl::computeStatus(const Call* c) const {
    if (!c->negotiated) {
        return CallMediaStatus::None;
    }
    if (c->mediaStatus == CallMediaStatus::Error && !c->stream) {
        return CallMediaStatus::Error;
    }
    if (c->localHold) {
        return CallMediaStatus::LocalHold;
    }
    if (c->neg.remoteDir == SdpDir::SendOnly || c->neg.remoteDir == SdpDir::Inactive) {
        return CallMediaStatus::RemoteHold;
    }
    return CallMediaStatus::Active;
}

// The status is stored before the callback, so the new value is in place while the application
// handles it.
void CallManager::Impl::reportMedia(Call* c) {
    if (c->closing) {
        return;
    }
    c->mediaStatus = computeStatus(c);
    StackLog::writef(4, kCallsSender, "call %d media status %d", c->id, static_cast<int>(c->mediaStatus));
    callbacks().onCallMediaState(c->id);
}

}  // namespace qp::stack::call
