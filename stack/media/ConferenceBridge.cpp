/*
 * Mixes 10 ms frames between numbered slots, where slot 0 stands for the sound device and the
 * others hold media ports. Each tick lets the ports receive, then takes one frame from every slot
 * with listeners, converted to the bridge rate, and finally gives each slot the sum of its
 * sources, converted back to its port's rate. Connections are kept on the listening side, with a
 * count on the source side. One mutex guards the slots and is held for a whole tick, while the
 * sound-use handler and the spare resamplers have locks of their own. Changes in the use of the
 * sound device are reported after the slot lock is released.
 */
#include "stack/media/ConferenceBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stack/media/Resampler.h"

namespace qp::stack::media {

// One end of the bridge. The tx fields concern audio sent to the port, the rx fields audio taken
// from it.
struct ConferenceBridge::Slot {
    std::shared_ptr<MediaPort> port;  // null for slot 0 (the sound device)
    unsigned portSpf = 0;             // 10 ms at the port's rate
    std::unique_ptr<Resampler> up;    // port -> bridge
    std::unique_ptr<Resampler> down;  // bridge -> port
    // Pairs of source slot and connection level, with each source at most once. removePort takes a
    // leaving slot out of every list, so an index found here refers to an occupied slot.
    std::vector<std::pair<int, float>> sources;
    // The number of slots that have this one in their sources. It must change together with those
    // lists, because at 0 the tick no longer takes frames from the port.
    unsigned listenerCount = 0;
    float txLevel = 1.0f;
    float rxLevel = 1.0f;
    unsigned txSignal = 0;
    unsigned rxSignal = 0;
    // Tells whether rx holds audio of the current tick. When false, rx may still contain an older
    // frame and must not be mixed.
    bool hasRx = false;
    bool upIdle = true;       // the port sent silence last time: the up resampler starts clean
    bool downIdle = true;     // the port was sent silence last time
    std::vector<int16_t> rx;  // this tick's audio from the port, at the bridge rate
    // Scratch space at the port's rate, used first for the frame taken from the port and later in
    // the same tick for the one given to it.
    std::vector<int16_t> portBuf;
};

namespace {

// The per-sample loops of a tick run over blocks of kLanes samples with a constant count inside, which the
// compiler turns into vector code; what is left of a frame goes sample by sample.
constexpr size_t kLanes = 16;

inline int16_t saturate(int32_t v) {
    return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

// The mean absolute sample value scaled to 0..255. A frame of samples at plus or minus 16384 gives
// 16384 * 255 / 32767 = 127. The division truncates, so a mean of 128 still reads 0 and 129 reads
// 1.
unsigned signalLevel(const int16_t* samples, unsigned count) {
    if (count == 0) {
        return 0;
    }
    uint64_t sum = 0;
    unsigned i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        const int16_t* p = samples + i;
        int32_t block = 0;  // at most kLanes * 32768
        for (size_t j = 0; j < kLanes; ++j) {
            // The sample is widened first because the absolute value of -32768 does not fit in 16
            // bits.
            block += std::abs(int32_t(p[j]));
        }
        sum += uint32_t(block);
    }
    for (; i < count; ++i) {
        sum += unsigned(std::abs(int(samples[i])));
    }
    return unsigned(std::min<uint64_t>(255, (sum / count) * 255 / 32767));
}

namespace {

// Digital silence (a muted or idle port, the null device's capture) adds nothing to a mix: the bridge treats
// it as no audio, so nobody resamples or mixes it.
bool allZero(const int16_t* s, unsigned n) {
    unsigned i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const int16_t* p = s + i;
        int16_t bits = 0;
        for (size_t j = 0; j < kLanes; ++j) {
            // Collecting the bits keeps the inner loop free of branches; the test for an early
            // exit comes once per block.
            bits = int16_t(bits | p[j]);
        }
        if (bits != 0) {
            return false;
        }
    }
    for (; i < n; ++i) {
        if (s[i] != 0) {
            return false;
        }
    }
    return true;
}

// The sums stay in 32 bits without clamping, which leaves room for 65536 full-scale sources.
void addTo(int32_t* mix, const int16_t* in, unsigned n) {
    unsigned i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        int32_t* m = mix + i;
        const int16_t* p = in + i;
        for (size_t j = 0; j < kLanes; ++j) {
            m[j] += p[j];
        }
    }
    for (; i < n; ++i) {
        mix[i] += in[i];
    }
}

// Clamping waits until all sources are added, so opposite peaks can cancel. 30000 + 10000 - 15000
// gives 25000, whereas clamping after the second source would give 17767.
void saturateTo(const int32_t* mix, int16_t* out, unsigned n) {
    unsigned i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const int32_t* m = mix + i;
        int16_t* o = out + i;
        for (size_t j = 0; j < kLanes; ++j) {
            o[j] = saturate(m[j]);
        }
    }
    for (; i < n; ++i) {
        out[i] = saturate(mix[i]);
    }
}

