// The call's media statistics: raw counters per media line (GetPjsipStatistics) and the quality figure
// from the 5 s trace of each audio stream, sampled on the worker while the media is up.
#include <chrono>

#include "engine/EngineStack.h"
#include "engine/PjsipCall.h"
#include "engine/StackCallInfo.h"
#include "engine/StatisticsPack.h"
#include "engine/StatisticsSampler.h"
#include "stack/Worker.h"
#include "stack/call/CallControl.h"
#include "stack/media/MediaStream.h"

using MTObjects::THolder;
namespace call = qp::stack::call;
using _qor::pjvce::pj::StatisticsPack;

namespace {

// Guards g_clock, which SetStatisticsClock may replace while another thread is reading the time.
std::mutex g_clockMutex;
std::function<uint64_t()> g_clock;

// Gives the sample time in nanoseconds. Without a replacement clock it uses steady_clock, whose
// readings do not jump when the wall time is changed.
uint64_t statisticsNow() {
    {
        std::lock_guard<std::mutex> l(g_clockMutex);
        if (g_clock) {
            // Called with g_clockMutex held, so the replacement clock must not call
            // SetStatisticsClock itself: the mutex is not recursive.
            return g_clock();
        }
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The statuses in which a line keeps its SSRC, and with it its trace, in UpdateStatistics.
bool tracked(call::CallMediaStatus s) {
    return s == call::CallMediaStatus::Active || s == call::CallMediaStatus::LocalHold ||
           s == call::CallMediaStatus::RemoteHold;
}

// The stack gives a call one audio stream: that of its first audio line.
std::shared_ptr<qp::stack::media::MediaStream> streamOfLine(call::CallId id, const call::CallInfo& info,
                                                            size_t line) {
    if (line >= info.media.size() || info.media[line].type != call::CallMediaType::Audio) {
        return nullptr;
    }
    // An earlier audio line owns the stream. For lines video, audio, audio, index 1 gets the
    // stream while 0 and 2 get null.
    for (size_t i = 0; i < line; ++i) {
        if (info.media[i].type == call::CallMediaType::Audio) {
            return nullptr;
        }
    }
    return EngineStack::calls()->stream(id);
}

bool GetPjsipStreamStat(const std::shared_ptr<qp::stack::media::MediaStream>& stream, StatisticsPack* pack) {
    if (!stream) {
        return false;
    }
    pack->stat = stream->stat();
    pack->jbuf = stream->jitterBufferState();
    return true;
}

}  // namespace

void PjsipCall::SetStatisticsClock(std::function<uint64_t()> clock) {
    // An empty function brings steady_clock back, because statisticsNow() tests g_clock before
    // calling it.
    std::lock_guard<std::mutex> l(g_clockMutex);
    g_clock = std::move(clock);
}

void PjsipCall::LaunchAwaiting(const std::function<void()>& fn) {
    // The worker's own wait: inline on the worker, and no hang once the worker has stopped.
    qp::stack::Worker::instance().postAndWait(fn);
}

std::vector<StatisticsPack> PjsipCall::GetPjsipStatistics() {
    std::vector<StatisticsPack> packs;
    // packs can be captured by reference because LaunchAwaiting waits for the task before this
    // frame ends.
    LaunchAwaiting([&] { packs = DoGetPjsipStatistics(); });
    return packs;
}

// Empty when there is no call or its info cannot be read; otherwise one pack for each media line,
// in the same order. A line without a stream keeps its default pack, so an index here still
// matches the media index.
std::vector<StatisticsPack> PjsipCall::DoGetPjsipStatistics() {
    std::vector<StatisticsPack> packs;
    if (callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return packs;
    }
    StackCallInfo info;
    if (!info.read(EngineStack::calls(), callId)) {
        return packs;
    }
    packs.resize(info->media.size());
    for (size_t i = 0; i < packs.size(); ++i) {
        StatisticsPack p{};
        if (GetPjsipStreamStat(streamOfLine(callId, *info, i), &p)) {
            packs[i] = p;
        }
    }
    return packs;
}

void PjsipCall::UpdateStatistics() {
    if (callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return;
    }
    StackCallInfo info;
    if (!info.read(EngineStack::calls(), callId)) {
        return;
    }
    // GetStreamStatistics walks the same vector under this lock.
    std::lock_guard<std::mutex> l(statsLock);
    // Entries are matched by media index: traces of lines that are gone are dropped, and the
    // others stay for the SSRC check below.
    stats.resize(info->media.size());
    for (size_t i = 0; i < stats.size(); ++i) {
        const call::CallMediaInfo& m = info->media[i];
        const std::shared_ptr<qp::stack::media::MediaStream> s = streamOfLine(callId, *info, i);
        // A held line keeps its SSRC, so the trace survives the hold although no snapshots are
        // added meanwhile. Any other status but Active gives 0, which clears the trace.
        const uint32_t ssrc = s && tracked(m.status) ? s->localSsrc() : 0;
        Stat& st = stats[i];
        if (st.ssrc != ssrc) {
            // Another stream (or none): its counters have nothing to do with the old trace.
            st.trace.Clear();
            st.ssrc = ssrc;
        }
        StatisticsPack p{};
        if (m.status == call::CallMediaStatus::Active && GetPjsipStreamStat(s, &p)) {
            st.trace.Add(_qor::pjvce::statistics::Snapshot::FromPack(p, statisticsNow()));
        }
    }
}

std::vector<ICall::StreamStatistics> PjsipCall::GetStreamStatistics() {
    std::vector<StreamStatistics> out;
    std::lock_guard<std::mutex> l(statsLock);
    for (Stat& st : stats) {
        // An SSRC of 0 means no tracked stream, so the result can be shorter than the media list.
        // Callers tell the entries apart by SSRC, not by position.
        if (st.ssrc == 0) {
            continue;
        }
        _qor::pjvce::statistics::Quality q;
        st.trace.Update([&](const auto& fresh, const auto& history, const auto& expired) {
            q = st.calculator.Calc(fresh, history, expired);
        });
        out.push_back({st.ssrc, q.quality, q.qualityKnown, q.secondary, q.secondaryKnown});
    }
    return out;
}

void PjsipCall::StartStatistics() {
    // The sampler is given a counted holder; DeinitCallData ends the sampling through
    // StopStatistics.
    StatisticsSampler::instance().add(THolder<PjsipCall>(this));
}

void PjsipCall::StopStatistics() {
    StatisticsSampler::instance().remove(this);
}
