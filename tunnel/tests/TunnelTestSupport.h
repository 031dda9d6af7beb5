// Recording fakes and a loop pump shared by the tunnel tests.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/TestTiming.h"
#include "tunnel/EventManagerImpl.h"
#include "tunnel/IBridge.h"
#include "tunnel/ILogger.h"
#include "tunnel/IMediaHub.h"

namespace tunnel::test {

class RecordingLogger : public ILogger {
public:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    explicit RecordingLogger(std::shared_ptr<Lines> sink = std::make_shared<Lines>())
        : m_sink(std::move(sink)) {}

    void WriteLine(std::string_view line) override {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        m_sink->lines.emplace_back(line);
    }
    std::shared_ptr<Lines> sink() const { return m_sink; }

private:
    std::shared_ptr<Lines> m_sink;
};

// Every recorded line, for failure messages.
inline std::string AllLines(const std::shared_ptr<RecordingLogger::Lines>& sink) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    std::string all;
    for (const auto& line : sink->lines)
        all += line + "\n";
    return all;
}

inline int CountLinesContaining(const std::shared_ptr<RecordingLogger::Lines>& sink,
                                const std::string& text) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    int n = 0;
    for (const auto& line : sink->lines)
        n += line.find(text) != std::string::npos;
    return n;
}

inline bool AnyLineContains(const std::shared_ptr<RecordingLogger::Lines>& sink, const std::string& text) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    for (const auto& line : sink->lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

class RecordingListener : public IBridgeListener {
public:
    bool MTRefIsValid() override { return true; }
    void OnBridgeStatus(IBridge*, BridgeStatus status) override { statuses.push_back(status); }
    void OnSipPacketArrived(IBridge*, const char* message, size_t size) override {
        messages.emplace_back(message, size);
    }
    int count(BridgeStatus status) const {
        int n = 0;
        for (BridgeStatus s : statuses)
            n += s == status;
        return n;
    }
    std::vector<BridgeStatus> statuses;
    std::vector<std::string> messages;
};

class RecordingReceiver : public IMediaReceiver {
public:
    bool MTRefIsValid() override { return true; }
    void OnMediaReceived(uint16_t localPort, const uint8_t* packet, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        packets.emplace_back(localPort, std::vector<uint8_t>(packet, packet + size));
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
    std::mutex mutex;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets;
};

// Runs the loop until the predicate holds or the time is up. The limit is generous because it only
// matters on failure, and a loaded machine (ctest -j) can stall a passing test for seconds.
inline bool PumpUntil(EventManagerImpl* loop, const std::function<bool()>& predicate,
                      int timeoutMs = qp::test::msecs(qp::test::kStepBound)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop->processEventsFor(5);
    }
    return true;
}

inline void PumpFor(EventManagerImpl* loop, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
        loop->processEventsFor(5);
}

// An RTP packet with the given header fields and a payload of n bytes.
inline std::vector<uint8_t> MakeRtp(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t b1 = 0, size_t n = 160,
                                    uint8_t b0 = 0x80) {
    std::vector<uint8_t> p(12 + n);
    p[0] = b0;
    p[1] = b1;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = uint8_t(ts >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i)
        p[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    for (size_t i = 0; i < n; ++i)
        p[12 + i] = uint8_t(i * 7 + seq);
    return p;
}

// Time-outs and intervals short enough for tests (the connect time-out allows for a loaded machine).
inline TunnelTimings ShortTimings() {
    TunnelTimings t;
    t.connectTimeoutMs = 2000;  // a loaded machine may take a while to answer
    t.dnsTimeoutMs = 2000;
    t.reconnectDelayMs = 150;
    t.sipFlushIntervalMs = 50;
    t.keepAliveTickMs = 40;
    t.udpKeepAliveMs = 80;
    return t;
}

}  // namespace tunnel::test