void scale(int16_t* s, unsigned n, float level) {
    if (level == 1.0f) {
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        // Gain above 1 clips instead of wrapping: 30000 at level 1.5 is 45000 and becomes 32767.
        s[i] = saturate(int32_t(std::lround(s[i] * level)));
    }
}

}  // namespace

// m_spf is the number of samples per tick at the bridge rate, for example 160 at 16000 Hz.
ConferenceBridge::ConferenceBridge(unsigned clockRate, unsigned maxSlots, int resampleQuality)
    : m_clockRate(clockRate), m_spf(clockRate * kFrameMs / 1000), m_quality(resampleQuality) {
    // There is at least one slot even when maxSlots is 0, because slot 0 is used elsewhere without
    // a null test.
    m_slots.resize(std::max(1u, maxSlots));
    auto master = std::make_unique<Slot>();
    master->rx.resize(m_spf);
    m_slots[0] = std::move(master);
    m_mix.resize(m_spf);
    m_tmp.resize(m_spf);
}

ConferenceBridge::~ConferenceBridge() {
    clockStopped();  // ports still in the bridge (and their transports) outlive it unclocked
}

// The caller must hold m_mutex. Slot 0 counts as valid, so code that needs a port has to rule it
// out itself.
bool ConferenceBridge::validSlot(int slot) const {
    return slot >= 0 && size_t(slot) < m_slots.size() && m_slots[size_t(slot)] != nullptr;
}

// The sound device is in use when something plays to it or something listens to its capture. The
// caller must hold m_mutex.
bool ConferenceBridge::soundInUseLocked() const {
    return !m_slots[0]->sources.empty() || m_slots[0]->listenerCount > 0;
}

bool ConferenceBridge::isSoundInUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return soundInUseLocked();
}

void ConferenceBridge::setSoundUseHandler(std::function<void(bool)> handler) {
    std::lock_guard<std::mutex> lock(m_useMutex);
    m_useHandler = std::move(handler);
}

// The handler is copied and then called with m_useMutex free, so it may replace itself. Callers
// release m_mutex first, so it may also call the bridge.
void ConferenceBridge::reportSoundUse(bool inUse) {
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> lock(m_useMutex);
        handler = m_useHandler;
    }
    if (handler) {
        handler(inUse);
    }
}

unsigned ConferenceBridge::portCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Slot 0 is included, so a bridge without ports counts 1.
    return unsigned(
        std::count_if(m_slots.begin(), m_slots.end(), [](const auto& s) { return s != nullptr; }));
}

// The slot is built completely, buffers and resamplers included, before m_mutex is taken, so a
// running tick does not wait for that work.
Status ConferenceBridge::addPort(std::shared_ptr<MediaPort> port, int* slot) {
    if (!port || port->clockRate() == 0) {
        return kEInvalidArg;
    }
    auto s = std::make_unique<Slot>();
    s->portSpf = port->clockRate() * kFrameMs / 1000;
    if (port->clockRate() != m_clockRate) {
        // For an 8000 Hz port on a 16000 Hz bridge, up turns 80 samples into 160 and down turns
        // 160 into 80. A port at the bridge rate gets neither, and the tick takes the null
        // pointers as the sign to pass frames straight through.
        s->up = takeResampler(port->clockRate(), m_clockRate, s->portSpf, m_spf);
        s->down = takeResampler(m_clockRate, port->clockRate(), m_spf, s->portSpf);
        if (!s->up->valid() || !s->down->valid()) {
            return kEInvalidArg;
        }
    }
    s->rx.resize(m_spf);
    s->portBuf.resize(std::max(s->portSpf, m_spf));
    s->port = std::move(port);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lowest free slot is taken, so the number of a removed port can be given out again.
    for (size_t i = 1; i < m_slots.size(); ++i) {
        if (!m_slots[i]) {
            m_slots[i] = std::move(s);
            // m_end is one past the highest occupied slot and bounds the loops of the tick.
            m_end = std::max(m_end, i + 1);
            if (slot != nullptr) {
                *slot = int(i);
            }
            return kOk;
        }
    }
    return kETooBig;
}

