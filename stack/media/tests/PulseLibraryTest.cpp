// When the sound server's client library is loaded: only once a server looks reachable. Without one the
// default device factory lists the null device and the library never enters the process; a server that
// starts later is found, and watched, from the next refresh.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stack/media/AudioDevice.h"
#include "stack/media/PulseLibrary.h"
#include "stack/media/tests/IsolatedPulseEnv.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"

namespace qp::stack::media {
namespace {

namespace fs = std::filesystem;
using test::IsolatedPulseEnv;
using test::pulseLibraryMapped;

bool bindUnixSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) {
        ::close(fd);  // the socket file stays, as a crashed server's does
    }
    return ok;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct ReachCase {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;
    bool reachable;
};

class ServerReachable : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ServerReachable, LooksWhereClientsFindAServer) {
    IsolatedPulseEnv env;
    if (IsolatedPulseEnv::machineServer()) {
        GTEST_SKIP() << "this machine runs a sound server for every user";
    }
    GetParam().arrange(env.dir());
    EXPECT_EQ(PulseLibrary::serverReachable(), GetParam().reachable);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ServerReachable,
    ::testing::Values(
        ReachCase{"Nothing", [](const fs::path&) {}, false},
        ReachCase{"ServerVariable", [](const fs::path&) { ::setenv("PULSE_SERVER", "unix:/nowhere", 1); },
                  true},
        ReachCase{"SocketInTheRuntimeFolder",
                  [](const fs::path& d) {
                      fs::create_directories(d / "run/pulse");
                      ASSERT_TRUE(bindUnixSocket(d / "run/pulse/native"));
                  },
                  true},
        ReachCase{"PlainFileWhereTheSocketGoes",
                  [](const fs::path& d) { writeFile(d / "run/pulse/native", ""); }, false},
        ReachCase{"ClientConfigNamesAServer",
                  [](const fs::path& d) { writeFile(d / "client.conf", "default-server = tcp:127.0.0.1\n"); },
                  true},
        ReachCase{"ClientConfigWithTheServerCommentedOut",
                  [](const fs::path& d) {
                      writeFile(d / "client.conf",
                                "; default-server = tcp:a\n# default-server = tcp:b\nautospawn = no\n");
                  },
                  false},
        ReachCase{"ClientConfigWithAnEmptyServer",
                  [](const fs::path& d) { writeFile(d / "client.conf", "default-server =  \n"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The no-server start, checked in the process that runs it: the null device is listed and the defaults
// resolve to it, and the client library is not mapped. Returns the exit code.
int nullDeviceWithoutTheLibrary() {
    AudioDeviceRegistry reg;
    registerDefaultAudioFactory(reg);
    reg.setChangeCallback([] {});
    reg.refresh();
    AudioDeviceInfo info;
    int capture = -1;
    int playback = -1;
    const bool listed = reg.devCount() == 1 && reg.devInfo(0, &info) == kOk && info.name == "Null Audio";
    const bool defaults = reg.lookup(kDefaultCaptureDev, AudioDir::Capture, &capture) == kOk &&
                          reg.lookup(kDefaultPlaybackDev, AudioDir::Playback, &playback) == kOk &&
                          capture == 0 && playback == 0;
    const bool mapped = pulseLibraryMapped();
    std::fprintf(stderr, "listed=%d defaults=%d mapped=%d\n", listed, defaults, mapped);
    return listed && defaults && !mapped ? 0 : 1;
}

// In a fresh process: another test of this program may have loaded the library already.
TEST(DefaultAudioFactoryDeathTest, WithoutAServerListsTheNullDeviceAndNeverLoadsTheClientLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IsolatedPulseEnv env;
    if (IsolatedPulseEnv::machineServer()) {
        GTEST_SKIP() << "this machine runs a sound server for every user";
    }
    EXPECT_EXIT(std::_Exit(nullDeviceWithoutTheLibrary()), ::testing::ExitedWithCode(0),
                "listed=1 defaults=1 mapped=0");
}

template <class F>
bool eventually(F f) {
    return qp::test::pollUntil(f, qp::test::kStepBound, std::chrono::milliseconds(10));
}

std::string uidAt(const AudioDeviceRegistry& reg, int index) {
    AudioDeviceInfo info;
    return reg.devInfo(index, &info) == kOk ? info.uid : "?";
}

// Servers that come and go after the start: each refresh lists what answers then, and device changes are
// reported from whichever server runs.
TEST(DefaultAudioFactory, FindsAndWatchesAServerThatStartsLater) {
    IsolatedPulseEnv env;
    if (IsolatedPulseEnv::machineServer()) {
        GTEST_SKIP() << "this machine runs a sound server for every user";
    }
    AudioDeviceRegistry reg;
    registerDefaultAudioFactory(reg);
    std::atomic<int> changes{0};
    reg.setChangeCallback([&] { ++changes; });
    AudioDeviceInfo info;
    ASSERT_EQ(reg.devCount(), 1u);
    ASSERT_EQ(reg.devInfo(0, &info), kOk);
    EXPECT_EQ(info.name, "Null Audio");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first server" : "a server after the first stopped");
        qp::test::PrivatePulse server;
        const std::string error = server.start(qp::test::PrivatePulse::machineLayouts().front());
        if (!error.empty()) {
            GTEST_SKIP() << error;
        }
        ASSERT_EQ(reg.refresh(), kOk);
        ASSERT_EQ(reg.devCount(), 2u);
        int capture = -1, playback = -1;
        ASSERT_EQ(reg.lookup(kDefaultCaptureDev, AudioDir::Capture, &capture), kOk);
        ASSERT_EQ(reg.lookup(kDefaultPlaybackDev, AudioDir::Playback, &playback), kOk);
        EXPECT_EQ(uidAt(reg, capture), "qp_mic");
        EXPECT_EQ(uidAt(reg, playback), "qp_speaker");

        changes = 0;
        std::this_thread::sleep_for(qp::test::kQuietWindow);  // let the subscription settle
        ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=qp_headset"), 0);
        EXPECT_TRUE(eventually([&] { return changes > 0; }));
        ASSERT_EQ(reg.refresh(), kOk);
        EXPECT_EQ(reg.devCount(), 3u);

        server.stop();
        ASSERT_EQ(reg.refresh(), kOk);
        ASSERT_EQ(reg.devCount(), 1u);
        ASSERT_EQ(reg.devInfo(0, &info), kOk);
        EXPECT_EQ(info.name, "Null Audio");
    }
}

}  // namespace
}  // namespace qp::stack::media
