/*
 * Keeps the process-wide loop pointer without owning it. The release store pairs with the acquire
 * loads, so a thread that sees the pointer also sees the loop as it was built before.
 */
#include "app/core/MainLoop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<MainLoop*> g_instance{nullptr};
}

MainLoop& MainLoop::instance() {
    MainLoop* loop = g_instance.load(std::memory_order_acquire);
    if (!loop) {
        std::fputs("MainLoop::instance() used before a loop was installed\n", stderr);
        std::abort();
    }
    return *loop;
}

void MainLoop::setInstance(MainLoop* loop) {
    g_instance.store(loop, std::memory_order_release);
}

bool MainLoop::hasInstance() {
    return g_instance.load(std::memory_order_acquire) != nullptr;
}
