/*
 * Records and judges what a private PulseAudio's speaker plays, and plays the RTP far ends that
 * calls talk to, all in 8 kHz mono 16-bit sound. Speaker checks take either separate two-second
 * recordings, measured for a tone or handed to a predicate, or one continuous recording cut into
 * dated 20 ms frames that the wait methods search. The RTP classes are driven by a 20 ms timer for
 * sending and by the socket's readyRead for receiving, so they move only while an event loop
 * turns. Each needs a successful bind() before its port means anything to a peer.
 */
#include "app/main/tests/E2eAudio.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/main/tests/E2eHarness.h"
#include "stack/call/tests/ToneMeter.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"

extern "C" {
#include <re/re_types.h>
#include <rem/rem_g711.h>
}

namespace e2e {

namespace {

// Also the payload size in bytes, since PCMU packs one sample into one byte.
constexpr int kSamplesPerPacket = 160;  // 20 ms at 8 kHz
constexpr quint32 kSsrc = 0x5eed0e2e;

// What the speaker of `pulse` plays during `duration`, from its monitor; the event loop runs meanwhile (the
// test serves its peers from it).
QByteArray recordSpeaker(const qp::test::PrivatePulse& pulse, std::chrono::milliseconds duration) {
    QProcess rec;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(pulse.server()));
    rec.setProcessEnvironment(env);
    rec.start(QStringLiteral("parec"),
              {QStringLiteral("--device=qp_speaker.monitor"), QStringLiteral("--rate=8000"),
               QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"), QStringLiteral("--raw"),
               QStringLiteral("--latency-msec=20")});
    // A nested loop instead of a blocking sleep: RTP peers living on this thread go on sending and
    // receiving while parec records. The duration counts from the launch of parec, so the
    // recording comes out somewhat shorter than asked.
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
    rec.terminate();
    // Waiting for the exit first lets the read below take everything parec wrote before it ended.
    rec.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    return rec.readAllStandardOutput();
}

}  // namespace

QByteArray toneWav(int seconds, int hz) {
    // Two bytes a sample: one second is 16,000 bytes, which the loop below fills with 8,000
    // samples.
    const quint32 data = quint32(seconds) * 8000 * 2;
    QByteArray wav(44, '\0');
    auto put32 = [&wav](int at, quint32 v) { qToLittleEndian(v, wav.data() + at); };
    auto put16 = [&wav](int at, quint16 v) { qToLittleEndian(v, wav.data() + at); };
    std::memcpy(wav.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header counts as 36, plus the
    // samples.
    put32(4, 36 + data);
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM (1), one channel, 8,000 samples and so 16,000 bytes a
    // second, 2 bytes a sample frame, 16 bits a sample.
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 8000);
    put32(28, 16000);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, data);
    for (quint32 i = 0; i < data / 2; ++i) {
        char sample[2];
        qToLittleEndian(qint16(8000 * std::sin(2 * M_PI * hz * double(i) / 8000)), sample);
        wav.append(sample, 2);
    }
    return wav;
}

double toneShare(const QByteArray& pcm, double hz) {
    using qp::stack::test::ToneMeter;
    ToneMeter meter;
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    const unsigned count = unsigned(pcm.size() / 2);
    // Only whole frames are measured; a shorter rest at the end of the recording is left out.
    for (unsigned i = 0; i + ToneMeter::kFrame <= count; i += ToneMeter::kFrame)
        meter.putFrame(samples + i, ToneMeter::kFrame);
    return meter.share(hz);
}

