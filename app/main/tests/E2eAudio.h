// Sound in the end-to-end tests: how much of a recording is one tone, and the far end of a call played by
// the test itself (SIPp answers the call and names this end's RTP port in its answer): it sends a tone to
// the program as PCMU and keeps what the program sends back; and a PBX's conference bridge, which mixes its
// members' sound. Runs on the test's event loop (the harness's waits turn it). Main thread only.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace qp::test {
class PrivatePulse;
}

namespace e2e {

// A WAV file of `seconds` of a tone of `hz`: mono 16-bit PCM at 8 kHz.
QByteArray toneWav(int seconds, int hz);

// The share of the energy at `hz` in 8 kHz mono signed 16-bit samples.
double toneShare(const QByteArray& pcm, double hz);

// Whether the speaker of `pulse` plays mostly `hz` over two seconds, listening again until `timeout`: the
// first moments of a call may still play what came before it (the ring-back's tail). `share` is the last
// measurement.
bool speakerPlays(const qp::test::PrivatePulse& pulse, double hz, std::chrono::milliseconds timeout,
                  double* share);

// Records the speaker of `pulse` two seconds at a time until `heard` holds for a recording (8 kHz mono
// signed 16-bit) or `timeout` passed. `last` gets the last recording.
bool speakerHears(const qp::test::PrivatePulse& pulse, const std::function<bool(const QByteArray&)>& heard,
                  std::chrono::milliseconds timeout, QByteArray* last);

// The level of the speaker of a private PulseAudio, recorded from its monitor for as long as the object
// lives, in 20 ms frames dated on the wall clock (the clock of SIPp's message log): a chunk's last sample is
// dated when the test reads it, so a frame's date is never earlier than its sound. Read as the waits poll.
class SpeakerLevel {
public:
    using Clock = std::chrono::system_clock;
    // Mean absolute sample value above which a frame is sound (the ring-back plays near 5,000).
    static constexpr int kLoud = 500;

    ~SpeakerLevel();
    bool start(const qp::test::PrivatePulse& pulse);
    // The recorder's process.
    pid_t pid() const { return pid_t(m_rec.processId()); }
    // The date of the first loud frame at or after `from`, once there is one within `timeout`.
    std::optional<Clock::time_point> waitLoud(Clock::time_point from, std::chrono::milliseconds timeout);
    // Whether the frames from `from` on, over `span`, are all quiet; waits until the recording covers them
    // (false at once on a loud one, or when `timeout` passes first).
    bool quietOver(Clock::time_point from, std::chrono::milliseconds span, std::chrono::milliseconds timeout);
    // The start of the first stretch of `span` without a loud frame at or after `from` (a sound that plays
    // for a while and ends), once the recording covers one within `timeout`.
    std::optional<Clock::time_point> waitQuietFor(Clock::time_point from, std::chrono::milliseconds span,
                                                  std::chrono::milliseconds timeout);
    // The loudest frame at or after `from` (for a failure's message).
    int loudestSince(Clock::time_point from);

private:
    struct Frame {
        Clock::time_point at;
        int level;
    };
    void read();

    QProcess m_rec;
    QByteArray m_pending;
    std::vector<Frame> m_frames;
};

class RtpTonePeer {
public:
    explicit RtpTonePeer(int hz);
    // A free port on 127.0.0.1.
    bool bind();
    quint16 port() const { return m_socket.localPort(); }
    // Sends the tone every 20 ms to `to`:`port` (the program's offer) from now on.
    void sendTo(const QHostAddress& to, quint16 port);
    void stop() { m_timer.stop(); }
    // What the program sent so far (PCMU decoded, 8 kHz mono signed 16-bit), and forgetting it.
    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // RTP packets sent, and sound packets received, since the start.
    int packetsSent() const { return m_sent; }
    int packetsReceived() const { return m_receivedPackets; }

private:
    void sendPacket();
    void readPackets();

    int m_hz;
    QUdpSocket m_socket;
    QTimer m_timer;
    QHostAddress m_to;
    quint16 m_toPort = 0;
    quint16 m_seq = 0;
    quint32 m_timestamp = 0;
    QByteArray m_received;
    int m_sent = 0;
    int m_receivedPackets = 0;
};

// A conference's sound, as the PBX's bridge mixes it: every 20 ms each member (told by the address it sends
// from) gets the sum of what the others sent (PCMU). What a member sent waits at most 200 ms.
class RtpMixer {
public:
    RtpMixer();
    // A free port on 127.0.0.1.
    bool bind();
    quint16 port() const { return m_socket.localPort(); }

private:
    struct Member {
        QHostAddress address;
        quint16 port = 0;
        std::deque<int16_t> pending;
        quint16 seq = 0;
        quint32 timestamp = 0;
    };
    void readPackets();
    void mix();

    QUdpSocket m_socket;
    QTimer m_timer;
    std::vector<Member> m_members;
};

}  // namespace e2e
