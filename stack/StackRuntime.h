// The one way to bring the stack's three parts up and down together, in one order:
// start: media endpoint (codecs, bridge), calls (CallManager hooked into the SIP stack), SIP stack;
// stop: SIP stack (which frees the calls' sessions and streams on the worker), sound device, calls, endpoint.
// The sound device opens when the first call stream joins the bridge or anything is connected to its slot
// (the ringback, a tone, a recorder), and closes after a quiet spell without either, so neither a call nor
// a tone needs an extra step to be heard.
//
// Threads: start() and stop() from one control thread, never the worker. The accessors are valid between
// a successful start() and stop(); use them as SipStack/CallManager say (on the worker, or under the lock).
#pragma once

#include <cstdint>
#include <memory>

#include "stack/LibreStack.h"
#include "stack/call/CallManager.h"
#include "stack/media/MediaEndpoint.h"

namespace qp::stack {

class StackRuntime {
public:
    struct Config {
        StackConfig sip;
        media::MediaConfig media;
        uint32_t soundIdleMs = 3000;  // sound device stays open this long after its last user left
    };

    StackRuntime();
    ~StackRuntime();
    StackRuntime(const StackRuntime&) = delete;
    StackRuntime& operator=(const StackRuntime&) = delete;

    // Not owned; set before start. Either may be null.
    void setCallbacks(StackCallbacks* sip, call::CallCallbacks* calls);

    // False when the SIP stack could not start; nothing is left running then.
    bool start(const Config& config);
    void stop();
    bool isRunning() const;

    LibreStack& sip() { return m_sip; }
    call::CallManager* calls() { return m_calls.get(); }
    media::MediaEndpoint* media() { return m_media.get(); }
    // Call streams now on the bridge (worker's view).
    int activeStreams() const;

    struct State;

private:
    LibreStack m_sip;
    std::unique_ptr<media::MediaEndpoint> m_media;
    std::unique_ptr<call::CallManager> m_calls;
    std::shared_ptr<State> m_state;
    StackCallbacks* m_sipCallbacks = nullptr;
    call::CallCallbacks* m_callCallbacks = nullptr;
};

}  // namespace qp::stack
