// The PulseAudio audio system against a private daemon with null devices on a socket of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "app/platform/PulseAudioSystem.h"
#include "app/platform/tests/PulseDaemon.h"
#include "stack/media/tests/IsolatedPulseEnv.h"
#include "testing/TestTiming.h"

namespace {

// Collects notices from the Pulse thread.
struct Notices {
    // Called on the Pulse thread while the test thread may be inside waitFor, so the list is
    // changed under the lock.
    void add(IAudioSystem::Change c, const QString& uid) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({c, uid});
        cv.notify_all();
    }
    // Searches everything seen so far and removes nothing, so a notice that came before the call
    // counts too. An empty uid matches any device; waiting for Volume on "qp_speaker" passes over
    // a Volume notice for "qp_mic". False once kStepBound has run out.
    bool waitFor(IAudioSystem::Change c, const QString& uid = QString()) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, qp::test::kStepBound, [&] {
            for (const auto& [change, u] : seen) {
                if (change == c && (uid.isEmpty() || u == uid))
                    return true;
            }
            return false;
        });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<IAudioSystem::Change, QString>> seen;
};

TEST_F(PulseDaemon, ListsDevicesAndDefaultsByPulseName) {
    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    std::vector<AudioDevice> list;
    ASSERT_TRUE(audio.devices(list));
    // Asserted, not just expected: the lines below index the first two entries.
    ASSERT_EQ(list.size(), 2u);  // the sink's monitor is no microphone
    EXPECT_EQ(list[0].uid, QStringLiteral("qp_speaker"));
    EXPECT_EQ(list[0].name, QStringLiteral("Speaker"));
    EXPECT_TRUE(list[0].output);
    EXPECT_EQ(list[1].uid, QStringLiteral("qp_mic"));
    EXPECT_TRUE(list[1].input);
    EXPECT_EQ(audio.defaultOutput(), QStringLiteral("qp_speaker"));
    EXPECT_EQ(audio.defaultInput(), QStringLiteral("qp_mic"));
    EXPECT_FALSE(audio.jackConnected());
}

// Sinks posing as Bluetooth devices: the bus marks them, the address comes from the Bluetooth module's
// properties, and a text that is no address is not taken for one.
TEST_F(PulseDaemon, BluetoothDevicesAreMarkedWithTheirAddress) {
    // The inner double quotes hold both properties together as one sink_properties value; without
    // them the space would end it after the bus.
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=qp_bt_a "
                    "'sink_properties=\"device.bus=bluetooth api.bluez5.address=00:1a:7d:da:71:13\"'"),
              0);
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=qp_bt_b "
                    "'sink_properties=\"device.bus=bluetooth device.string=not-an-address\"'"),
              0);
    // Created after both sinks are loaded, so its first listing can hold them and no notice has to
    // be awaited.
    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    std::vector<AudioDevice> list;
    ASSERT_TRUE(audio.devices(list));
    std::map<QString, AudioDevice> byUid;
    for (const AudioDevice& d : list)
        byUid[d.uid] = d;
    // Checked before the lookup, because operator[] on a missing uid would insert a blank device
    // and hide that the sink was never listed.
    ASSERT_EQ(byUid.count("qp_bt_a"), 1u);
    EXPECT_TRUE(byUid["qp_bt_a"].bluetooth);
    // Given in lower case above, reported in upper case.
    EXPECT_EQ(byUid["qp_bt_a"].bluetoothAddress, QStringLiteral("00:1A:7D:DA:71:13"));
    ASSERT_EQ(byUid.count("qp_bt_b"), 1u);
    EXPECT_TRUE(byUid["qp_bt_b"].bluetooth);
    EXPECT_EQ(byUid["qp_bt_b"].bluetoothAddress, QString());
    EXPECT_FALSE(byUid["qp_speaker"].bluetooth);
    EXPECT_EQ(byUid["qp_speaker"].bluetoothAddress, QString());
}