Status ConferenceBridge::removePort(int slot) {
    std::unique_ptr<Slot> removed;
    bool usedBefore = false;
    bool usedAfter = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (slot == 0 || !validSlot(slot)) {
            return kEInvalidArg;
        }
        usedBefore = soundInUseLocked();
        // First the slot disappears from every list of sources, its own included. The tick follows
        // those indexes without a null test, so none may remain once the slot is empty.
        for (size_t i = 0; i < m_end; ++i) {
            auto& s = m_slots[i];
            if (!s) {
                continue;
            }
            auto& src = s->sources;
            size_t before = src.size();
            src.erase(
                std::remove_if(src.begin(), src.end(), [slot](const auto& p) { return p.first == slot; }),
                src.end());
            (void)before;
        }
        // What the leaving slot listened to loses one listener each, so a source nobody else hears
        // is no longer asked for frames.
        for (const auto& [src, level] : m_slots[size_t(slot)]->sources) {
            (void)level;
            if (validSlot(src)) {
                --m_slots[size_t(src)]->listenerCount;
            }
        }
        // Moving the slot out lets the port and its buffers be released after the lock is gone.
        removed = std::move(m_slots[size_t(slot)]);
        // m_end shrinks past empty slots at the end but stops at 1, so slot 0 stays in the loops.
        while (m_end > 1 && !m_slots[m_end - 1]) {
            --m_end;
        }
        usedAfter = soundInUseLocked();
    }
    if (usedBefore != usedAfter) {
        reportSoundUse(usedAfter);
    }
    // The port is released outside the lock.
    removed->port->unclocked();
    keepResampler(std::move(removed->up));
    keepResampler(std::move(removed->down));
    return kOk;
}

// A spare fits only when both rates and both frame sizes agree. The quality needs no test, as the
// bridge uses one value for all.
std::unique_ptr<Resampler> ConferenceBridge::takeResampler(unsigned inRate, unsigned outRate,
                                                           unsigned inFrame, unsigned outFrame) {
    {
        std::lock_guard<std::mutex> lock(m_spareMutex);
        auto it = std::find_if(m_spare.begin(), m_spare.end(), [&](const auto& r) {
            return r->inRate() == inRate && r->outRate() == outRate && r->inFrame() == inFrame &&
                   r->outFrame() == outFrame;
        });
        if (it != m_spare.end()) {
            std::unique_ptr<Resampler> r = std::move(*it);
            m_spare.erase(it);
            return r;
        }
    }
    // Building a new one happens after m_spareMutex is released.
    return std::make_unique<Resampler>(inRate, outRate, inFrame, outFrame, m_quality);
}

void ConferenceBridge::keepResampler(std::unique_ptr<Resampler> r) {
    // Two per call at the calls' limit and a few players; more would only hold memory.
    constexpr size_t kMaxSpare = 32;
    // Slots at the bridge rate have no resamplers and pass null here.
    if (!r || !r->valid()) {
        return;
    }
    r->reset();  // nothing of the last call's audio stays in the filter
    std::lock_guard<std::mutex> lock(m_spareMutex);
    // When the store is full, the resampler is simply freed on return.
    if (m_spare.size() < kMaxSpare) {
        m_spare.push_back(std::move(r));
    }
}

// Connecting a pair again only changes its level. The listener count stays as it is, since the
// pair is already counted.
Status ConferenceBridge::connect(int src, int dst, float level) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!validSlot(src) || !validSlot(dst) || level < 0) {
            return kEInvalidArg;
        }
        auto& sources = m_slots[size_t(dst)]->sources;
        for (auto& p : sources) {
            if (p.first == src) {
                p.second = level;
                return kOk;
            }
        }
        const bool usedBefore = soundInUseLocked();
        sources.emplace_back(src, level);
        ++m_slots[size_t(src)]->listenerCount;
        // Only the step from unused to used is reported. On an idle bridge connect(3, 0) reports
        // true, a following connect(4, 0) does not, and connect(3, 4) never concerns the sound
        // device.
        if (usedBefore || (src != 0 && dst != 0)) {
            return kOk;
        }
    }
    reportSoundUse(true);
    return kOk;
}

