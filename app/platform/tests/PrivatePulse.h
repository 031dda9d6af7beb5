// A PulseAudio daemon of a test's own, on a socket in a temporary folder: a null sink "qp_speaker" (the
// speaker, recorded through its monitor) and a source "qp_mic" (silent, or a sine tone for tests that
// measure what the program sends), both the defaults. The tone is played into a null sink of its own at a
// low latency and "qp_mic" is that sink's monitor under a source's name: the server's sine source hands its
// sound out in blocks of about two seconds, which would clock a call's audio in bursts. PULSE_SERVER names
// the daemon from a successful start until it stops, so code and programs started meanwhile use it. A
// recording keeps the test's event loop running (an end-to-end test serves its peers from it). Main thread
// only.
#pragma once

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace qp::test {

class PrivatePulse {
public:
    // `micHz` 0: the microphone is silent; otherwise it plays a sine tone of that frequency.
    explicit PrivatePulse(int micHz = 0) : m_micHz(micHz) {}
    ~PrivatePulse() { stop(); }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool start(QString* error) {
        if (!QFile::exists(QStringLiteral("/usr/bin/pulseaudio"))) {
            *error = QStringLiteral("pulseaudio is missing (scripts/setup.sh installs it)");
            return false;
        }
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args = {QStringLiteral("-n"),
                            QStringLiteral("--daemonize=no"),
                            QStringLiteral("--exit-idle-time=-1"),
                            QStringLiteral("--disable-shm=yes"),
                            QStringLiteral("--use-pid-file=no"),
                            QStringLiteral("--load=module-null-sink sink_name=qp_speaker "
                                           "sink_properties=device.description=Speaker")};
        if (m_micHz > 0)
            args << QStringLiteral("--load=module-null-sink sink_name=qp_tone")
                 << QStringLiteral("--load=module-remap-source master=qp_tone.monitor source_name=qp_mic");
        else
            args << QStringLiteral("--load=module-null-source source_name=qp_mic");
        args << QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket);
        m_daemon.start(QStringLiteral("/usr/bin/pulseaudio"), args);
        m_server = QStringLiteral("unix:") + socket;
        const bool started = m_daemon.waitForStarted(5000);
        for (int i = 0; started && i < 500 && !QFile::exists(socket) && m_daemon.state() == QProcess::Running;
             ++i)
            QThread::msleep(20);
        if (!QFile::exists(socket)) {
            *error = QStringLiteral("pulseaudio did not start: ") + QString::fromUtf8(m_daemon.readAll());
            return false;
        }
        if (!pactl({QStringLiteral("set-default-sink"), QStringLiteral("qp_speaker")}) ||
            !pactl({QStringLiteral("set-default-source"), QStringLiteral("qp_mic")})) {
            *error = QStringLiteral("pactl could not set the default devices");
            return false;
        }
        if (m_micHz > 0 && !playTone(error))
            return false;
        qputenv("PULSE_SERVER", m_server.toUtf8());
        return true;
    }

    void stop() {
        if (m_server.isEmpty())
            return;
        qunsetenv("PULSE_SERVER");
        m_server.clear();
        for (QProcess* p : {&m_tone, &m_daemon}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(2000);
        }
    }

    // "unix:<socket>", what PULSE_SERVER holds while it runs.
    QString server() const { return m_server; }

    // Runs pactl against this daemon; true when it succeeded.
    bool pactl(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("pactl"), args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // What the speaker plays during `duration`: 8 kHz mono signed 16-bit samples from the sink's monitor.
    QByteArray recordSpeaker(std::chrono::milliseconds duration) const {
        QProcess rec;
        rec.setProcessEnvironment(environment());
        rec.start(QStringLiteral("parec"),
                  {QStringLiteral("--device=qp_speaker.monitor"), QStringLiteral("--rate=8000"),
                   QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"), QStringLiteral("--raw"),
                   QStringLiteral("--latency-msec=20")});
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
        rec.terminate();
        rec.waitForFinished(3000);
        return rec.readAllStandardOutput();
    }

private:
    // Two minutes of the microphone's tone (8 kHz mono, 16 bits), played into "qp_tone" 20 ms at a time.
    bool playTone(QString* error) {
        const quint32 samples = 8000 * 120;
        QByteArray wav;
        wav.reserve(int(44 + 2 * samples));
        auto put = [&wav](quint32 v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                wav.append(char((v >> (8 * i)) & 0xff));
        };
        wav.append("RIFF");
        put(36 + 2 * samples, 4);
        wav.append("WAVEfmt ");
        put(16, 4);
        put(1, 2);  // PCM
        put(1, 2);  // mono
        put(8000, 4);
        put(16000, 4);
        put(2, 2);
        put(16, 2);
        wav.append("data");
        put(2 * samples, 4);
        for (quint32 i = 0; i < samples; ++i)
            put(quint16(qint16(8000 * std::sin(2 * M_PI * m_micHz * double(i) / 8000))), 2);
        QFile file(m_dir.filePath(QStringLiteral("tone.wav")));
        if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) {
            *error = QStringLiteral("cannot write the microphone's tone");
            return false;
        }
        file.close();
        m_tone.setProcessEnvironment(environment());
        m_tone.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"),
                                                QStringLiteral("--device=qp_tone"), file.fileName()});
        if (!m_tone.waitForStarted(5000)) {
            *error = QStringLiteral("paplay did not start: ") + m_tone.errorString();
            return false;
        }
        return true;
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), m_server);
        return env;
    }

    int m_micHz;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_tone;
    QString m_server;
};

}  // namespace qp::test
