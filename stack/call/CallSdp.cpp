/*
 * Builds the local audio line from the codec table and settles offers and answers against it,
 * leaving the result in an AudioNegotiation. For a received offer, answerOffer matches the
 * remote's lines with the local one and writes the answer lines; for an offer of ours, applyAnswer
 * reads what came back. Both rely on sameFormat and codecFor to match codecs and on fillRemote to
 * record the remote's address, direction and crypto. No state is held between calls: the caller
 * owns the local line, the answer lines and the negotiation.
 */
#include "stack/call/CallSdp.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "stack/media/CodecManager.h"

namespace qp::stack::call {

namespace {

// Encoding names compare without regard to case. The matching loops use this to pass over
// telephone-event, which must not be picked as the audio codec.
bool isTelephoneEvent(const SdpFormat& f) {
    return strcasecmp(f.name.c_str(), "telephone-event") == 0;
}

// A static payload number (0 to 95) is tried first, because such a format may come without an
// rtpmap and so without a name. If the table does not know the number, or it is dynamic, the name,
// rate and channels decide.
bool codecFor(const media::CodecManager& codecs, const SdpFormat& f, media::CodecInfo* info) {
    if (f.pt >= 0 && f.pt < 96 && codecs.findCodecByPt(static_cast<unsigned>(f.pt), info) == media::kOk) {
        return true;
    }
    if (f.name.empty()) {
        return false;
    }
    return codecs.findCodecByName(f.name, f.clockRate, f.channels, info) == media::kOk;
}

// A host name parses as neither IPv4 nor IPv6 and so counts as a specified address.
bool unspecifiedAddr(const std::string& addr) {
    in6_addr a6{};
    in_addr a4{};
    if (inet_pton(AF_INET, addr.c_str(), &a4) == 1) {
        return a4.s_addr == 0;
    }
    return inet_pton(AF_INET6, addr.c_str(), &a6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&a6);
}

void fillRemote(const SdpSession& sdp, const SdpMedia& m, AudioNegotiation* neg) {
    neg->remoteAddr = sdp.mediaAddr(m);
    neg->remotePort = m.port;
    neg->remoteDir = remoteDirection(sdp, m);
    neg->remoteProto = m.proto;
    neg->remoteCrypto = m.attrValues("crypto");
    // Cleared first, so that a reused negotiation does not keep the RTCP address or port of an
    // earlier exchange.
    neg->remoteRtcpAddr.clear();
    neg->remoteRtcpPort = 0;
    if (const SdpAttr* rtcp = m.attr("rtcp")) {
        // "port [IN IP4 addr]"
        unsigned port = 0;
        // For "53020 IN IP4 host" the part before the first space is the port. Without a space,
        // find gives npos and substr takes the whole value.
        size_t sp = rtcp->value.find(' ');
        std::string p = rtcp->value.substr(0, sp);
        char* end = nullptr;
        port = static_cast<unsigned>(strtoul(p.c_str(), &end, 10));
        // The whole token must be a number from 1 to 65535. "12x" or "70000" leaves the port at 0,
        // and the address is then not read either.
        if (end && *end == '\0' && port > 0 && port < 65536) {
            neg->remoteRtcpPort = static_cast<uint16_t>(port);
            size_t last = rtcp->value.rfind(' ');
            // An address needs a second space: in "53020 IN" the first and last space are the same
            // one, so only the port is kept.
            if (sp != std::string::npos && last != sp) {
                neg->remoteRtcpAddr = rtcp->value.substr(last + 1);
            }
        }
    }
}

// Length must be 1 to 64. The lambda takes unsigned char because isalnum is undefined for negative
// values.
bool fmtpToken(const std::string& s) {
    if (s.empty() || s.size() > 64) {
        return false;
    }
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return isalnum(c) || strchr("-_.,+/:*", c) != nullptr; });
}

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    // Text of blanks alone must return here: substr throws when its start is npos.
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::vector<media::FmtpParam> parseFmtp(const std::string& fmtp) {
    std::vector<media::FmtpParam> out;
    size_t pos = 0;
    // After a trailing ';' pos equals the size, and substr then yields an empty item that is
    // passed over. The limit of 16 counts the pairs kept, not the items read.
    while (pos <= fmtp.size() && out.size() < 16) {
        size_t end = fmtp.find(';', pos);
        const std::string item =
            trimmed(fmtp.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        // Only the first '=' splits. "a=b=c" gives the value "b=c", which fmtpToken refuses
        // because of the '='; an item without '=', such as "0-15", is dropped here.
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            media::FmtpParam p{trimmed(item.substr(0, eq)), trimmed(item.substr(eq + 1))};
            // The quotes come off before the token check, which would refuse them. The length test
            // keeps a single '"' from counting as both opening and closing quote.
            if (p.value.size() >= 2 && p.value.front() == '"' && p.value.back() == '"') {
                p.value = p.value.substr(1, p.value.size() - 2);  // mode="1,any"
            }
            if (fmtpToken(p.name) && fmtpToken(p.value)) {
                out.push_back(std::move(p));
            }
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return out;
}

SdpDir remoteDirection(const SdpSession& sdp, const SdpMedia& m) {
    // An unspecified connection address is the old way to hold: that end takes nothing.
    return unspecifiedAddr(sdp.mediaAddr(m)) ? intersect(m.dir, SdpDir::SendOnly) : m.dir;
}

SdpMedia buildAudioMedia(const media::CodecManager& codecs, const std::string& addr, uint16_t rtpPort,
                         uint16_t rtcpPort) {
    SdpMedia m;
    m.type = "audio";
    m.port = rtpPort;
    m.proto = "RTP/AVP";
    uint32_t maxBps = 0;
    const bool staticRtpmap = media::mediaSwitches().addRtpmapForStaticPt.load();
    for (const media::CodecEntry& e : codecs.enumCodecs()) {
        if (e.priority == media::kCodecPrioDisabled || e.info.type != media::MediaType::Audio) {
            continue;
        }
        media::CodecParam param;
        // A codec without default parameters is left out of the line, not offered without its
        // fmtp.
        if (codecs.getDefaultParam(e.info, &param) != media::kOk) {
            continue;
        }
        SdpFormat f;
        f.pt = static_cast<int>(e.info.pt);
        f.name = e.info.encodingName;
        // G.722 keeps its historic 8000 in SDP.
        f.clockRate = e.info.pt == 9 ? 8000 : e.info.clockRate;
        f.channels = e.info.channelCount;
        f.rtpmap = f.pt >= 96 || staticRtpmap;
        // Parameters {annexb, no} and {mode, 3} become "annexb=no;mode=3". One with an empty name
        // adds its bare value.
        for (const auto& p : param.setting.decFmtp) {
            if (!f.fmtp.empty()) {
                f.fmtp += ";";
            }
            f.fmtp += p.name.empty() ? p.value : p.name + "=" + p.value;
        }
        maxBps = std::max(maxBps, param.info.maxBps);
        m.formats.push_back(std::move(f));
    }
    if (media::mediaSwitches().telephoneEventsEnabled.load()) {
        m.formats.push_back({kTelephoneEventPt, "telephone-event", 8000, 1, "0-15", true});
    }
    for (const auto& [type, value] : media::bandwidthLines(maxBps)) {
        m.bandwidths.push_back({type, value});
    }
    // Port 0 leaves the attribute out. A colon in the address marks it as IPv6.
    if (rtcpPort != 0) {
        m.attrs.push_back({"rtcp", std::to_string(rtcpPort) + " IN " +
                                       (addr.find(':') != std::string::npos ? "IP6 " : "IP4 ") + addr});
    }
    return m;
}

// Numbers decide only when both are static. If one side is dynamic the names are compared, so
// PCMU/8000 sent as 97 still matches our static 0 when the channels agree.
bool sameFormat(const SdpFormat& a, const SdpFormat& b) {
    if (a.pt >= 0 && a.pt < 96 && b.pt >= 0 && b.pt < 96) {
        return a.pt == b.pt;
    }
    return !a.name.empty() && strcasecmp(a.name.c_str(), b.name.c_str()) == 0 && a.clockRate == b.clockRate &&
           a.channels == b.channels;
}

// Writes one answer line for each offered line, in the same order, since the two are paired by
// position. neg is written only when a line is accepted, so a refused offer leaves it as it was.
bool answerOffer(const media::CodecManager& codecs, const SdpSession& offer, const SdpMedia& localAudio,
                 SdpDir wantDir, std::vector<SdpMedia>* answerLines, AudioNegotiation* neg,
                 std::string* error, unsigned profiles) {
    answerLines->clear();
    auto profileAccepted = [profiles](const SdpMedia& m) {
        if (strcasecmp(m.proto.c_str(), "RTP/AVP") == 0) {
            return (profiles & kProfileAvp) != 0;
        }
        if (strcasecmp(m.proto.c_str(), "RTP/SAVP") == 0) {
            return (profiles & kProfileSavp) != 0;
        }
        return false;
    };
    bool profileRefused = false;
    bool chosen = false;
    for (size_t i = 0; i < offer.media.size(); ++i) {
        const SdpMedia& om = offer.media[i];
        // Prepared ahead because several paths below push it: a line that is not usable, a refused
        // profile, and no common codec.
        SdpMedia rejected;
        rejected.type = om.type;
        rejected.port = 0;
        rejected.proto = om.proto;
        // RFC 3264 6: a refused line keeps the offer's formats. Of an RTP line only the payload numbers go
        // back, not the peer's names and parameters; a line of another protocol has its format tokens
        // (BFCP's `*`, T.38's `t38`) and no attribute lines.
        for (const auto& f : om.formats) {
            SdpFormat n;
            n.pt = f.pt;
            if (f.pt < 0) {
                n.name = f.name;
            }
            n.rtpmap = false;
            rejected.formats.push_back(n);
        }
        // Once one line is chosen, later audio lines are refused too, so at most one is accepted.
        if (chosen || om.type != "audio" || om.port == 0 || !om.isRtp()) {
            answerLines->push_back(std::move(rejected));
            continue;
        }
        if (!profileAccepted(om)) {
            // Remembered only to word the error if no line is accepted in the end.
            profileRefused = true;
            answerLines->push_back(std::move(rejected));
            continue;
        }
        // The offerer's order decides among the codecs both ends have.
        const SdpFormat* pick = nullptr;
        media::CodecInfo info;
        for (const auto& of : om.formats) {
            if (isTelephoneEvent(of)) {
                continue;
            }
            auto local = std::find_if(
                localAudio.formats.begin(), localAudio.formats.end(),
                [&](const SdpFormat& lf) { return !isTelephoneEvent(lf) && sameFormat(lf, of); });
            if (local != localAudio.formats.end() && codecFor(codecs, *local, &info)) {
                pick = &*local;
                // The copy keeps the local port and attributes; only its formats are replaced, by
                // the chosen codec and perhaps telephone-event.
                SdpMedia am = localAudio;
                am.formats.clear();
                SdpFormat f = *pick;
                f.pt = of.pt;  // the offerer's number for a dynamic payload type
                am.formats.push_back(f);
                // Telephone-event is answered only when both lines carry it, and under the
                // remote's number: offered as 96, it is answered as 96 although ours is 101.
                // Otherwise -1 replaces any earlier value.
                neg->eventPt = -1;
                const SdpFormat* localTe = localAudio.formatByName("telephone-event");
                if (const SdpFormat* te = om.formatByName("telephone-event"); te && localTe) {
                    SdpFormat t = *localTe;
                    t.pt = te->pt;
                    am.formats.push_back(t);
                    neg->eventPt = te->pt;
                }
                // The remote's direction is turned round to our side before narrowing: an offer of
                // sendonly is recvonly for us, so wantDir sendrecv gives recvonly.
                am.dir = intersect(wantDir, mirrored(remoteDirection(offer, om)));
                neg->mediaIndex = static_cast<int>(i);
                neg->codec = info;
                neg->pt = of.pt;
                neg->localDir = am.dir;
                fillRemote(offer, om, neg);
                neg->remoteFmtp = parseFmtp(of.fmtp);
                answerLines->push_back(std::move(am));
                chosen = true;
                break;
            }
        }
        // No codec in common on this line; the loop goes on, so a later audio line may still be
        // accepted.
        if (!chosen) {
            answerLines->push_back(std::move(rejected));
        }
    }
    if (!chosen && error) {
        *error = profileRefused ? "no audio line of a profile we take with a codec in common"
                                : "no audio codec in common";
    }
    return chosen;
}

// neg is written only after a codec has matched, so on failure the caller still has its earlier
// contents.
bool applyAnswer(const media::CodecManager& codecs, const SdpMedia& offered, int offerIndex,
                 const SdpSession& answer, AudioNegotiation* neg, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    // Answer lines pair with offer lines by position, so a shorter answer may lack ours.
    if (offerIndex < 0 || static_cast<size_t>(offerIndex) >= answer.media.size()) {
        return fail("the answer has no line for our audio");
    }
    const SdpMedia& am = answer.media[static_cast<size_t>(offerIndex)];
    if (am.type != "audio" || am.port == 0) {
        return fail("the answer rejected our audio");
    }
    // The first format in the answer's order that we offered and still have in the codec table
    // wins; the rest are ignored.
    for (const auto& af : am.formats) {
        if (isTelephoneEvent(af)) {
            continue;
        }
        auto local = std::find_if(offered.formats.begin(), offered.formats.end(), [&](const SdpFormat& lf) {
            return !isTelephoneEvent(lf) && sameFormat(lf, af);
        });
        media::CodecInfo info;
        if (local == offered.formats.end() || !codecFor(codecs, *local, &info)) {
            continue;
        }
        neg->mediaIndex = offerIndex;
        neg->codec = info;
        neg->pt = af.pt;
        const SdpFormat* te = am.formatByName("telephone-event");
        // Used only if we offered it as well; the number is the one in the answer.
        neg->eventPt = te && offered.formatByName("telephone-event") ? te->pt : -1;
        fillRemote(answer, am, neg);
        // Must follow fillRemote, which sets remoteDir. Offered sendrecv and answered recvonly
        // leaves us sendonly.
        neg->localDir = intersect(offered.dir, mirrored(neg->remoteDir));
        neg->remoteFmtp = parseFmtp(af.fmtp);
        return true;
    }
    return fail("the answer has no codec we offered");
}

}  // namespace qp::stack::call
