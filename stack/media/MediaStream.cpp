/*
 * Carries one call's audio between the bridge and an RTP transport. Outgoing, putFrame() gathers
 * samples until a packet time is full, and sendPacket() sends them encoded, or an event in their
 * place, with RTCP reports in between. Incoming, onRtp() checks and counts packets and fills the
 * jitter buffer, which getFrame() empties through decodeNext(). m_txMutex covers the sending
 * state, m_rxMutex the statistics and sequence tracking; the sender takes the second while holding
 * the first, so nothing may take them the other way round. A shared_ptr must own the stream before
 * start().
 */
#include "stack/media/MediaStream.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "stack/LibreIncludes.h"
#include "stack/StackLog.h"
#include "stack/media/ConferenceBridge.h"

namespace qp::stack::media {

namespace {

// A multiple of 64, since the bits sit in 64-bit words, and a power of two, so a negative extended
// number cast to size_t still finds its right bit.
constexpr size_t kSeenWindow = 1024;  // sequence numbers remembered for duplicate detection
constexpr unsigned kMaxConceal = 5;   // frames of concealment before silence

inline void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

}  // namespace

// Readies the codec before the stream exists: a failed lookup, init or open returns its own
// status, and *out is written only on success.
Status MediaStream::create(const CodecManager& manager, const StreamConfig& config,
                           std::shared_ptr<MediaTransport> transport, std::shared_ptr<MediaStream>* out) {
    if (out == nullptr || !transport || !config.remoteRtp.valid()) {
        return kEInvalidArg;
    }
    StreamConfig cfg = config;
    // A zero clock rate means that no codec parameters were given; the manager's defaults fill the
    // local copy.
    if (cfg.param.info.clockRate == 0) {
        if (Status st = manager.getDefaultParam(cfg.codec, &cfg.param); st != kOk) {
            return st;
        }
    }
    // A zero here would make m_ptimeSamples 0, and the loop in putFrame() would never end.
    if (cfg.param.info.frameTimeMs == 0 || cfg.param.info.clockRate == 0) {
        return kEInvalidArg;
    }
    CodecPtr codec;
    if (Status st = manager.allocCodec(cfg.codec, &codec); st != kOk) {
        return st;
    }
    if (Status st = codec->init(); st != kOk) {
        return st;
    }
    if (Status st = codec->open(cfg.param); st != kOk) {
        return st;
    }
    *out = std::make_shared<MediaStream>(cfg, std::move(codec), std::move(transport));
    return kOk;
}

// Packet sizes follow from the codec's frame: one 20 ms frame at 8000 Hz gives 160 samples and 160
// timestamp units. Payload type 9 (G.722) has 16000 samples a second but an RTP clock of 8000, so
// its 320 samples move the timestamp by 160. Initialisers run in declaration order, so m_ptimeMs
// must stay declared before the members computed from it.
MediaStream::MediaStream(const StreamConfig& config, CodecPtr codec,
                         std::shared_ptr<MediaTransport> transport)
    : MediaPort("stream:" + CodecManager::codecId(config.codec), config.param.info.clockRate,
                config.param.info.clockRate / 100),
      m_cfg(config),
      m_codec(std::move(codec)),
      m_transport(std::move(transport)),
      m_ptimeMs(config.param.info.frameTimeMs * std::max(1u, config.param.setting.framesPerPacket)),
      m_ptimeSamples(config.param.info.clockRate * m_ptimeMs / 1000),
      m_rtpTsPerPacket((config.codec.pt == 9 ? 8000 : config.param.info.clockRate) * m_ptimeMs / 1000),
      m_txPt(config.txPt >= 0 ? unsigned(config.txPt) : config.codec.pt),
      m_rxPt(config.rxPt >= 0 ? unsigned(config.rxPt) : config.codec.pt),
      m_jb(m_ptimeMs, config.jbInit, config.jbMin, config.jbMax, config.jbMaxFrames,
           ConferenceBridge::kFrameMs),
      m_vad(config.vad),
      m_ssrc(rand_u32()),
      m_seq(uint16_t(rand_u32())),
      m_ts(rand_u32()) {
    m_seen.assign(kSeenWindow / 64, 0);
    m_encoded.resize(2048);
    m_stat.localSsrc = m_ssrc;
    telev_alloc(&m_telev, m_ptimeMs);
    telev_alloc(&m_rxTelev, m_ptimeMs);
}

MediaStream::~MediaStream() {
    // The transport is detached before the codec closes and the event objects go. m_televMb is
    // still null if no packet was ever built, which mem_deref() accepts.
    stop();
    if (m_codec) {
        m_codec->close();
    }
    mem_deref(m_telev);
    mem_deref(m_rxTelev);
    mem_deref(m_televMb);
}

uint64_t MediaStream::nowUs() const {
    if (m_cfg.clockUs) {
        return m_cfg.clockUs();
    }
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint64_t MediaStream::ntpNow() const {
    const uint64_t us = nowUs();
    const uint64_t sec = us / 1000000 + 2208988800ull;
    // Scales the microseconds to units of 1/2^32 s: 500000 gives 0x80000000. The remainder is
    // below 2^20, so the shift fits in 64 bits.
    const uint64_t frac = ((us % 1000000) << 32) / 1000000;
    return sec << 32 | frac;
}

Status MediaStream::start() {
    if (m_started) {
        return kOk;
    }
    // The callbacks hold weak references, so the transport does not keep the stream alive, and a
    // packet that comes once the stream is gone is ignored. weak_from_this() is empty unless a
    // shared_ptr owns the stream.
    std::weak_ptr<MediaStream> weak = weak_from_this();
    auto onRtp = [weak](const uint8_t* d, size_t n) {
        if (auto s = weak.lock()) {
            s->onRtp(d, n);
        }
    };
    auto onRtcp = [weak](const uint8_t* d, size_t n) {
        if (auto s = weak.lock()) {
            s->onRtcp(d, n);
        }
    };
    const MediaAddress* rtcp = m_cfg.remoteRtcp ? &*m_cfg.remoteRtcp : nullptr;
    if (Status st = m_transport->attach(m_cfg.remoteRtp, rtcp, onRtp, onRtcp); st != kOk) {
        return st;
    }
    m_transport->mediaStart();
    // Set last, so a failed attach leaves the stream stopped and start() can be tried again.
    m_started = true;
    return kOk;
}

void MediaStream::stop() {
    // exchange() lets one caller through, so stop() can be repeated, as the destructor does,
    // without detaching twice.
    if (m_started.exchange(false)) {
        m_transport->mediaStop();
        m_transport->detach();
    }
}

Status MediaStream::dialDtmf(const std::string& digits) {
    if (m_cfg.txEventPt < 0) {
        return kERemoteNoRfc2833;
    }
    std::lock_guard<std::mutex> lock(m_txMutex);
    // All digits are checked before the first is queued, so a bad character rejects the string
    // with nothing sent.
    for (char c : digits) {
        const int code = telev_digit2code(c);
        if (code < 0) {
            return kEInvalidArg;
        }
    }
    for (char c : digits) {
        const int code = telev_digit2code(c);
        // Each digit is queued as a start and an end; sendPacket() polls them out in place of
        // audio, hence the sending lock.
        if (telev_send(m_telev, code, false) != 0 || telev_send(m_telev, code, true) != 0) {
            return kEInvalidOp;
        }
    }
    return kOk;
}

void MediaStream::setDtmfCallback(DtmfCallback cb) {
    std::lock_guard<std::mutex> lock(m_rxMutex);
    m_dtmfCb = std::move(cb);
}

uint32_t MediaStream::remoteSsrc() const {
    std::lock_guard<std::mutex> lock(m_rxMutex);
    return m_stat.remoteSsrc;
}

namespace {
// A peer's timestamps and reports can put these figures past 32 bits: saturate rather than convert out
// of range (undefined, and garbage in the statistics).
uint32_t clampU32(double v) {
    // The negated test also catches NaN, which a plain v <= 0 would let through.
    if (!(v > 0)) {
        return 0;
    }
    return v >= 4294967295.0 ? 0xffffffffu : uint32_t(v);
}
}  // namespace

StreamStat MediaStream::stat() const {
    StreamStat st;
    {
        std::lock_guard<std::mutex> lock(m_rxMutex);
        st = m_stat;
        // m_jitter is in timestamp units and the divisor is the RTP clock: 160 units per 20 ms
        // make 8000, so a jitter of 80 reads as 10000 µs.
        st.rx.jitterUs = clampU32(m_jitter * 1e6 / std::max(1u, m_rtpTsPerPacket * 1000 / m_ptimeMs));
        st.rx.discard += m_unknownPt;
    }
    // The buffer has its own lock, so it is asked after m_rxMutex is released. Its drops join the
    // packets that onRtp() refused as too old or of an unknown payload type.
    st.rx.discard += m_jb.state().discard;
    return st;
}

// ---- sending ---------------------------------------------------------------------------------------------

void MediaStream::putFrame(const int16_t* samples, unsigned count) {
    std::lock_guard<std::mutex> lock(m_txMutex);
    m_txPcm.insert(m_txPcm.end(), samples, samples + count);
    size_t used = 0;
    // At 8000 Hz with 20 ms packets, the first 80 samples wait and the next 80 complete a packet
    // of 160. Counting in used leaves a single erase for the end.
    while (m_txPcm.size() - used >= m_ptimeSamples) {
        sendPacket(m_txPcm.data() + used);
        used += m_ptimeSamples;
    }
    m_txPcm.erase(m_txPcm.begin(), m_txPcm.begin() + long(used));
}

void MediaStream::skipped(unsigned frames) {
    {
        std::lock_guard<std::mutex> lock(m_txMutex);
        // The half-gathered packet is dropped and its samples count as time gone by. For G.722
        // with 20 ms packets, 3 frames (480 samples) and 160 gathered make 640, and 640 * 160 /
        // 320 moves the timestamp by 320.
        const uint64_t samples = uint64_t(frames) * samplesPerFrame() + m_txPcm.size();
        m_txPcm.clear();
        m_ts += uint32_t(samples * m_rtpTsPerPacket / m_ptimeSamples);
        m_mediaSamplesSinceRtcp += samples;  // reports keep their interval of wall time
        m_marker = true;
    }
    // Playout moves on by that time too: what was due then is not played late, and every packet after it
    // plays as long after it was sent as before (first what is left of the packet in hand).
    uint64_t samples = uint64_t(frames) * samplesPerFrame() + m_rxLetGo;
    // At 8000 Hz with 20 ms packets, 4 frames are 320 samples. With 80 in hand, 240 are left: the
    // buffer skips one packet of 160, and m_rxLetGo keeps 80. These playout fields take no lock,
    // because this runs on the clock's thread between ticks.
    const size_t inHand = std::min<uint64_t>(samples, m_rxPcm.size() - m_rxPcmPos);
    m_rxPcmPos += inHand;
    samples -= inHand;
    m_jb.skip(unsigned(std::min<uint64_t>(samples / m_ptimeSamples, ~0u)));
    m_rxLetGo = size_t(samples % m_ptimeSamples);  // the start of the next packet played
}

// Expects one packet time of samples and m_txMutex held. Each way out moves m_ts on by one packet,
// so media time runs through silence and failed encodes, while m_seq advances only when a header
// is built, so a pause does not look like loss to the peer.
void MediaStream::sendPacket(const int16_t* pcm) {
    if (!m_started) {
        m_ts += m_rtpTsPerPacket;
        return;
    }
    // Reports go out every interval of media time, whether or not this packet carries audio.
    m_mediaSamplesSinceRtcp += m_ptimeSamples;
    // Compared without division: 5000 ms at 8000 Hz is reached at 40000 samples, or 250 packets of
    // 20 ms. An interval of 0 turns reports off.
    if (m_cfg.rtcpIntervalMs != 0 &&
        m_mediaSamplesSinceRtcp * 1000 >= uint64_t(m_cfg.rtcpIntervalMs) * m_cfg.param.info.clockRate) {
        m_mediaSamplesSinceRtcp = 0;
        sendRtcp();
    }
    // Checked after the report, so RTCP continues while audio is off. The marker flags the first
    // audio packet once sending resumes.
    if (!m_send) {
        m_ts += m_rtpTsPerPacket;
        m_marker = true;
        return;
    }

    std::vector<uint8_t>& pkt = m_pkt;  // reused: no allocation per packet
    auto header = [&](unsigned pt, bool marker, uint32_t ts) {
        pkt.clear();
        // Version 2 with no padding, extension or contributing sources, so the header is always 12
        // bytes, the figure taken off the byte count for events.
        pkt.push_back(0x80);
        pkt.push_back(uint8_t((marker ? 0x80 : 0) | (pt & 0x7f)));
        put16(pkt, m_seq++);
        put32(pkt, ts);
        put32(pkt, m_ssrc);
    };

    // Telephone events replace audio while they last; their timestamp stays that of the event's start.
    if (m_televMb == nullptr) {
        m_televMb = mbuf_alloc(64);
    }
    struct mbuf* mb = m_televMb;
    if (mb != nullptr) {
        mbuf_rewind(mb);
    }
    bool marker = false;
    if (mb != nullptr && telev_poll(m_telev, &marker, mb) == 0 && mb->end > 0) {
        // A new event takes the current timestamp and its later packets repeat it, while m_ts runs
        // on, so audio resumes at its proper media time.
        if (marker || !m_eventActive) {
            m_eventTs = m_ts;
        }
        m_eventActive = true;
        header(unsigned(m_cfg.txEventPt), marker, m_eventTs);
        pkt.insert(pkt.end(), mb->buf, mb->buf + mb->end);
        m_transport->sendRtp(pkt.data(), pkt.size());
        {
            // The sending counters share m_stat with the receiving side, so they need its lock
            // too.
            std::lock_guard<std::mutex> lock(m_rxMutex);
            m_stat.tx.packets++;
            m_stat.tx.bytes += pkt.size() - 12;
        }
        m_ts += m_rtpTsPerPacket;
        m_marker = true;
        return;
    }
    m_eventActive = false;

    // Mean absolute amplitude: 160 samples that add up to 6400 give 40, which just escapes the
    // silence test below.
    const unsigned level = [&] {
        uint64_t sum = 0;
        for (unsigned i = 0; i < m_ptimeSamples; ++i) {
            sum += unsigned(std::abs(int(pcm[i])));
        }
        return unsigned(sum / std::max(1u, m_ptimeSamples));
    }();
    if (m_vad && level < 40) {
        m_ts += m_rtpTsPerPacket;
        m_marker = true;  // the next talkspurt starts with a marker
        return;
    }
    // Frame sizes are in bytes, two per sample.
    Frame in{FrameType::Audio, const_cast<int16_t*>(pcm), m_ptimeSamples * 2u, m_ts};
    Frame out{FrameType::None, m_encoded.data(), 0, 0};
    // A failed or empty encode uses no sequence number, and m_marker stays as it is for the next
    // packet that does go out.
    if (m_codec->encode(in, m_encoded.size(), &out) != kOk || out.size == 0) {
        m_ts += m_rtpTsPerPacket;
        return;
    }
    header(m_txPt, m_marker, m_ts);
    m_marker = false;
    pkt.insert(pkt.end(), m_encoded.data(), m_encoded.data() + out.size);
    m_transport->sendRtp(pkt.data(), pkt.size());
    {
        std::lock_guard<std::mutex> lock(m_rxMutex);
        m_stat.tx.packets++;
        m_stat.tx.bytes += out.size;
    }
    m_ts += m_rtpTsPerPacket;
}

// Called from sendPacket() with m_txMutex held, which is what protects m_ts, m_expectedPrior and
// m_receivedPrior here.
void MediaStream::sendRtcp() {
    std::vector<uint8_t> b;
    const uint64_t ntp = ntpNow();
    StreamStat st;
    uint32_t dlsr = 0, lsr = 0;
    int64_t maxExt;
    double jitter;
    {
        // Everything the receiving side changes is read here, under its lock: the report may be sent from
        // the sound thread while RTP arrives on the worker.
        std::lock_guard<std::mutex> lock(m_rxMutex);
        st = m_stat;
        maxExt = m_maxExt;
        jitter = m_jitter;
        lsr = m_rxLsr;
        if (lsr != 0) {
            // Time since the peer's last sender report arrived, in 1/65536 s: 500000 µs gives
            // 32768. Both this and lsr stay 0 until one has come.
            dlsr = uint32_t((nowUs() - m_rxLsrAtUs) * 65536 / 1000000);
        }
    }
    const bool report = st.remoteSsrc != 0 && maxExt >= 0;
    // Sender report with one report block about the remote source.
    b.push_back(uint8_t(0x80 | (report ? 1 : 0)));
    b.push_back(200);
    // RTCP lengths are in 32-bit words less one: 28 bytes give 6, and a 24-byte report block
    // brings it to 12.
    put16(b, uint16_t(report ? 12 : 6));
    put32(b, m_ssrc);
    put32(b, uint32_t(ntp >> 32));
    put32(b, uint32_t(ntp));
    put32(b, m_ts);
    put32(b, st.tx.packets);
    put32(b, uint32_t(st.tx.bytes));
    if (report) {
        put32(b, st.remoteSsrc);
        // Fraction lost since the last report (RFC 3550 6.4.1), then the cumulative count.
        const uint32_t received = st.rx.packets;
        const uint32_t expected = received + st.rx.loss;
        const uint32_t expInt = expected - m_expectedPrior;
        const uint32_t recInt = received - m_receivedPrior;
        m_expectedPrior = expected;
        m_receivedPrior = received;
        // Late packets and a falling loss count can make more arrive in an interval than were
        // expected; that reads as no loss instead of wrapping.
        const uint32_t lostInt = expInt > recInt ? expInt - recInt : 0;
        // In 256ths: 50 expected and 45 received give 5 * 256 / 50 = 25. Total loss would give
        // 256, so it is capped to fit one byte.
        const uint32_t fraction = expInt == 0 ? 0 : std::min<uint32_t>(255, (lostInt << 8) / expInt);
        put32(b, fraction << 24 | std::min<uint32_t>(st.rx.loss, 0x7fffff));
        put32(b, uint32_t(maxExt));
        put32(b, clampU32(jitter));
        put32(b, lsr);
        put32(b, dlsr);
    }
    // SDES with the CNAME.
    const std::string& cname = m_cfg.cname;
    const size_t itemLen = std::min<size_t>(cname.size(), 255);
    const size_t chunk = 4 + 2 + itemLen + 1;  // ssrc, item, end
    // The chunk must end on a 32-bit boundary: a 10-byte name makes 17 bytes, padded to 20, and
    // the length field is 5 because the 4-byte header is the word left out. The resize below
    // writes the end marker and the padding as zeros.
    const size_t padded = (chunk + 3) / 4 * 4;
    b.push_back(0x81);
    b.push_back(202);
    put16(b, uint16_t(padded / 4));
    put32(b, m_ssrc);
    b.push_back(1);
    b.push_back(uint8_t(itemLen));
    b.insert(b.end(), cname.begin(), cname.begin() + long(itemLen));
    b.resize(b.size() + (padded - chunk) + 1, 0);
    if (m_transport->sendRtcp(b.data(), b.size()) == kOk) {
        std::lock_guard<std::mutex> lock(m_rxMutex);
        m_stat.rtcpSent++;
    }
}

// ---- receiving -------------------------------------------------------------------------------------------

void MediaStream::onRtp(const uint8_t* data, size_t size) {
    if (!m_receive || size < 12 || (data[0] >> 6) != 2) {
        return;
    }
    // The payload starts after 12 fixed bytes, 4 for each contributing source and any extension,
    // whose own length is in words after a 4-byte header. Padding is counted by the packet's last
    // byte, itself included.
    const unsigned cc = data[0] & 0x0f;
    size_t hdr = 12 + 4 * cc;
    if ((data[0] & 0x10) != 0) {  // header extension
        if (size < hdr + 4) {
            return;
        }
        hdr += 4 + 4 * size_t(get16(data + hdr + 2));
    }
    size_t end = size;
    if ((data[0] & 0x20) != 0 && size > hdr) {  // padding
        const size_t pad = data[size - 1];
        if (pad > size - hdr) {
            return;
        }
        end -= pad;
    }
    // The source count and extension length come from the sender and may point past the packet;
    // without this check end - hdr would wrap to a huge size.
    if (hdr > end) {
        return;
    }
    const unsigned pt = data[1] & 0x7f;
    const uint16_t seq = get16(data + 2);
    const uint32_t ts = get32(data + 4);
    const uint32_t ssrc = get32(data + 8);

    DtmfCallback dtmf;
    char digit = 0;
    int64_t arrivalUs = -1;
    {
        std::lock_guard<std::mutex> lock(m_rxMutex);
        if (!m_haveRemote || ssrc != m_stat.remoteSsrc) {
            // A new source (first packet, or the peer restarted its stream): statistics of sequence start
            // over.
            m_haveRemote = true;
            m_stat.remoteSsrc = ssrc;
            m_maxExt = -1;
            std::fill(m_seen.begin(), m_seen.end(), 0);
            m_haveTransit = false;
            // Sequence numbers of the old source say nothing about the new one, so its waiting
            // packets go as well.
            m_jb.reset();
        }
        // Sequence tracking.
        int64_t ext = seq;
        // Widens the 16-bit number by choosing the candidate nearest to the highest seen. After
        // 65534, number 1 could be 1, -65535 or 65537; the last is 3 away and wins, so a wrap
        // counts as a step forward with two packets missing.
        if (m_maxExt >= 0) {
            const int64_t base = m_maxExt & ~int64_t(0xffff);
            ext = base + seq;
            for (int64_t cand : {base - 0x10000 + seq, base + 0x10000 + seq}) {
                if (std::llabs(cand - m_maxExt) < std::llabs(ext - m_maxExt)) {
                    ext = cand;
                }
            }
        }
        auto bit = [&](int64_t e) -> bool {
            const size_t i = size_t(e) % kSeenWindow;
            return (m_seen[i / 64] >> (i % 64)) & 1;
        };
        auto setBit = [&](int64_t e, bool v) {
            const size_t i = size_t(e) % kSeenWindow;
            if (v) {
                m_seen[i / 64] |= uint64_t(1) << (i % 64);
            } else {
                m_seen[i / 64] &= ~(uint64_t(1) << (i % 64));
            }
        };
        if (m_maxExt < 0) {
            m_maxExt = ext;
            setBit(ext, true);
        } else if (ext > m_maxExt) {
            const int64_t gap = ext - m_maxExt - 1;
            // The bits of the numbers passed over may still be set from 1024 numbers earlier and
            // would make late packets look like duplicates. A longer jump clears each bit once and
            // stops.
            for (int64_t e = m_maxExt + 1; e <= ext && e - m_maxExt <= int64_t(kSeenWindow); ++e) {
                setBit(e, false);
            }
            if (gap > 0) {
                m_stat.rx.loss += uint32_t(std::min<int64_t>(gap, 0xffff));
            }
            m_maxExt = ext;
            setBit(ext, true);
        } else if (m_maxExt - ext >= int64_t(kSeenWindow)) {
            // That far back the bit already belongs to a newer number, so it cannot tell a
            // duplicate from a late packet.
            m_stat.rx.discard++;  // far too old to judge
            return;
        } else if (bit(ext)) {
            m_stat.rx.dup++;
            return;  // the jitter buffer never sees duplicates
        } else {
            setBit(ext, true);
            m_stat.rx.reorder++;
            if (m_stat.rx.loss > 0) {
                m_stat.rx.loss--;  // counted lost when the gap appeared; it was only late
            }
        }
        m_stat.rx.packets++;
        m_stat.rx.bytes += end - hdr;

        // Interarrival jitter (RFC 3550 6.4.1) in timestamp units.
        const double rate = m_rtpTsPerPacket * 1000.0 / m_ptimeMs;
        // The clock drives when packets are read, so the transport's age is taken off: jitter and
        // the buffer then work from when a packet came, not from when it was polled.
        const uint64_t now = nowUs(), age = m_transport->rtpAgeUs();
        arrivalUs = int64_t(now > age ? now - age : 0);
        const auto arrival = int64_t(double(now > age ? now - age : 0) * rate / 1e6);
        const int64_t transit = arrival - int64_t(ts);
        // Audio packets alone feed the jitter: event packets repeat the timestamp of their start,
        // which would look like ever longer transit.
        if (m_haveTransit && pt == m_rxPt) {
            const double d = std::abs(double(transit - m_lastTransit));
            m_jitter += (d - m_jitter) / 16.0;
        }
        if (pt == m_rxPt) {
            m_lastTransit = transit;
            m_haveTransit = true;
        }

        if (m_cfg.rxEventPt >= 0 && pt == unsigned(m_cfg.rxEventPt)) {
            struct mbuf mb {};
            mb.buf = const_cast<uint8_t*>(data + hdr);
            mb.size = mb.end = end - hdr;
            int event = 0;
            bool eventEnd = false;
            if (telev_recv(m_rxTelev, &mb, &event, &eventEnd) == 0 && !eventEnd) {
                digit = char(telev_code2digit(event));
                dtmf = m_dtmfCb;
            }
        } else if (pt != m_rxPt) {
            // Reported as a discard by stat(), although the packet has already been counted as
            // received and in sequence.
            m_unknownPt++;
            return;
        }
    }
    // Called after m_rxMutex is released, so the callback may use methods that take it, such as
    // stat() or setDtmfCallback().
    if (dtmf && digit != 0) {
        dtmf(digit);
        return;
    }
    if (pt == m_rxPt) {
        m_jb.put(seq, data + hdr, end - hdr, ts, arrivalUs);
    }
}

void MediaStream::onRtcp(const uint8_t* data, size_t size) {
    // Read before waiting for the lock, so the wait does not count as round-trip time.
    const uint64_t ntp = ntpNow();
    std::lock_guard<std::mutex> lock(m_rxMutex);
    m_stat.rtcpReceived++;
    size_t off = 0;
    while (off + 8 <= size) {
        const uint8_t* p = data + off;
        // The field holds words less one, so 6 means 28 bytes. The result is at least 4, so the
        // loop always moves on; a packet that claims to run past the end stops the parsing.
        const size_t len = (size_t(get16(p + 2)) + 1) * 4;
        if ((p[0] >> 6) != 2 || off + len > size) {
            return;
        }
        const unsigned count = p[0] & 0x1f;
        const unsigned type = p[1];
        size_t blocks = 0;
        if (type == 200 && len >= 28) {  // SR
            // Keeps the middle 32 bits of the NTP time, 16 of seconds and 16 of fraction, the form
            // in which sendRtcp() returns it.
            m_rxLsr = uint32_t((uint64_t(get32(p + 8)) << 32 | get32(p + 12)) >> 16);
            m_rxLsrAtUs = nowUs();
            blocks = 28;
        } else if (type == 201) {  // RR
            blocks = 8;
        }
        if (blocks != 0) {
            // The block count is the peer's claim, so the packet's length bounds it too. Blocks
            // about other sources are passed over.
            for (unsigned i = 0; i < count && blocks + 24 * (i + 1) <= len; ++i) {
                const uint8_t* rb = p + blocks + 24 * i;
                if (get32(rb) != m_ssrc) {
                    continue;
                }
                // The top byte is the fraction lost; the low 24 bits are the cumulative count.
                m_stat.tx.loss = get32(rb + 4) & 0xffffff;
                const double rate = m_rtpTsPerPacket * 1000.0 / m_ptimeMs;
                m_stat.tx.jitterUs = clampU32(get32(rb + 12) * 1e6 / rate);
                const uint32_t lsr = get32(rb + 16);
                const uint32_t dlsr = get32(rb + 20);
                const auto nowMid = uint32_t(ntp >> 16);
                // lsr is this side's own time sent back, so the peer's clock does not matter. With
                // 32768 units passed since the report and 16384 held by the peer, 16384 remain, or
                // 250000 µs. The comparison keeps the subtraction from wrapping.
                if (lsr != 0 && nowMid - lsr >= dlsr) {
                    m_stat.rttUs = uint32_t(uint64_t(nowMid - lsr - dlsr) * 1000000 / 65536);
                }
            }
        }
        off += len;
    }
}

// ---- playing ---------------------------------------------------------------------------------------------

void MediaStream::decodeNext() {
    // The packet length is the sender's: a peer with 30 or 60 ms packets is played whole.
    m_rxPcm.clear();
    m_rxPcmPos = 0;
    m_rxAudio = false;
    if (m_pcmScratch.size() < 4096) {
        m_pcmScratch.resize(4096);
    }
    uint32_t ts = 0;
    unsigned skipMs = 0;
    const JitterBuffer::Result r = m_jb.get(&m_payload, &ts, int64_t(nowUs()), &skipMs);
    if (r == JitterBuffer::Result::Frame) {
        Frame frames[32];
        unsigned n = 32;
        m_codec->parse(m_payload.data(), m_payload.size(), ts, &n, frames);
        for (unsigned i = 0; i < n; ++i) {
            Frame out{FrameType::None, m_pcmScratch.data(), 0, 0};
            // The scratch space is counted in samples but the codec takes and returns bytes, hence
            // the * 2 here and the / 2 below.
            if (m_codec->decode(frames[i], m_pcmScratch.size() * 2, &out) == kOk) {
                m_rxPcm.insert(m_rxPcm.end(), m_pcmScratch.data(), m_pcmScratch.data() + out.size / 2);
            }
        }
        if (!m_rxPcm.empty()) {
            // Kept for concealment: a later gap takes its length from this packet and repeats it
            // if the codec cannot recover.
            m_lastDecoded = m_rxPcm;
            m_concealed = 0;
            m_rxAudio = true;
            // The buffer gives back a margin the jitter does not need: this packet's start goes unheard and
            // the next one is read (and every later one played) that much sooner.
            m_rxPcmPos = std::min<size_t>(size_t(clockRate()) * skipMs / 1000, m_rxPcm.size());
            letGoOfStart();
            return;
        }
    } else if (r == JitterBuffer::Result::Missing && !m_lastDecoded.empty() && m_concealed < kMaxConceal) {
        ++m_concealed;
        // Ask the codec first; otherwise repeat the last packet, fading.
        const size_t want = m_lastDecoded.size();
        // One recovery may cover less than a packet, so the codec is asked until the last packet's
        // length is reached or it gives nothing.
        while (m_rxPcm.size() < want) {
            Frame out{FrameType::None, m_pcmScratch.data(), 0, 0};
            if (m_codec->recover(m_pcmScratch.size() * 2, &out) != kOk || out.size == 0) {
                break;
            }
            m_rxPcm.insert(m_rxPcm.end(), m_pcmScratch.data(), m_pcmScratch.data() + out.size / 2);
        }
        if (m_rxPcm.empty()) {
            // The first repeat plays at 5/6 of the level and the fifth at 1/6; after that the gap
            // falls through to silence.
            const float gain = 1.0f - float(m_concealed) / float(kMaxConceal + 1);
            m_rxPcm.resize(want);
            for (size_t i = 0; i < want; ++i) {
                m_rxPcm[i] = int16_t(float(m_lastDecoded[i]) * gain);
            }
        }
        m_rxAudio = true;
    }
    // Reached when the buffer is empty, a gap outlasts concealment or a frame decodes to nothing.
    // An empty m_rxPcm would send getFrame() straight back for another packet.
    if (m_rxPcm.empty()) {
        m_rxPcm.assign(m_ptimeSamples, 0);  // nothing to play for one packet time
    }
    // Playout held back by less than a packet: only that much of the gap is filled.
    m_rxPcmPos = std::min<size_t>(size_t(clockRate()) * skipMs / 1000, m_rxPcm.size());
    letGoOfStart();
}

void MediaStream::letGoOfStart() {
    // Takes what this packet can give and leaves the rest of m_rxLetGo for the next one.
    const size_t n = std::min(m_rxLetGo, m_rxPcm.size() - m_rxPcmPos);
    m_rxPcmPos += n;
    m_rxLetGo -= n;
}

void MediaStream::receive() {
    // Read when this tick takes a packet from the jitter buffer, so what arrived is in it just in time; once
    // a packet time while nobody listens, so the socket never fills.
    m_msSincePoll += ConferenceBridge::kFrameMs;
    // At 8000 Hz with 20 ms packets, 80 samples left still serve the coming tick, while 0 left
    // means that getFrame() will decode. m_played, set by getFrame() and cleared here, tells
    // whether the last tick was listened to.
    const bool takesPacket = m_played && m_rxPcm.size() - m_rxPcmPos < samplesPerFrame();
    m_played = false;
    if (!m_started || (!takesPacket && m_msSincePoll < m_ptimeMs)) {
        return;
    }
    m_msSincePoll = 0;
    m_transport->pollRtp();
}

void MediaStream::unclocked() {
    // With no more receive() calls nothing here polls the socket, so reading is handed back to the
    // transport.
    m_transport->releaseRtp();
}

bool MediaStream::getFrame(int16_t* samples, unsigned count) {
    m_played = true;
    unsigned done = 0;
    bool audio = false;
    // A call may span packets, and a packet whose start was skipped entirely adds nothing, so this
    // goes on until count is filled. One audible part makes the whole frame count as audio.
    while (done < count) {
        if (m_rxPcmPos >= m_rxPcm.size()) {
            decodeNext();
        }
        const size_t n = std::min<size_t>(count - done, m_rxPcm.size() - m_rxPcmPos);
        std::copy_n(m_rxPcm.begin() + long(m_rxPcmPos), n, samples + done);
        m_rxPcmPos += n;
        done += unsigned(n);
        audio = audio || m_rxAudio;
    }
    return audio;  // false: silence only, the bridge need not mix or resample it
}

}  // namespace qp::stack::media
