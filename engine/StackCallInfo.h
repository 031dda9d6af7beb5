// A call's description read from the stack's call control into a reused CallInfo. The worker's callbacks
// nest (a listener places a call whose first events arrive before it returns), so each nesting level on a
// thread has a description of its own, kept for the thread's life: a read copies the strings into the
// capacity already there instead of allocating them again.
//
// Threads: any; a slot belongs to its thread and is taken and given back in scope order.
#pragma once

#include <memory>
#include <vector>

#include "stack/call/CallControl.h"

class StackCallInfo {
public:
    StackCallInfo() {
        Slots& s = slots();
        if (s.depth == s.infos.size()) {
            s.infos.push_back(std::make_unique<qp::stack::call::CallInfo>());
        }
        m_info = s.infos[s.depth++].get();
    }
    ~StackCallInfo() { --slots().depth; }
    StackCallInfo(const StackCallInfo&) = delete;
    StackCallInfo& operator=(const StackCallInfo&) = delete;

    // Reads call `id` (caller holds the stack lock or runs on the worker); false when there is no such call
    // or no call control.
    bool read(const qp::stack::call::CallControl* cc, qp::stack::call::CallId id) {
        return cc != nullptr && cc->info(id, *m_info);
    }
    const qp::stack::call::CallInfo& operator*() const { return *m_info; }
    const qp::stack::call::CallInfo* operator->() const { return m_info; }

private:
    struct Slots {
        std::vector<std::unique_ptr<qp::stack::call::CallInfo>> infos;
        size_t depth = 0;
    };
    static Slots& slots() {
        thread_local Slots s;
        return s;
    }
    qp::stack::call::CallInfo* m_info;
};
