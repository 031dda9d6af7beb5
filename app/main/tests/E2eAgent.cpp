/*
 * Runs the engine agent as a child process with a registrar of its own, and follows it through the
 * text it prints. Whatever arrives is appended to one growing output string, which the waits
 * search from its beginning, so a line printed before a wait began still counts. Commands go the
 * other way, one line each on the agent's standard input.
 */
#include "app/main/tests/E2eAgent.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "testing/TestTiming.h"

namespace e2e {

EngineAgent::~EngineAgent() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    }
}

bool EngineAgent::startListening(const QString& user, const QStringList& args) {
    // The agent authenticates as 201 whatever its extension.
    if (!m_registrar.start(registrar("201", "pw-201")) || !m_registrar.waitListening())
        return false;
    // The agent keeps off the program's PulseAudio (it takes its null sound device): its own speaker and
    // microphone there would mix its sound into what the program plays.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/qorphone-e2e"));
    m_process.setProcessEnvironment(env);
    // The registrar has to be listening by now, because its port goes on the command line.
    m_process.start(QStringLiteral(QP_ENGINE_AGENT),
                    QStringList{QStringLiteral("--registrar"), QString::number(m_registrar.port()),
                                QStringLiteral("--user"), user, QStringLiteral("--listen")} +
                        args);
    // The port stays 0 until the agent prints it: "PORT 40112" gives 40112. An agent that has
    // ended stops the wait early, and the 0 then makes the start fail.
    waitUntil(
        [&] {
            read();
            const auto m = QRegularExpression(QStringLiteral("PORT (\\d+)")).match(m_out);
            m_port = m.hasMatch() ? m.captured(1).toInt() : 0;
            return m_port > 0 || m_process.state() == QProcess::NotRunning;
        },
        qp::test::kSessionBound);
    return m_port > 0;
}

bool EngineAgent::tell(const QByteArray& line) {
    // The extra 1 is the newline: a 6-byte command has to be accepted as 7 bytes. The zero timeout
    // keeps the call from blocking.
    return m_process.write(line + '\n') == line.size() + 1 && m_process.waitForBytesWritten(0);
}

std::optional<EngineAgent::Clock::time_point> EngineAgent::waitForStamp(const QString& word,
                                                                        std::chrono::milliseconds timeout) {
    std::optional<Clock::time_point> at;
    // The word goes into the pattern unescaped, so regex characters in it act as such.
    const QRegularExpression stamp(QStringLiteral("^%1 (\\d+)$").arg(word),
                                   QRegularExpression::MultilineOption);
    waitUntil(
        [&] {
            read();
            const auto m = stamp.match(m_out);
            // The first matching line wins, even when the word is printed again later. The number
            // counts microseconds from the clock's epoch: 2500000 is 2.5 s.
            if (m.hasMatch())
                at = Clock::time_point(std::chrono::microseconds(m.captured(1).toLongLong()));
            return at.has_value() || m_process.state() == QProcess::NotRunning;
        },
        timeout);
    return at;
}

// True for any end, crash or not, as the exit code is not looked at.
bool EngineAgent::waitForEnd(std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            read();
            return m_process.state() == QProcess::NotRunning;
        },
        timeout);
}

QString EngineAgent::output() {
    read();
    return m_out;
}

std::string EngineAgent::says() {
    read();
    return "\n--- agent ---\n" + m_out.toStdString() + "\n--- agent's notes ---\n" + m_notes.toStdString();
}

void EngineAgent::read() {
    // Reading empties the process's buffers, so the text has to be kept here for later searches.
    m_out += QString::fromUtf8(m_process.readAllStandardOutput());
    m_notes += QString::fromUtf8(m_process.readAllStandardError());
}

}  // namespace e2e
