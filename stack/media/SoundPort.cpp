#include "stack/media/SoundPort.h"

#include <algorithm>
#include <cstring>

namespace qp::stack::media {

namespace {
constexpr unsigned kQueueWindow = 50;  // bridge ticks (one second at 20 ms)
}

Status SoundPort::createPlayer(const AudioDeviceRegistry& registry, int dev, unsigned clockRate,
                               unsigned samplesPerFrame, std::unique_ptr<SoundPort>* out) {
    if (out == nullptr || clockRate == 0 || samplesPerFrame == 0) {
        return kEInvalidArg;
    }
    std::unique_ptr<SoundPort> sp(new SoundPort());
    AudioStreamParam p;
    p.dir = AudioDir::Playback;
    p.playbackDev = dev;
    p.clockRate = clockRate;
    p.samplesPerFrame = samplesPerFrame;
    SoundPort* raw = sp.get();
    if (Status st = registry.createStream(
            p, nullptr, [raw](int16_t* s, unsigned n) { raw->onPlayback(s, n); }, &sp->m_stream);
        st != kOk) {
        return st;
    }
    *out = std::move(sp);
    return kOk;
}

Status SoundPort::createForBridge(const AudioDeviceRegistry& registry, int captureDev, int playbackDev,
                                  ConferenceBridge& bridge, unsigned ecTailMs,
                                  std::unique_ptr<SoundPort>* out) {
    if (out == nullptr) {
        return kEInvalidArg;
    }
    std::unique_ptr<SoundPort> sp(new SoundPort());
    sp->m_bridge = &bridge;
    AudioStreamParam p;
    p.dir = AudioDir::CapturePlayback;
    p.captureDev = captureDev;
    p.playbackDev = playbackDev;
    p.clockRate = bridge.clockRate();
    p.samplesPerFrame = bridge.samplesPerFrame();
    p.ecTailMs = ecTailMs;
    SoundPort* raw = sp.get();
    auto cap = [raw](const int16_t* s, unsigned n) { raw->onCapture(s, n); };
    auto play = [raw](int16_t* s, unsigned n) { raw->onPlayback(s, n); };
    Status st = registry.createStream(p, cap, play, &sp->m_stream);
    if (st != kOk) {
        // A device without input still plays (and the other way round).
        p.dir = AudioDir::Playback;
        st = registry.createStream(p, nullptr, play, &sp->m_stream);
        if (st != kOk) {
            p.dir = AudioDir::Capture;
            sp->m_captureOnly = true;
            st = registry.createStream(p, cap, nullptr, &sp->m_stream);
        }
    }
    if (st != kOk) {
        return st;
    }
    if (Status s2 = sp->m_stream->start(); s2 != kOk) {
        return s2;
    }
    *out = std::move(sp);
    return kOk;
}

SoundPort::~SoundPort() {
    if (m_stream) {
        m_stream->stop();
    }
}

Status SoundPort::connect(std::shared_ptr<MediaPort> port) {
    if (!port) {
        return kEInvalidArg;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_port = std::move(port);
    }
    return m_stream->start();
}

void SoundPort::disconnect() {
    m_stream->stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port.reset();
}

void SoundPort::onCapture(const int16_t* s, unsigned n) {
    if (m_bridge == nullptr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_port) {
            m_port->putFrame(s, n);
        }
        return;
    }
    if (m_captureOnly) {
        m_bridge->tick(s, nullptr);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n != m_ringFrame) {  // the first frame, or the device changed its frame size: start afresh
        m_ringFrame = n;
        m_ring.assign(kMaxQueued * n, 0);
        m_head = m_queued = 0;
    }
    if (m_queued == kMaxQueued) {  // the playback side stalled: keep latency bounded
        m_head = (m_head + 1) % kMaxQueued;
        --m_queued;
    }
    std::memcpy(&m_ring[((m_head + m_queued) % kMaxQueued) * n], s, n * sizeof(int16_t));
    ++m_queued;
}

void SoundPort::onPlayback(int16_t* s, unsigned n) {
    if (m_bridge == nullptr) {
        std::shared_ptr<MediaPort> port;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            port = m_port;
        }
        if (!port || !port->getFrame(s, n)) {
            std::memset(s, 0, n * sizeof(int16_t));
        }
        return;
    }
    if (m_cap.size() != n) {
        m_cap.assign(n, 0);  // only this callback touches m_cap
    }
    bool haveCapture = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Capture and playback run on separate callbacks: a frame that waited through every tick of a second
        // is a standing delay on everything sent, so drop every such frame.
        m_fewestQueued = std::min(m_fewestQueued, m_queued);
        if (++m_ticksInWindow == kQueueWindow) {
            for (size_t i = 1; i < m_fewestQueued && m_queued > 0; ++i) {
                m_head = (m_head + 1) % kMaxQueued;
                --m_queued;
            }
            m_ticksInWindow = 0;
            m_fewestQueued = ~size_t(0);
        }
        if (m_queued > 0) {
            haveCapture = m_ringFrame == n;
            if (haveCapture) {
                std::memcpy(m_cap.data(), &m_ring[m_head * m_ringFrame], n * sizeof(int16_t));
            }
            m_head = (m_head + 1) % kMaxQueued;
            --m_queued;
        }
    }
    m_bridge->tick(haveCapture ? m_cap.data() : nullptr, s);
}

}  // namespace qp::stack::media
