// One call's audio stream: a bridge port at the codec's clock rate that encodes what the bridge sends it into
// RTP, and plays what arrives through a jitter buffer with loss concealment. RTCP sender/receiver reports,
// RFC 2833 events (libre telev) and statistics.
//
// Threads: getFrame/putFrame/receive run on the thread that clocks the bridge. While the bridge ticks the
// stream, RTP is read on that thread too, in receive() just before the jitter buffer is asked for the next
// packet (once per packet time), so the worker does not wake per packet; before the first tick and after
// unclocked() it arrives on the worker, like RTCP. DTMF callbacks may thus come from either thread. Control
// (start/stop, settings, stat) from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stack/media/CodecManager.h"
#include "stack/media/JitterBuffer.h"
#include "stack/media/MediaPort.h"
#include "stack/media/MediaTransport.h"

struct telev;
struct mbuf;

namespace qp::stack::media {

struct StreamConfig {
    CodecInfo codec;
    CodecParam param;  // from CodecManager::getDefaultParam when left empty (clockRate 0)
    int txPt = -1;     // -1: the codec's payload type
    int rxPt = -1;
    int txEventPt = 101;  // -1: the remote did not offer telephone-event
    int rxEventPt = 101;
    MediaAddress remoteRtp;
    std::optional<MediaAddress> remoteRtcp;
    unsigned jbInit = 2, jbMin = 1, jbMax = 12, jbMaxFrames = 50;  // in packets
    bool vad = false;
    std::string cname = "qorphone";
    unsigned rtcpIntervalMs = 5000;     // of media time
    std::function<uint64_t()> clockUs;  // wall clock for RTCP timing; steady clock when empty
};

struct StreamDirStat {
    uint32_t packets = 0;
    uint64_t bytes = 0;
    uint32_t loss = 0;
    uint32_t discard = 0;
    uint32_t reorder = 0;
    uint32_t dup = 0;
    uint32_t jitterUs = 0;
};

struct StreamStat {
    StreamDirStat tx;  // loss and jitter as the remote reports them
    StreamDirStat rx;
    uint32_t rttUs = 0;  // last measured round-trip time
    uint32_t rtcpSent = 0;
    uint32_t rtcpReceived = 0;
    uint32_t localSsrc = 0;
    uint32_t remoteSsrc = 0;
};

class MediaStream : public MediaPort, public std::enable_shared_from_this<MediaStream> {
public:
    using DtmfCallback = std::function<void(char digit)>;

    static Status create(const CodecManager& manager, const StreamConfig& config,
                         std::shared_ptr<MediaTransport> transport, std::shared_ptr<MediaStream>* out);
    ~MediaStream() override;

    // Attaches the transport; from here RTP flows.
    Status start();
    void stop();

    // Sends digits as RFC 2833 events; kERemoteNoRfc2833 when the remote did not offer telephone-event.
    Status dialDtmf(const std::string& digits);
    void setDtmfCallback(DtmfCallback cb);
    void setVad(bool enabled) { m_vad = enabled; }
    // The negotiated direction: without send no RTP goes out (RTCP does); without receive arriving RTP is
    // dropped.
    void setDirection(bool send, bool receive) {
        m_send = send;
        m_receive = receive;
    }
    bool sending() const { return m_send; }

    StreamStat stat() const;
    JitterBufferState jitterBufferState() const { return m_jb.state(); }
    uint32_t localSsrc() const { return m_ssrc; }
    uint32_t remoteSsrc() const;
    unsigned ptimeMs() const { return m_ptimeMs; }
    const CodecInfo& codecInfo() const { return m_cfg.codec; }
    const std::shared_ptr<MediaTransport>& transport() const { return m_transport; }

    bool getFrame(int16_t* samples, unsigned count) override;
    void putFrame(const int16_t* samples, unsigned count) override;
    void receive() override;
    void unclocked() override;
    // The time let go is a gap in what we send: the timestamp moves on by it (and by the part of a packet
    // waiting, dropped), the sequence runs on, and the next packet starts a talkspurt. What would have played
    // in that time is let go too (JitterBuffer::skip), so playout keeps its delay.
    void skipped(unsigned frames) override;

    MediaStream(const StreamConfig& config, CodecPtr codec, std::shared_ptr<MediaTransport> transport);

private:
    void onRtp(const uint8_t* data, size_t size);
    void onRtcp(const uint8_t* data, size_t size);
    void sendPacket(const int16_t* pcm);
    void sendRtcp();
    void decodeNext();
    // What is left of time the clock let go comes off the start of what was just decoded.
    void letGoOfStart();
    uint64_t nowUs() const;
    uint64_t ntpNow() const;

    StreamConfig m_cfg;
    CodecPtr m_codec;
    std::shared_ptr<MediaTransport> m_transport;
    unsigned m_ptimeMs;
    unsigned m_ptimeSamples;    // PCM samples per packet
    unsigned m_rtpTsPerPacket;  // G.722 counts at 8 kHz on the wire
    unsigned m_txPt, m_rxPt;
    JitterBuffer m_jb;
    std::atomic<bool> m_vad{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_send{true};
    std::atomic<bool> m_receive{true};

    // Sending side (bridge thread).
    std::mutex m_txMutex;
    std::vector<int16_t> m_txPcm;
    std::vector<uint8_t> m_encoded;
    uint32_t m_ssrc;
    uint16_t m_seq;
    uint32_t m_ts;
    bool m_marker = true;
    struct ::telev* m_telev = nullptr;
    struct ::mbuf* m_televMb = nullptr;
    std::vector<uint8_t> m_pkt;
    bool m_eventActive = false;
    uint32_t m_eventTs = 0;
    uint64_t m_mediaSamplesSinceRtcp = 0;
    uint32_t m_expectedPrior = 0;  // at our last report, for the fraction lost
    uint32_t m_receivedPrior = 0;

    // Receiving side.
    mutable std::mutex m_rxMutex;
    StreamStat m_stat;
    bool m_haveRemote = false;
    int64_t m_maxExt = -1;
    std::vector<uint64_t> m_seen;  // bitmap of recent sequence numbers
    int64_t m_lastTransit = 0;
    bool m_haveTransit = false;
    double m_jitter = 0;   // in RTP timestamp units
    uint32_t m_rxLsr = 0;  // middle of the remote's last SR NTP time
    uint64_t m_rxLsrAtUs = 0;
    uint32_t m_unknownPt = 0;
    struct ::telev* m_rxTelev = nullptr;
    DtmfCallback m_dtmfCb;

    // Playing side (bridge thread).
    std::vector<int16_t> m_rxPcm;
    size_t m_rxPcmPos = 0;
    size_t m_rxLetGo = 0;  // samples of time the clock let go still to leave out (less than a packet)
    std::vector<uint8_t> m_payload;
    std::vector<int16_t> m_lastDecoded;
    std::vector<int16_t> m_pcmScratch;
    bool m_rxAudio = false;
    unsigned m_concealed = 0;
    unsigned m_msSincePoll = ~0u / 2;  // of bridge ticks since RTP was last read: the first tick reads
    bool m_played = true;              // the last tick took a frame: the next one likely does too
};

}  // namespace qp::stack::media
