#include "engine/NotifyControl.h"

#include <chrono>
#include <map>
#include <mutex>

#include "engine/EngineLog.h"

namespace _qor::pjvce::odnotify {

namespace {

constexpr const char* kNotifySender = "ODNOTIFY";

// The handler table is filled from the engine-control thread while the hook reads it on the worker.
std::mutex g_mutex;
std::map<std::string, Handler> g_handlers;
qp::stack::SipStack* g_stack = nullptr;
int g_hookId = 0;

// The account the request is for must be registered and the request must come from the address its
// registrations are answered from (or through its tunnel).
bool FromAccountServer(const qp::stack::SipMessage& msg, int32_t account) {
    if (g_stack == nullptr || account == qp::stack::kInvalidId) {
        return false;
    }
    auto info = g_stack->accountInfo(account);
    return info && info->registered && g_stack->isFromAccountServer(msg, account);
}

}  // namespace

int64_t Registry::now() const {
    if (m_clock) {
        return m_clock();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int Registry::Find(const std::string& key) {
    const int64_t t = now();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->key == key) {
            return it->code;
        }
        if (it->time < t - kMaxAgeSec) {
            it = m_entries.erase(it);
            --m_count;
        } else {
            ++it;
        }
    }
    return 0;
}

void Registry::Add(const std::string& key, int code) {
    m_entries.push_front(Entry{key, now(), code});
    ++m_count;
}

void Registry::Clear() {
    m_entries.clear();
    m_count = 0;
}

Registry& RequestRegistry() {
    static Registry registry;
    return registry;
}

bool Initialize(qp::stack::SipStack* stack) {
    if (stack == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> l(g_mutex);
    if (g_stack != nullptr) {
        g_stack->removeRequestHook(g_hookId);
    }
    g_stack = stack;
    g_hookId = stack->addRequestHook(&OnRequest);
    return true;
}

int Uninitialize() {
    std::lock_guard<std::mutex> l(g_mutex);
    if (g_stack != nullptr) {
        g_stack->removeRequestHook(g_hookId);
    }
    g_stack = nullptr;
    g_hookId = 0;
    return 0;
}

void Subscribe(const std::string& event, Handler handler) {
    std::lock_guard<std::mutex> l(g_mutex);
    g_handlers.emplace(event, std::move(handler));
}

void Unsubscribe(const std::string& event) {
    std::lock_guard<std::mutex> l(g_mutex);
    g_handlers.erase(event);
}

bool OnRequest(const std::shared_ptr<qp::stack::IncomingRequest>& in) {
    if (!in) {
        return false;
    }
    const qp::stack::SipMessage& msg = in->message();
    if (!msg.isRequest || msg.method != "NOTIFY" || msg.header("Event") == nullptr) {
        return false;
    }
    Handler handler;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        auto it = g_handlers.find(msg.event);
        if (it == g_handlers.end()) {
            VceLog(1, kNotifySender, "request ignored: no handler for the event '%s' is found",
                   msg.event.c_str());
            return false;
        }
        handler = it->second;
    }

    const int32_t account = in->account();
    if (!FromAccountServer(msg, account)) {
        // The body may carry a number or an address of the user's: it stays out of the log.
        VceLog(1, kNotifySender,
               "request refused: event '%s' from %s is not from the server of a registered account",
               msg.event.c_str(), msg.source.toString().c_str());
        in->reply(403);
        return true;
    }

    Registry& registry = RequestRegistry();
    if (!msg.callId.empty()) {
        if (const int stored = registry.Find(msg.callId); stored != 0) {
            in->reply(stored);
            return true;
        }
    }
    in->reply(100);
    const int code = handler(msg, account) ? 200 : 488;
    if (!msg.callId.empty()) {
        registry.Add(msg.callId, code);
    }
    in->reply(code);
    return true;
}

}  // namespace _qor::pjvce::odnotify
