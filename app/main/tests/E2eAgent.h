// The engine's test agent as the far end of the program's calls: a process of its own that registers with a
// SIPp registrar of the test's and answers the one call that comes in (see engine/tests/EngineCallAgent.cpp
// for what it prints). Runs on the test's event loop (the harness's waits turn it). Main thread only.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>

#include "stack/tests/SippPeer.h"

namespace e2e {

class EngineAgent {
public:
    using Clock = std::chrono::system_clock;

    ~EngineAgent();
    // Starts the agent as extension `user`, listening with `args` besides, once its registrar runs; true
    // when it printed the port it takes calls on.
    bool startListening(const QString& user, const QStringList& args);
    int port() const { return m_port; }
    // Writes `line` and a newline to its standard input.
    bool tell(const QByteArray& line);
    // The wall-clock time it stamped on its line "`word` <µs>" (RINGING, ANSWERING), once it printed it.
    std::optional<Clock::time_point> waitForStamp(const QString& word, std::chrono::milliseconds timeout);
    bool waitForEnd(std::chrono::milliseconds timeout);
    int exitCode() const { return m_process.exitCode(); }
    // What it printed so far.
    QString output();
    // For a failure message: what it printed and its notes (each step's time, why it gave up, its log).
    std::string says();

private:
    void read();

    qp::stack::test::SippPeer m_registrar;
    QProcess m_process;
    QString m_out, m_notes;
    int m_port = 0;
};

}  // namespace e2e
