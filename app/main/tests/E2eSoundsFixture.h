// What the sound tests share, end to end: the running program under Xvfb with a private PulseAudio whose
// speaker (also the ring device) is recorded, the account served by SIPp and the fake PBX in this process,
// a steady ring tone in the program's resources, SIPp far ends dated by their message logs and cued by an
// OPTIONS in the call. Main thread only; one fixture per test.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QUdpSocket>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eAgent.h"
#include "app/main/tests/E2eAudio.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2eServedAccount.h"
#include "app/schema/GenericMessage.pb.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

namespace e2esounds {

using namespace qp::stack::test;
using namespace std::chrono_literals;
using qp::test::bound;
using Clock = e2e::SpeakerLevel::Clock;

// The ring-back's cadence is 400 ms on, 200 off, 400 on, 2 s off: a quiet stretch this long is no pause.
constexpr auto kCadence = 3200ms;
// Sound the sink took before a stop may still come out of its monitor after it.
constexpr auto kSinkLatency = 300ms;
// How late after what stops it a sound may still be heard: the sink's latency, stretched as every bound is
// for this run's load, and further by the program's waits for a CPU meanwhile (quietSoonAfter).
inline const std::chrono::milliseconds kStopHeardBy = bound(kSinkLatency);
// The ring tone of these tests: steady, where the shipped one is quiet for two of its three seconds, in which
// a late stop goes unheard.
constexpr int kRingHz = 520;
// The far end's tone, once the call or its early media carries sound.
constexpr int kFarHz = 700;

struct E2eSounds : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_NO_FATAL_FAILURE(steadyRingResources());
        const std::string pulseError = pulse.start(pulseLayout);
        ASSERT_TRUE(pulseError.empty()) << pulseError;
        ASSERT_TRUE(speaker.start(pulse));
        // What the speaker plays passes the sound server's threads and is dated when the recorder hands it
        // over: their waits for a CPU delay it as the program's do.
        audioProcesses = {pulse.pid(), speaker.pid()};
        for (const pid_t pid : audioProcesses)
            qp::test::watchProcess(pid);
        ASSERT_TRUE(far.bind());
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(e2e::serveAccount(phone, registrar, api));
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), bound(30s)))
            << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }
    void TearDown() override {
        for (const pid_t pid : audioProcesses)
            qp::test::unwatchProcess(pid);
        phone.stopServing();
        elsewhere.kill();
        elsewhere.waitForFinished(qp::test::msecs(qp::test::kStepBound));
        qunsetenv("QORPHONE_RESOURCES");
    }
    // The program's resources, linked, with a steady ring tone in place of its own.
    void steadyRingResources() {
        namespace fs = std::filesystem;
        const fs::path source = QP_SOURCE_DIR "/resources";
        const fs::path copy = resources.path();
        for (const fs::directory_entry& e : fs::directory_iterator(source)) {
            if (e.path().filename() != "sounds")
                fs::create_directory_symlink(e.path(), copy / e.path().filename());
        }
        fs::create_directory(copy / "sounds");
        for (const fs::directory_entry& e : fs::directory_iterator(source / "sounds")) {
            if (e.path().filename() != "ringtone.wav")
                fs::create_symlink(e.path(), copy / "sounds" / e.path().filename());
        }
        QFile ring(QString::fromStdString((copy / "sounds" / "ringtone.wav").string()));
        const QByteArray wav = e2e::toneWav(3, kRingHz);
        ASSERT_TRUE(ring.open(QIODevice::WriteOnly) && ring.write(wav) == wav.size());
        qputenv("QORPHONE_RESOURCES", QByteArray::fromStdString(copy.string()));
    }
    // Every thread's wait for a CPU so far, in the program and in this test (which dates the speaker's
    // sound): read before something the program reacts to, the program's reaction waits as its work does.
    static qp::test::Deadline::Waits cpuWaits() { return qp::test::Deadline::freshWaits(); }
    // The longest any one of those threads was kept waiting for a CPU since `before`.
    static std::chrono::milliseconds waitedSince(const qp::test::Deadline::Waits& before) {
        return std::chrono::ceil<std::chrono::milliseconds>(
            qp::test::Deadline::longestWaitBetween(before, cpuWaits()));
    }
    // Whether the speaker falls quiet for a cadence by kStopHeardBy after `event`, stretched further by the
    // CPU waits since `before` (read before the event; read again once the quiet is found, so the stretch
    // counts a cadence more than it must). A sound that never stops has no quiet cadence at all.
    ::testing::AssertionResult quietSoonAfter(Clock::time_point event,
                                              const qp::test::Deadline::Waits& before) {
        const auto quiet = speaker.waitQuietFor(event, kCadence, bound(20s));
        if (!quiet)
            return ::testing::AssertionFailure() << "never quiet, loudest " << speaker.loudestSince(event);
        const auto allowed = kStopHeardBy + waitedSince(before);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*quiet - event);
        if (after > allowed)
            return ::testing::AssertionFailure()
                   << "quiet " << after.count() << " ms after it, allowed " << allowed.count()
                   << " ms (loudest since then " << speaker.loudestSince(event + allowed) << ")";
        return ::testing::AssertionSuccess();
    }
    std::string diagnostics() {
        return phone.diagnostics(8000) + "\n--- gateway ---\n" + gateway->messages() + gateway->errors();
    }
    void key(const QString& name) {
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        e2e::xdotool(x.display(), {QStringLiteral("key"), name});
    }
    // The user works in another program (its window takes the keys), once the program shows it is not the
    // active one; or back in the program's main window.
    bool workElsewhere() {
        if (elsewhere.state() == QProcess::NotRunning) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), x.display());
            elsewhere.setProcessEnvironment(env);
            elsewhere.start(
                QStringLiteral("xmessage"),
                {QStringLiteral("-name"), QStringLiteral("qp-elsewhere"), QStringLiteral("-geometry"),
                 QStringLiteral("-0-0"), QStringLiteral("another program")});
        }
        QString other;
        if (!e2e::waitUntil(
                [&] {
                    other = e2e::xdotool(x.display(),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--classname"), QStringLiteral("qp-elsewhere")})
                                .section(u'\n', 0, 0);
                    return !other.isEmpty();
                },
                bound(10s)))
            return false;
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), other});
        return phone.waitForScreen(QStringLiteral("application inactive\n"), bound(10s));
    }
    bool workHere() { return workIn(window); }
    // The user works in the program's window `id`, once the program shows that window takes the keys.
    bool workIn(const QString& id) {
        const QString title = e2e::xdotool(x.display(), {QStringLiteral("getwindowname"), id});
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        return e2e::waitUntil(
            [&] {
                const QString first = phone.screen().section(u'\n', 0, 0);
                return first.startsWith(QStringLiteral("application active, key window ")) &&
                       first.endsWith(QStringLiteral(": ") + title);
            },
            bound(10s));
    }
    // Clicks `item` in the menu bar's `menu`.
    bool menuItem(const QString& menu, const QString& item) {
        return e2e::clickOn(
                   x.display(),
                   [&] { return e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"), menu); }) &&
               e2e::clickOn(x.display(),
                            [&] { return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), item); });
    }
    // Dials `uri`, SIPp's gateway when empty.
    void dial(const QString& uri = {}) {
        e2e::typeNumber(x.display(), phone, window,
                        uri.isEmpty() ? QStringLiteral("sip:301@127.0.0.1:%1").arg(gateway->port()) : uri);
        key(QStringLiteral("Return"));
    }
    // When SIPp logged the message that starts with `start`, once it has: its log heads each message with
    // the local date and time, to the microsecond.
    std::optional<Clock::time_point> loggedAt(const QString& start) { return loggedAt(*gateway, start); }
    std::optional<Clock::time_point> loggedAt(const SippPeer& peer, const QString& start) {
        std::optional<Clock::time_point> at;
        e2e::waitUntil(
            [&] {
                static const QRegularExpression entry(
                    QStringLiteral("-{10,} (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})\\s*\\n"
                                   "[^\\n]*message (?:sent|received)[^\\n]*\\n\\s*([^\\n]*)"));
                for (auto it = entry.globalMatch(QString::fromStdString(peer.messages())); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    const QDateTime when =
                        QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                    if (m.captured(3).startsWith(start) && when.isValid()) {
                        at = Clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()) +
                                               std::chrono::microseconds(m.captured(2).toLongLong()));
                        return true;
                    }
                }
                return false;
            },
            bound(20s));
        return at;
    }

    // The INVITE's Call-ID and the port the program offered for its audio, in SIPp's log.
    QRegularExpressionMatch invite() { return invite(*gateway); }
    QRegularExpressionMatch invite(const SippPeer& peer) {
        static const QRegularExpression re(
            QStringLiteral(
                "INVITE sip:[^\\n]*\\n[\\s\\S]*?\\n(?:Call-ID|i): *(\\S+)[\\s\\S]*?\\nm=audio (\\d+) "),
            QRegularExpression::CaseInsensitiveOption);
        return re.match(QString::fromStdString(peer.messages()));
    }
    // Where the program takes calls, from its registration: "127.0.0.1:port", empty when not seen.
    std::string programContact() {
        static const QRegularExpression contact(
            QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
        const QRegularExpressionMatch at = contact.match(QString::fromStdString(registrar.messages()));
        return at.hasMatch() ? "127.0.0.1:" + at.captured(1).toStdString() : std::string();
    }
    // A call from SIPp's `scenario` rings in on a gateway of its own: when the program's 180 left and when
    // the speaker was first loud after it; nothing, with the test failed, when either did not happen.
    struct RangIn {
        Clock::time_point rang, heard;
    };
    std::optional<RangIn> ringIn(const char* scenario) {
        gateway = std::make_unique<SippPeer>();
        SippOptions in = sippScenario(scenario);
        in.remote = programContact();
        if (in.remote.empty()) {
            ADD_FAILURE() << "the program's contact is unknown\n" << registrar.messages();
            return {};
        }
        if (!gateway->start(in)) {
            ADD_FAILURE() << gateway->errors();
            return {};
        }
        const auto rang = loggedAt(QStringLiteral("SIP/2.0 180 "));
        if (!rang) {
            ADD_FAILURE() << "no 180\n" << diagnostics();
            return {};
        }
        const auto heard = speaker.waitLoud(*rang, bound(10s));
        if (!heard) {
            ADD_FAILURE() << "nothing heard; loudest " << speaker.loudestSince(*rang) << diagnostics();
            return {};
        }
        return RangIn{*rang, *heard};
    }
    // The test's cue to SIPp's scenarios that ring until it: an OPTIONS in the call.
    bool cue() { return cue(*gateway); }
    bool cue(const SippPeer& peer) {
        const QRegularExpressionMatch m = invite(peer);
        if (!m.hasMatch())
            return false;
        const QByteArray options = QStringLiteral(
                                       "OPTIONS sip:gateway@127.0.0.1:%1 SIP/2.0\r\n"
                                       "Via: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bK-cue\r\n"
                                       "From: <sip:test@127.0.0.1>;tag=cue\r\n"
                                       "To: <sip:gateway@127.0.0.1>\r\n"
                                       "Call-ID: %3\r\n"
                                       "CSeq: 1 OPTIONS\r\n"
                                       "Max-Forwards: 70\r\n"
                                       "Content-Length: 0\r\n\r\n")
                                       .arg(peer.port())
                                       .arg(cueSocket.localPort())
                                       .arg(m.captured(1))
                                       .toLatin1();
        return cueSocket.writeDatagram(options, QHostAddress::LocalHost, peer.port()) == options.size();
    }

    TempDir resources;
    // The sound server's devices; a fixture may change them before the start.
    qp::test::PrivatePulse::Layout pulseLayout = qp::test::PrivatePulse::speakerAndMicrophone();
    qp::test::PrivatePulse pulse;
    e2e::SpeakerLevel speaker;
    std::vector<pid_t> audioProcesses;  // the sound server and the speaker's recorder
    e2e::RtpTonePeer far{kFarHz};
    QUdpSocket cueSocket;
    e2e::XServer x;
    SippPeer registrar;
    std::unique_ptr<SippPeer> gateway = std::make_unique<SippPeer>();  // one per call
    fakepbx::FakePbx api;
    e2e::Phone phone;
    QString window;
    QProcess elsewhere;  // another program's window, for the user to work in
};

}  // namespace e2esounds