bool speakerHears(const qp::test::PrivatePulse& pulse, const std::function<bool(const QByteArray&)>& heard,
                  std::chrono::milliseconds timeout, QByteArray* last) {
    // The limit is checked only between recordings: there is at least one even with a zero
    // timeout, and the last may end about two seconds past it.
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        *last = recordSpeaker(pulse, std::chrono::seconds(2));
        if (heard(*last))
            return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

bool speakerPlays(const qp::test::PrivatePulse& pulse, double hz, std::chrono::milliseconds timeout,
                  double* share) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        *share = toneShare(recordSpeaker(pulse, std::chrono::seconds(2)), hz);
        // More than half of the energy has to lie at the wanted tone, so some other sound in the
        // recording does not fail the check.
        if (*share > 0.5)
            return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

SpeakerLevel::~SpeakerLevel() {
    // parec records until it is stopped, so a recorder still running is killed here and its exit
    // awaited.
    if (m_rec.state() != QProcess::NotRunning) {
        m_rec.kill();
        m_rec.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    }
}

bool SpeakerLevel::start(const qp::test::PrivatePulse& pulse) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(pulse.server()));
    m_rec.setProcessEnvironment(env);
    m_rec.start(QStringLiteral("parec"),
                {QStringLiteral("--device=qp_speaker.monitor"), QStringLiteral("--rate=8000"),
                 QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"), QStringLiteral("--raw"),
                 QStringLiteral("--latency-msec=20")});
    // True means that parec runs, not that sound has arrived; the wait methods deal with the
    // delay.
    return m_rec.waitForStarted(qp::test::msecs(qp::test::kStepBound));
}

void SpeakerLevel::read() {
    constexpr int kFrameBytes = kSamplesPerPacket * 2;  // 20 ms
    // Output arrives in chunks of any size, so an incomplete frame stays in m_pending for the next
    // read. With 700 bytes pending, two frames of 320 are taken and 60 bytes remain; the first
    // frame is dated 20 ms ago, the second now.
    m_pending += m_rec.readAllStandardOutput();
    const int frames = int(m_pending.size() / kFrameBytes);
    const auto now = Clock::now();
    for (int f = 0; f < frames; ++f) {
        const auto* s = reinterpret_cast<const int16_t*>(m_pending.constData() + f * kFrameBytes);
        long sum = 0;
        for (int i = 0; i < kSamplesPerPacket; ++i)
            sum += std::abs(int(s[i]));
        // The frames read now end at the latest now: the last one ends now, each earlier one 20 ms before.
        m_frames.push_back(
            {now - std::chrono::milliseconds(20 * (frames - 1 - f)), int(sum / kSamplesPerPacket)});
    }
    m_pending.remove(0, frames * kFrameBytes);
}

std::optional<SpeakerLevel::Clock::time_point> SpeakerLevel::waitLoud(Clock::time_point from,
                                                                      std::chrono::milliseconds timeout) {
    std::optional<Clock::time_point> found;
    // Kept across polls, so each poll looks only at new frames. It starts at 0 because a frame
    // recorded before this call may already satisfy `from`.
    size_t seen = 0;
    waitUntil(
        [&] {
            read();
            for (; seen < m_frames.size() && !found; ++seen) {
                if (m_frames[seen].at >= from && m_frames[seen].level > kLoud)
                    found = m_frames[seen].at;
            }
            return found.has_value();
        },
        timeout);
    return found;
}

bool SpeakerLevel::quietOver(Clock::time_point from, std::chrono::milliseconds span,
                             std::chrono::milliseconds timeout) {
    bool loud = false;
    const bool covered = waitUntil(
        [&] {
            read();
            for (const Frame& f : m_frames) {
                loud = loud || (f.at >= from && f.at <= from + span && f.level > kLoud);
            }
            // Ends the wait on a loud frame or once a frame lies past the span. A timeout leaves
            // `covered` false, so a recording that stalled never passes for silence.
            return loud || (!m_frames.empty() && m_frames.back().at > from + span);
        },
        timeout);
    return covered && !loud;
}

std::optional<SpeakerLevel::Clock::time_point> SpeakerLevel::waitQuietFor(Clock::time_point from,
                                                                          std::chrono::milliseconds span,
                                                                          std::chrono::milliseconds timeout) {
    std::optional<Clock::time_point> found;
    // The candidate start of the silence: each loud frame pushes it to that frame's date plus 20
    // ms, and a quiet frame at least `span` later confirms it. With `from` at 0, a span of 100 ms
    // and the last loud frame at 60, the start is 80; the quiet frame at 180 confirms it and 80 is
    // returned.
    Clock::time_point start = from;  // after the last loud frame seen
    size_t seen = 0;
    waitUntil(
        [&] {
            read();
            for (; seen < m_frames.size(); ++seen) {
                const Frame& f = m_frames[seen];
                if (f.at < from)
                    continue;
                if (f.level > kLoud)
                    start = f.at + std::chrono::milliseconds(20);
                else if (f.at >= start + span)
                    found = start;
                if (found)
                    return true;
            }
            return false;
        },
        timeout);
    return found;
}

int SpeakerLevel::loudestSince(Clock::time_point from) {
    // Takes in what parec wrote since the last poll; with no frame since `from` the result is 0.
    read();
    int loudest = 0;
    for (const Frame& f : m_frames) {
        if (f.at >= from)
            loudest = std::max(loudest, f.level);
    }
    return loudest;
}

RtpTonePeer::RtpTonePeer(int hz) : m_hz(hz) {
    // Qt's default coarse timer may be off by some 5 percent; the packets have to keep the pace of
    // the 20 ms of sound each one carries.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { sendPacket(); });
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { readPackets(); });
}

bool RtpTonePeer::bind() {
    return m_socket.bind(QHostAddress::LocalHost, 0);
}

void RtpTonePeer::sendTo(const QHostAddress& to, quint16 port) {
    m_to = to;
    m_toPort = port;
    // The first packet leaves one interval later. Calling this again redirects the stream, while
    // sequence number and timestamp run on.
    m_timer.start();
}

void RtpTonePeer::sendPacket() {
    QByteArray packet(12 + kSamplesPerPacket, '\0');
    auto* p = reinterpret_cast<uchar*>(packet.data());
    p[0] = 0x80;  // version 2
    p[1] = 0;     // PCMU
    // RTP header fields are in network byte order. The sequence number counts packets and wraps
    // from 65535 to 0; the timestamp counts samples, 160 a packet.
    qToBigEndian(m_seq++, p + 2);
    qToBigEndian(m_timestamp, p + 4);
    qToBigEndian(kSsrc, p + 8);
    for (int i = 0; i < kSamplesPerPacket; ++i) {
        // Time comes from the running timestamp, not from the packet's start, so the sine goes on
        // without a jump at packet borders, which would add other frequencies.
        const double t = double(m_timestamp + quint32(i)) / 8000.0;
        p[12 + i] = g711_pcm2ulaw(int16_t(8000 * std::sin(2 * M_PI * m_hz * t)));
    }
    m_timestamp += kSamplesPerPacket;
    if (m_socket.writeDatagram(packet, m_to, m_toPort) == packet.size())
        ++m_sent;
}

void RtpTonePeer::readPackets() {
    while (m_socket.hasPendingDatagrams()) {
        QByteArray packet(int(m_socket.pendingDatagramSize()), '\0');
        // Shorter than the fixed RTP header, or a failed read (-1): there is nothing to parse.
        if (m_socket.readDatagram(packet.data(), packet.size()) < 12)
            continue;
        const auto* p = reinterpret_cast<const uchar*>(packet.constData());
        if ((p[1] & 0x7f) != 0)
            continue;  // only PCMU is sound (telephone events and comfort noise are not)
        // The payload starts after 4 bytes for each contributing source and, with the extension
        // bit set, after a 4-byte extension header and its length in 32-bit words. Two sources and
        // a one-word extension give 12 + 8 + 4 + 4 = 28. A header reaching past the packet's end
        // yields no samples.
        int header = 12 + 4 * (p[0] & 0x0f);
        if ((p[0] & 0x10) && packet.size() >= header + 4)
            header += 4 + 4 * qFromBigEndian<quint16>(p + header + 2);
        ++m_receivedPackets;
        for (int i = header; i < packet.size(); ++i) {
            const int16_t s = g711_ulaw2pcm(p[i]);
            m_received.append(reinterpret_cast<const char*>(&s), 2);
        }
    }
}

