// The fake PBX in the end-to-end test's own process, on a thread of its own, so that the test's blocking
// waits never stall it; the test sees what it was asked and scripts its pushes. Everything that touches the
// fake runs on that thread through run().
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

#include "testing/fakepbx/FakePbx.h"

namespace e2e {

class PbxThread {
public:
    ~PbxThread() {
        if (m_thread.isRunning()) {
            run([this] { m_pbx.reset(); });
            m_thread.quit();
            m_thread.wait();
        }
    }
    bool start(const QString& fixture, QString* error) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        bool ok = false;
        run([&] {
            m_pbx = std::make_unique<fakepbx::FakePbx>();
            ok = m_pbx->state().load(fixture, error) && m_pbx->listen();
            m_base = m_pbx->baseUrl();
        });
        return ok;
    }
    QString baseUrl() const { return m_base; }
    template <class F>
    void run(F fn) {
        QMetaObject::invokeMethod(&m_context, fn, Qt::BlockingQueuedConnection);
    }
    int countOf(int id) {
        int n = 0;
        run([&] { n = m_pbx->countOf(id); });
        return n;
    }
    fakepbx::FakePbx& pbx() { return *m_pbx; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<fakepbx::FakePbx> m_pbx;
    QString m_base;
};

}  // namespace e2e