TEST_F(PulseDaemon, VolumeAndMuteSetAndReadBack) {
    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    Notices notices;
    audio.setListener([&](IAudioSystem::Change c, const QString& uid) { notices.add(c, uid); });
    // The first flag picks the direction: false for a sink, true for a source, as with "qp_mic"
    // below.
    EXPECT_TRUE(audio.setMute(QStringLiteral("qp_speaker"), false, false));
    ASSERT_TRUE(audio.setVolume(QStringLiteral("qp_speaker"), false, 0.5));
    double v = 0;
    ASSERT_TRUE(audio.volume(QStringLiteral("qp_speaker"), false, &v));
    // The server keeps volumes as integers, so the value read back is compared with a tolerance.
    EXPECT_NEAR(v, 0.5, 0.01);
    EXPECT_TRUE(notices.waitFor(IAudioSystem::Change::Volume, QStringLiteral("qp_speaker")));

    ASSERT_TRUE(audio.setVolume(QStringLiteral("qp_mic"), true, 0.3));
    ASSERT_TRUE(audio.volume(QStringLiteral("qp_mic"), true, &v));
    EXPECT_NEAR(v, 0.3, 0.01);
    // A name the server does not know must fail, not fall back to the default device.
    EXPECT_FALSE(audio.volume(QStringLiteral("nowhere"), false, &v));
    EXPECT_FALSE(audio.setVolume(QStringLiteral("nowhere"), false, 0.5));
}

TEST_F(PulseDaemon, NewDeviceAndDefaultChangeAreReported) {
    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    Notices notices;
    audio.setListener([&](IAudioSystem::Change c, const QString& uid) { notices.add(c, uid); });
    // The listener is already set, so the notice for this sink cannot slip by before anyone
    // listens.
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=qp_headset"), 0);
    EXPECT_TRUE(notices.waitFor(IAudioSystem::Change::DeviceList));
    ASSERT_EQ(pactl("set-default-sink qp_headset"), 0);
    // pactl returning does not mean this client has heard of the change yet; the new default is
    // read after the notice.
    EXPECT_TRUE(notices.waitFor(IAudioSystem::Change::DefaultOutput));
    EXPECT_EQ(audio.defaultOutput(), QStringLiteral("qp_headset"));
}

TEST(PulseAudioSystem, WithoutAServerEverythingFailsSoft) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/qp-no-server", 1);
    // The bad address is in force only during construction, so later tests do not inherit it. The
    // calls below run with it gone and must still fail.
    PulseAudioSystem audio;
    ::unsetenv("PULSE_SERVER");
    EXPECT_FALSE(audio.isConnected());
    std::vector<AudioDevice> list;
    EXPECT_FALSE(audio.devices(list));
    EXPECT_TRUE(audio.defaultOutput().isEmpty());
    double v = 0;
    EXPECT_FALSE(audio.volume(QStringLiteral("x"), false, &v));
    EXPECT_FALSE(audio.setMute(QStringLiteral("x"), false, true));
}

// Checked in the process that runs it; the exit code.
int noServerToFind() {
    PulseAudioSystem audio;
    std::vector<AudioDevice> list;
    // These calls come before the mapping check, so a library load caused by any of them is
    // noticed.
    const bool soft = !audio.isConnected() && !audio.devices(list) && audio.defaultInput().isEmpty();
    const bool mapped = qp::stack::media::test::pulseLibraryMapped();
    // The death test matches this text, so the two must change together.
    std::fprintf(stderr, "soft=%d mapped=%d\n", soft, mapped);
    // Both conditions count: soft=1 with mapped=1 still exits with 1.
    return soft && !mapped ? 0 : 1;
}

// With no server to be found the program never maps the client library (about 3 MiB resident). In a fresh
// process: another test of this program may have loaded it.
TEST(PulseAudioSystemDeathTest, WithNoServerToFindTheClientLibraryIsNeverLoaded) {
    // The threadsafe style runs the program anew for the child instead of only forking, so a
    // library mapped by an earlier test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again up to EXPECT_EXIT, so it sets up the same isolated
    // environment for itself.
    qp::stack::media::test::IsolatedPulseEnv env;
    if (env.machineServer()) {
        GTEST_SKIP() << "this machine runs a sound server for every user";
    }
    // _Exit hands over the result as the exit code without running static destructors or exit
    // handlers.
    EXPECT_EXIT(std::_Exit(noServerToFind()), ::testing::ExitedWithCode(0), "soft=1 mapped=0");
}

}  // namespace