RtpMixer::RtpMixer() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { mix(); });
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { readPackets(); });
}

bool RtpMixer::bind() {
    if (!m_socket.bind(QHostAddress::LocalHost, 0))
        return false;
    // Ticks before anybody has sent find no members and send nothing.
    m_timer.start();
    return true;
}

void RtpMixer::readPackets() {
    constexpr size_t kMostPending = 10 * kSamplesPerPacket;
    while (m_socket.hasPendingDatagrams()) {
        QHostAddress from;
        quint16 fromPort = 0;
        QByteArray packet(int(m_socket.pendingDatagramSize()), '\0');
        if (m_socket.readDatagram(packet.data(), packet.size(), &from, &fromPort) < 12)
            continue;
        const auto* p = reinterpret_cast<const uchar*>(packet.constData());
        if ((p[1] & 0x7f) != 0)
            continue;  // only PCMU is sound
        auto member = std::find_if(m_members.begin(), m_members.end(),
                                   [&](const Member& m) { return m.address == from && m.port == fromPort; });
        // A sender joins with its first PCMU packet and is not removed afterwards, so its index,
        // from which mix() derives the SSRC, stays the same.
        if (member == m_members.end()) {
            m_members.push_back({from, fromPort, {}, 0, 0});
            member = std::prev(m_members.end());
        }
        int header = 12 + 4 * (p[0] & 0x0f);
        if ((p[0] & 0x10) && packet.size() >= header + 4)
            header += 4 + 4 * qFromBigEndian<quint16>(p + header + 2);
        for (int i = header; i < packet.size(); ++i)
            member->pending.push_back(g711_ulaw2pcm(p[i]));
        // The oldest samples go first, so a member that sends faster than the mixer plays loses
        // old sound instead of gaining delay.
        while (member->pending.size() > kMostPending)
            member->pending.pop_front();
    }
}

void RtpMixer::mix() {
    // One frame is taken from every member before anything is sent, since each outgoing mix needs
    // the others' sound of the same tick. A member with too few samples is filled up with silence.
    std::vector<std::vector<int>> frames;
    for (Member& m : m_members) {
        std::vector<int> frame(kSamplesPerPacket, 0);
        for (int i = 0; i < kSamplesPerPacket && !m.pending.empty(); ++i) {
            frame[size_t(i)] = m.pending.front();
            m.pending.pop_front();
        }
        frames.push_back(std::move(frame));
    }
    for (size_t to = 0; to < m_members.size(); ++to) {
        Member& m = m_members[to];
        QByteArray packet(12 + kSamplesPerPacket, '\0');
        auto* p = reinterpret_cast<uchar*>(packet.data());
        p[0] = 0x80;
        qToBigEndian(m.seq++, p + 2);
        qToBigEndian(m.timestamp, p + 4);
        // Each member's stream gets an SSRC of its own, and the 1 keeps them apart from the one
        // RtpTonePeer sends with.
        qToBigEndian(quint32(kSsrc + 1 + to), p + 8);
        m.timestamp += kSamplesPerPacket;
        for (int i = 0; i < kSamplesPerPacket; ++i) {
            // Leaves out the member's own sound, so nobody hears an echo. With samples 100, 200
            // and -50 the three get 150, 50 and 300; a lone member gets silence.
            int sum = 0;
            for (size_t from = 0; from < frames.size(); ++from)
                sum += from == to ? 0 : frames[from][size_t(i)];
            // Loud members can add up past 16 bits: 30,000 + 10,000 is held at 32,767, where a
            // bare cast would wrap to a negative sample.
            p[12 + i] = g711_pcm2ulaw(int16_t(std::clamp(sum, -32768, 32767)));
        }
        m_socket.writeDatagram(packet, m.address, m.port);
    }
}

}  // namespace e2e
