/*
 * Keeps three process-wide pointers that install publishes and the accessors read; nothing here
 * owns or frees the objects behind them.
 */
#include "engine/EngineStack.h"

#include <atomic>

#include "stack/SipStack.h"
#include "stack/media/MediaEndpoint.h"

namespace {
std::atomic<qp::stack::SipStack*> g_sip{nullptr};
std::atomic<qp::stack::call::CallControl*> g_calls{nullptr};
std::atomic<qp::stack::media::MediaEndpoint*> g_media{nullptr};
}  // namespace

namespace EngineStack {

qp::stack::SipStack* sip() {
    return g_sip.load();
}
qp::stack::call::CallControl* calls() {
    return g_calls.load();
}
qp::stack::media::MediaEndpoint* media() {
    return g_media.load();
}
qp::stack::media::ConferenceBridge* bridge() {
    // Loaded once into a local, so the null test and the dereference use the same pointer.
    qp::stack::media::MediaEndpoint* m = g_media.load();
    return m ? &m->bridge() : nullptr;
}
void install(qp::stack::SipStack* sip, qp::stack::call::CallControl* calls,
             qp::stack::media::MediaEndpoint* media) {
    // Three separate stores, not one step: a concurrent reader could pair a new sip with an old
    // media.
    g_sip = sip;
    g_calls = calls;
    g_media = media;
}
bool running() {
    auto* s = g_sip.load();
    return s != nullptr && s->isRunning();
}

}  // namespace EngineStack