Status ConferenceBridge::disconnect(int src, int dst) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!validSlot(src) || !validSlot(dst)) {
            return kEInvalidArg;
        }
        auto& sources = m_slots[size_t(dst)]->sources;
        auto it =
            std::find_if(sources.begin(), sources.end(), [src](const auto& p) { return p.first == src; });
        if (it == sources.end()) {
            return kENotFound;
        }
        sources.erase(it);
        --m_slots[size_t(src)]->listenerCount;
        // The second test matters when the sound device was idle already: removing a link between
        // two ports leaves it unused, but that is no change to report.
        if (soundInUseLocked() || (src != 0 && dst != 0)) {
            return kOk;
        }
    }
    reportSoundUse(false);
    return kOk;
}

bool ConferenceBridge::isConnected(int src, int dst) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validSlot(src) || !validSlot(dst)) {
        return false;
    }
    const auto& sources = m_slots[size_t(dst)]->sources;
    return std::any_of(sources.begin(), sources.end(), [src](const auto& p) { return p.first == src; });
}

// The source side stores only a count, so the listeners are found by searching every slot's
// sources.
std::vector<int> ConferenceBridge::listenersOf(int src) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> out;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i]) {
            continue;
        }
        for (const auto& p : m_slots[i]->sources) {
            if (p.first == src) {
                out.push_back(int(i));
            }
        }
    }
    return out;
}

Status ConferenceBridge::adjustTxLevel(int slot, float level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The finite test is needed besides the sign test, as NaN is not less than 0. A level of 0
    // mutes and 1 leaves the audio unchanged.
    if (!validSlot(slot) || level < 0 || !std::isfinite(level)) {
        return kEInvalidArg;
    }
    m_slots[size_t(slot)]->txLevel = level;
    return kOk;
}

Status ConferenceBridge::adjustRxLevel(int slot, float level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validSlot(slot) || level < 0 || !std::isfinite(level)) {
        return kEInvalidArg;
    }
    m_slots[size_t(slot)]->rxLevel = level;
    return kOk;
}

// These are the levels of the last tick, after the slot's own gain. The rx value is 0 while nobody
// listens to the slot, whatever its port would deliver.
Status ConferenceBridge::getSignalLevel(int slot, unsigned* txLevel, unsigned* rxLevel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validSlot(slot)) {
        return kEInvalidArg;
    }
    if (txLevel != nullptr) {
        *txLevel = m_slots[size_t(slot)]->txSignal;
    }
    if (rxLevel != nullptr) {
        *rxLevel = m_slots[size_t(slot)]->rxSignal;
    }
    return kOk;
}

std::string ConferenceBridge::portName(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validSlot(slot)) {
        return {};
    }
    // Slot 0 has no port to ask, so its name is fixed.
    return slot == 0 ? std::string("Master/sound") : m_slots[size_t(slot)]->port->name();
}

// Null is returned for slot 0 as well as for an invalid slot.
std::shared_ptr<MediaPort> ConferenceBridge::port(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return validSlot(slot) ? m_slots[size_t(slot)]->port : nullptr;
}

// The ports are collected under the lock and called without it, so they may call the bridge from
// there. The shared pointers keep them alive if they are removed meanwhile.
void ConferenceBridge::clockStopped() {
    std::vector<std::shared_ptr<MediaPort>> ports;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 1; i < m_end; ++i) {
            if (m_slots[i]) {
                ports.push_back(m_slots[i]->port);
            }
        }
    }
    for (const auto& p : ports) {
        p->unclocked();
    }
}

// Passes on a number of frames to each port without moving any audio. The ports are called with
// m_mutex held and must not call bridge methods that lock it.
void ConferenceBridge::skip(unsigned frames) {
    if (frames == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 1; i < m_end; ++i) {
        if (Slot* s = m_slots[i].get(); s != nullptr) {
            s->port->skipped(frames);
        }
    }
}

