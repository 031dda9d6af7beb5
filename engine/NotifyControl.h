// Remote control of the phone by out-of-dialog NOTIFY: a request hook of the stack that hands
// NOTIFYs of subscribed event packages ("MakeCall", "android-provisioning") to their handlers and
// answers 100, then 200 (handled) or 488 (refused), statelessly. A Call-ID answered before gets
// the stored final answer again and nothing else. Only the registrar or outbound proxy of a
// registered account may steer the phone: any other sender gets 403.
//
// Threads: the hook and the handlers run on the stack's worker; Initialize, Uninitialize,
// Subscribe and Unsubscribe run there too, or under the stack lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "stack/SipStack.h"

namespace _qor::pjvce::odnotify {

// A handler takes the request and its account; true answers 200, false 488.
using Handler = std::function<bool(const qp::stack::SipMessage& msg, int32_t account)>;

// Installs the module as a request hook of `stack` (not owned, valid until Uninitialize).
bool Initialize(qp::stack::SipStack* stack);
// Removes the hook; 0 (also when it was not installed).
int Uninitialize();
// A package that has a handler keeps it.
void Subscribe(const std::string& event, Handler handler);
void Unsubscribe(const std::string& event);
// The hook: true when the module answered the request.
bool OnRequest(const std::shared_ptr<qp::stack::IncomingRequest>& in);

// Final answers by Call-ID. An entry lives until a later lookup for another Call-ID walks past it
// after kMaxAgeSec, so a replay within a minute is never acted on twice.
class Registry {
public:
    using Clock = std::function<int64_t()>;  // seconds
    static constexpr int64_t kMaxAgeSec = 60;

    // The stored code, or 0 when the Call-ID is unknown. Purges the stale entries it passes.
    int Find(const std::string& key);
    void Add(const std::string& key, int code);
    size_t size() const { return m_count; }
    void Clear();
    // Null restores the system clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    struct Entry {
        std::string key;
        int64_t time;
        int code;
    };
    int64_t now() const;

    std::list<Entry> m_entries;  // newest first
    size_t m_count = 0;
    Clock m_clock;
};

// The module's registry (emptied by nothing but its own lookups and Clear).
Registry& RequestRegistry();

}  // namespace _qor::pjvce::odnotify
