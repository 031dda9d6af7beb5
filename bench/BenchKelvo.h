// What the API client's benchmarks (kelvo_bench, phonebook_bench) set up alike: a hub that knows one
// session, the Qt main loop behind MainLoop, and a main that runs the benchmarks in a Qt application with
// the core log silenced. Header-only.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/core/CoreLog.h"
#include "app/core/QtMainLoop.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"

namespace benchkelvo {

struct Hub : QKHub {
    QKSession* current = nullptr;
    QKSession* qkGetSession(int n) override { return current && current->number() == n ? current : nullptr; }
    QKSession* currentSession() const override { return current; }
    void setCurrentSession(QKSession* s) override { current = s; }
};

inline QtMainLoop& mainLoop() {
    static QtMainLoop loop;
    MainLoop::setInstance(&loop);
    return loop;
}

inline int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    corelog::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchkelvo
