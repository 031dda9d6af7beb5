#include "stack/StackRuntime.h"

#include <algorithm>
#include <atomic>

#include "stack/StackLog.h"
#include "stack/Worker.h"

namespace qp::stack {

namespace {
constexpr const char* kRuntimeSender = "runtime";
}

// Shared with the worker's closures, so a late timer finds the endpoint gone instead of freed.
struct StackRuntime::State {
    std::atomic<int> streams{0};
    media::MediaEndpoint* media = nullptr;  // worker's view; cleared before the endpoint goes
    uint32_t idleMs = 3000;
    // Armed when the last user leaves and left armed when one comes: it checks on firing, so calls and
    // tones coming and going do not start and cancel a stack timer each.
    WorkerTimer idle;
    uint64_t idleSinceMs = 0;  // when the last user left (worker)
};

namespace {
// A call stream, or anything connected to the sound device's slot (the ringback, a tone, a recorder).
bool soundWanted(const StackRuntime::State& s) {
    return s.streams > 0 || s.media->bridge().isSoundInUse();
}

// Closes the sound device once nothing has used it for idleMs.
void armIdle(const std::shared_ptr<StackRuntime::State>& st, uint64_t delayMs) {
    std::weak_ptr<StackRuntime::State> weak = st;
    st->idle.start(delayMs, [weak] {
        auto s = weak.lock();
        if (!s || !s->media || soundWanted(*s)) {
            return;
        }
        const uint64_t idleFor = Worker::tickMs() - s->idleSinceMs;
        if (idleFor < s->idleMs) {
            armIdle(s, s->idleMs - idleFor);
            return;
        }
        StackLog::write(4, kRuntimeSender, "nothing plays or records: closing the sound device");
        s->media->closeSound();
    });
}

// On the worker, after a stream or a connection of the sound device's slot came or went.
void followUse(const std::shared_ptr<StackRuntime::State>& st) {
    if (!st->media) {
        return;
    }
    if (soundWanted(*st)) {
        st->media->openSound();
        return;
    }
    st->idleSinceMs = Worker::tickMs();
    if (!st->idle.isPending()) {
        armIdle(st, st->idleMs);
    }
}
}  // namespace

StackRuntime::StackRuntime() : m_state(std::make_shared<State>()) {}

StackRuntime::~StackRuntime() {
    stop();
}

void StackRuntime::setCallbacks(StackCallbacks* sip, call::CallCallbacks* calls) {
    m_sipCallbacks = sip;
    m_callCallbacks = calls;
}

bool StackRuntime::start(const Config& config) {
    if (m_sip.isRunning()) {
        return false;
    }
    m_state = std::make_shared<State>();
    m_state->idleMs = config.soundIdleMs;
    m_media = std::make_unique<media::MediaEndpoint>(config.media);
    // Built while the worker is stopped, so its hooks go in without racing the loop.
    m_calls = std::make_unique<call::CallManager>(m_sip);
    m_calls->setCodecManager(&m_media->codecManager());
    m_calls->setBridge(&m_media->bridge());
    m_calls->setStreamOptions(config.media.ptimeMs, config.media.vad);
    m_calls->setCallbacks(m_callCallbacks);
    m_state->media = m_media.get();
    std::weak_ptr<State> weak = m_state;
    m_calls->setStreamActivity([weak](bool joined) {
        auto st = weak.lock();
        if (!st) {
            return;
        }
        st->streams = std::max(0, st->streams + (joined ? 1 : -1));
        followUse(st);
    });
    // The bridge reports on whichever thread connected; the device follows on the worker, where the
    // answer is read again, so reports that cross on two threads still end in the right state.
    m_media->bridge().setSoundUseHandler([weak](bool) {
        Worker::instance().runOrPost([weak] {
            if (auto st = weak.lock()) {
                followUse(st);
            }
        });
    });
    m_sip.setCallbacks(m_sipCallbacks);
    if (!m_sip.start(config.sip)) {
        m_calls.reset();
        m_state->media = nullptr;
        m_media.reset();
        return false;
    }
    return true;
}

void StackRuntime::stop() {
    if (m_sip.isRunning()) {
        // The calls' sessions and streams go in the stack's stopping hooks, on the worker.
        Worker::instance().postAndWait([st = m_state] {
            st->idle.cancel();
            st->media = nullptr;
        });
        m_sip.stop();
    }
    if (m_state) {
        m_state->media = nullptr;
        m_state->streams = 0;
    }
    if (m_media) {
        m_media->bridge().setSoundUseHandler(nullptr);
        m_media->closeSound();
    }
    m_calls.reset();
    m_media.reset();
}

bool StackRuntime::isRunning() const {
    return m_sip.isRunning();
}

int StackRuntime::activeStreams() const {
    return m_state ? m_state->streams.load() : 0;
}

}  // namespace qp::stack
