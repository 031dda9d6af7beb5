// A private PulseAudio daemon with a null sink "qp_speaker" and a null source "qp_mic" on a socket of its
// own, for tests of the audio stand-ins. PULSE_SERVER points at it while the test runs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

class PulseDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/usr/bin/pulseaudio", X_OK), 0) << "pulseaudio is installed by scripts/setup.sh";
        dir = std::filesystem::temp_directory_path() / ("qp_lines_pulse_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string socket = (dir / "native").string();
        const std::string unixLoad =
            "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            ::setenv("HOME", dir.c_str(), 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl("/usr/bin/pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                    "--disable-shm=yes", "--use-pid-file=no",
                    "--load=module-null-sink sink_name=qp_speaker sink_properties=device.description=Speaker",
                    "--load=module-null-source source_name=qp_mic", unixLoad.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(socket)) << "private pulseaudio did not start";
    }
    void TearDown() override {
        ::unsetenv("PULSE_SERVER");
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
    }
    static int pactl(const std::string& args) {
        return std::system(("pactl " + args + " >/dev/null 2>&1").c_str());
    }

    pid_t pid = -1;
    std::filesystem::path dir;
};