// Both buffers hold m_spf samples and either may be null. The lock also covers the calls into the
// ports, so a port must not call back into methods that take it.
void ConferenceBridge::tick(const int16_t* captured, int16_t* playback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every port receives, even one without listeners, and all do so before the first frame is
    // taken.
    for (size_t i = 1; i < m_end; ++i) {
        if (Slot* s = m_slots[i].get(); s != nullptr) {
            s->port->receive();
        }
    }
    // Take one frame from every slot somebody listens to.
    for (size_t i = 0; i < m_end; ++i) {
        Slot* s = m_slots[i].get();
        if (s == nullptr) {
            continue;
        }
        // Cleared before the listener test, so a slot skipped below cannot offer an earlier frame
        // to the mix.
        s->hasRx = false;
        if (s->listenerCount == 0) {
            s->rxSignal = 0;
            continue;
        }
        if (i == 0) {
            if (captured != nullptr && !allZero(captured, m_spf)) {
                std::memcpy(s->rx.data(), captured, m_spf * sizeof(int16_t));
                s->hasRx = true;
            }
        } else if (s->up) {
            if (s->port->getFrame(s->portBuf.data(), s->portSpf) && !allZero(s->portBuf.data(), s->portSpf)) {
                // After a pause the filter still holds samples from before it, which would
                // otherwise sound at the start of the new audio.
                if (s->upIdle) {
                    s->up->reset();
                }
                s->up->process(s->portBuf.data(), s->rx.data());
                s->hasRx = true;
            }
            s->upIdle = !s->hasRx;
        } else {
            s->hasRx = s->port->getFrame(s->rx.data(), m_spf) && !allZero(s->rx.data(), m_spf);
        }
        if (s->hasRx) {
            // The gain is applied once to the stored frame, so all listeners get it and the signal
            // level is measured after it.
            scale(s->rx.data(), m_spf, s->rxLevel);
            s->rxSignal = signalLevel(s->rx.data(), m_spf);
        } else {
            s->rxSignal = 0;
        }
    }
    // Give every slot the sum of its sources.
    for (size_t i = 0; i < m_end; ++i) {
        // Mixing waits until every source frame has been taken. Two ports connected to each other
        // thus hear the same tick's audio whatever their slot numbers.
        Slot* s = m_slots[i].get();
        if (s == nullptr) {
            continue;
        }
        bool heard = false;
        for (const auto& [src, level] : s->sources) {
            const Slot* from = m_slots[size_t(src)].get();
            if (!from->hasRx) {
                continue;
            }
            // m_mix is shared by all slots, so it is cleared when the first audible source turns
            // up. A slot that hears nothing skips that work.
            if (!heard) {
                std::fill(m_mix.begin(), m_mix.end(), 0);
                heard = true;
            }
            const int16_t* in = from->rx.data();
            if (level == 1.0f) {
                addTo(m_mix.data(), in, m_spf);
            } else {
                for (unsigned k = 0; k < m_spf; ++k) {
                    m_mix[k] += int32_t(std::lround(in[k] * level));
                }
            }
        }
        if (heard) {
            const float tx = s->txLevel;
            if (tx == 1.0f) {
                saturateTo(m_mix.data(), m_tmp.data(), m_spf);
            } else {
                // The gain acts on the unclamped sum. A sum of 50000 at level 0.5 gives 25000,
                // while clamping first would leave about 16384.
                for (unsigned k = 0; k < m_spf; ++k) {
                    m_tmp[k] = saturate(int32_t(std::lround(m_mix[k] * tx)));
                }
            }
            s->txSignal = signalLevel(m_tmp.data(), m_spf);
        } else {
            s->txSignal = 0;
        }
        if (i == 0) {
            if (playback != nullptr) {
                if (heard) {
                    std::memcpy(playback, m_tmp.data(), m_spf * sizeof(int16_t));
                } else {
                    // The caller's buffer is always filled when given, so the device plays silence
                    // and not what the buffer held before.
                    std::memset(playback, 0, m_spf * sizeof(int16_t));
                }
            }
        } else if (s->down) {
            if (heard) {
                if (s->downIdle) {
                    s->down->reset();
                }
                s->down->process(m_tmp.data(), s->portBuf.data());
            } else {
                std::fill(s->portBuf.begin(), s->portBuf.begin() + s->portSpf, 0);  // silence needs no filter
            }
            s->downIdle = !heard;
            // The port gets a frame on every tick, silent or not, so the calls arrive at a steady
            // pace.
            s->port->putFrame(s->portBuf.data(), s->portSpf);
        } else {
            // m_tmp may still hold the mix of an earlier slot, which this port must not hear.
            if (!heard) {
                std::fill(m_tmp.begin(), m_tmp.end(), 0);
            }
            s->port->putFrame(m_tmp.data(), m_spf);
        }
    }
}

}  // namespace qp::stack::media
