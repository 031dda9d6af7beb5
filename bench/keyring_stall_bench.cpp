// The main thread while the keyring answers only after 3 s (its daemon paused, as a keyring waiting for its
// unlock), on a private session bus: the keyring store is made and an account read at once without its
// password, then read again when the keyring answers. Reported: the pass that makes the store and reads the
// account ("start_pass_ms", which waits up to 20 ms for a first answer), the longest pass of the main loop
// from the store's start until the password is there ("max_pass_ms", the loop's CPU time), beside one D-Bus
// call to the paused keyring made on the main thread, as a synchronous keyring call would ("sync_call_ms").
// QP_STALL_TRACE_MS=N prints the main thread's stack whenever a pass runs past N ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <thread>

#include "app/accounts/SIPAccountProfile.h"
#include "app/accounts/SecretStore.h"
#include "app/accounts/tests/PrivateSecretService.h"
#include "app/core/CoreLog.h"
#include "bench/StallProbe.h"

namespace {

using benchstall::Longest;
using benchstall::spin;

constexpr auto kSilence = std::chrono::milliseconds(3000);

// Pauses the keyring now and lets it answer again after kSilence, from another thread.
std::thread silenceKeyring(keyringtest::PrivateSecretService& service) {
    service.pauseKeyring();
    return std::thread([&service] {
        std::this_thread::sleep_for(kSilence);
        service.resumeKeyring();
    });
}

void BM_KeyringAnsweringAfter3s(benchmark::State& state) {
    keyringtest::PrivateSecretService service;
    if (const QString why = service.start(); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", service.address().toUtf8());
    QTemporaryDir profiles;
    SIPAccountProfile::setProfilesFolder(profiles.path());
    SIPAccountProfile profile;
    {
        auto keyring = secrets::makeDesktopKeyring();
        keyring->drain();
        secrets::setStore(keyring.get());
        profile.initNew();
        profile.m_name = QStringLiteral("Office");
        profile.m_user = profile.m_id = QStringLiteral("101");
        profile.m_password = QStringLiteral("secret-101");
        profile.m_pbxpublicip = QStringLiteral("pbx.example.com");
        profile.m_enabled = true;
        profile.save2();
        keyring->drain();
        secrets::setStore(nullptr);
    }
    // A pass that waits for events is idle, not blocked: a heartbeat ends such waits, so a long pass is work.
    QTimer heartbeat;
    heartbeat.start(5);
    Longest longest;
    double startPass = 0;
    double syncCall = 0;
    bool ok = true;
    for (auto _ : state) {
        std::thread resumer = silenceKeyring(service);
        QElapsedTimer first;
        first.start();
        bool arrived = false;
        auto keyring = secrets::makeDesktopKeyring([&arrived] { arrived = true; });
        secrets::setStore(keyring.get());
        SIPAccountProfile early;
        early.loadFromFile(profile.m_path, true);
        startPass = std::max(startPass, double(first.nsecsElapsed()) / 1e6);
        ok = ok && early.m_password.isEmpty();
        Longest pass;
        ok = ok && spin([&arrived] { return arrived; }, &pass, 20000);
        longest.wallMs = std::max(longest.wallMs, pass.wallMs);
        longest.cpuMs = std::max(longest.cpuMs, pass.cpuMs);
        SIPAccountProfile late;
        late.loadFromFile(profile.m_path, false);
        ok = ok && late.m_password == profile.m_password;
        secrets::setStore(nullptr);
        keyring.reset();
        resumer.join();

        // The peer: one call to the paused keyring on the main thread.
        resumer = silenceKeyring(service);
        QElapsedTimer call;
        call.start();
        QDBusConnection bus = QDBusConnection::connectToBus(service.address(), QStringLiteral("bench-sync"));
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        search << QVariant::fromValue(keyringtest::Attributes{{QStringLiteral("account"), profile.m_key}});
        bus.call(search, QDBus::Block, 20000);
        syncCall = std::max(syncCall, double(call.nsecsElapsed()) / 1e6);
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-sync"));
        resumer.join();
    }
    if (!ok)
        state.SkipWithError("the password did not arrive after the keyring answered");
    state.counters["start_pass_ms"] = startPass;
    state.counters["max_pass_ms"] = std::max(startPass, longest.wallMs);
    state.counters["max_pass_cpu_ms"] = longest.cpuMs;
    state.counters["sync_call_ms"] = syncCall;
    state.counters["ratio"] = syncCall / std::max(longest.wallMs, 0.001);
    SIPAccountProfile::setProfilesFolder(QString());
}

}  // namespace

BENCHMARK(BM_KeyringAnsweringAfter3s)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<keyringtest::Attributes>();
    corelog::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
