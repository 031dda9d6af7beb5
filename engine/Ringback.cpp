/*
 * Keeps one process-wide tone port and its bridge slot behind a mutex, which every entry point
 * here takes. InitRingbackPort builds the port and puts it on the bridge; StartRingback and
 * StopRingback only connect and disconnect that slot, and do nothing before a successful init or
 * after DestroyRingbackPort.
 */
#include "engine/Ringback.h"

#include <memory>
#include <mutex>

#include "engine/EngineLog.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/ToneGenerator.h"

using qp::stack::media::ConferenceBridge;
using qp::stack::media::kOk;
using qp::stack::media::Status;
using qp::stack::media::ToneDesc;
using qp::stack::media::ToneGenerator;

namespace {

const char kRingbackSender[] = "PjsipUtils";

// Outside the mutex, port, bridge and slot are either all set or all empty (null, null, -1), so
// testing one of them is enough.
struct RingbackState {
    std::mutex mutex;
    ConferenceBridge* bridge = nullptr;
    std::shared_ptr<ToneGenerator> port;
    int slot = -1;
};

RingbackState& state() {
    static RingbackState s;
    return s;
}

}  // namespace

bool InitRingbackPort(ConferenceBridge& bridge, const RingbackMediaConfig& cfg) {
    RingbackState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A second call keeps the existing port, even when it passes another bridge or configuration.
    if (s.slot != -1) {
        return true;
    }
    VceLog(3, kRingbackSender, "in InitRingbackPort");
    // Samples in one frame: 16000 Hz, 10 ms and one channel give 16000 * 10 * 1 / 1000 = 160. A
    // rate too low for one whole sample gives 0 and is refused below.
    const unsigned samplesPerFrame = cfg.clockRate * cfg.audioFramePtime * cfg.channelCount / 1000;
    if (cfg.clockRate == 0 || samplesPerFrame == 0 || cfg.channelCount != 1) {
        VceLog(1, kRingbackSender, "InitRingbackPort: pjmedia_tonegen_create2 failed with status %d",
               qp::stack::media::kEInvalidArg);
        return false;
    }
    auto port = std::make_shared<ToneGenerator>("ringback", cfg.clockRate, samplesPerFrame, true);
    // 400 + 450 Hz: 400 ms on, 200 ms off, 400 ms on, 2000 ms off.
    Status status = port->play({ToneDesc{400, 450, 400, 200, 0}, ToneDesc{400, 450, 400, 2000, 0}});
    if (status != kOk) {
        VceLog(1, kRingbackSender, "InitRingbackPort: pjmedia_tonegen_create2 failed with status %d", status);
        return false;
    }
    int slot = -1;
    status = bridge.addPort(port, &slot);
    if (status != kOk) {
        VceLog(1, kRingbackSender,
               "InitRingbackPort: adding the port to the conference bridge failed with status %d", status);
        return false;
    }
    // The shared state is written only after both play and addPort succeeded, so a failed init
    // leaves it empty and can be tried again.
    s.bridge = &bridge;
    s.port = std::move(port);
    s.slot = slot;
    VceLog(3, kRingbackSender, "InitRingbackPort - success");
    return true;
}

void DestroyRingbackPort() {
    RingbackState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.port) {
        return;
    }
    VceLog(3, kRingbackSender, "in DestroyRingbackPort");
    // The slot must leave the bridge while the bridge pointer and slot number are still set.
    s.bridge->removePort(s.slot);
    s.slot = -1;
    s.port.reset();
    s.bridge = nullptr;
}

void StartRingback() {
    VceLog(4, kRingbackSender, "StartRingback");
    RingbackState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // No count of starts is kept here; callers that overlap must do their own counting.
    if (s.port) {
        s.bridge->connect(s.slot, 0);
    }
}

void StopRingback() {
    VceLog(4, kRingbackSender, "StopRingback");
    RingbackState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.port) {
        s.bridge->disconnect(s.slot, 0);
        s.port->rewind();
    }
}

int RingbackSlot() {
    RingbackState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.slot;
}
