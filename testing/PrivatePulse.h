// A PulseAudio daemon of a test's own: `pulseaudio -n` with the modules a test names, on a socket in a
// temporary folder that is also its runtime folder and home, and, for tests that measure what a program
// sends, a sine tone as the microphone. PULSE_SERVER names it from a successful start until it stops, so code
// and programs started meanwhile use it and nothing else.
//
// Its processes (the daemon and the tone's player) end with the test, however the test ends: each is killed
// by the kernel when the thread that started it goes (a crash, a timeout's kill, SIGKILL), and they share a
// process group that stop() ends as a whole. So the thread that starts it must outlive it (a test's own
// thread does). No Qt; started and stopped by that one thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestTiming.h"

extern char** environ;

namespace qp::test {

class PrivatePulse {
public:
    // What the server holds: its modules, the default devices (empty: the server's own choice) and the
    // microphone's tone (0: none).
    struct Layout {
        std::string name;
        std::vector<std::string> modules;
        std::string defaultSink, defaultSource;
        int toneHz = 0;
    };

    // The servers real machines have: a microphone and a speaker; a speaker only, the default source its
    // monitor (what the server picks without a microphone: many desktops, virtual machines); a microphone
    // and no sink, so no default sink among the listed devices; no device at all.
    static std::vector<Layout> machineLayouts() {
        const std::string sink = "module-null-sink sink_name=qp_speaker";
        const std::string source = "module-null-source source_name=qp_mic";
        return {{"MicrophoneAndSpeaker", {sink, source}, "qp_speaker", "qp_mic"},
                {"SpeakerOnlyMonitorAsSource", {sink}, "qp_speaker", "qp_speaker.monitor"},
                {"MicrophoneOnly", {source}, "", "qp_mic"},
                {"NoDevices", {}, "", ""}};
    }

    // A desktop's devices, both the defaults: the speaker "qp_speaker" (recorded through its monitor) and the
    // microphone "qp_mic", silent or playing a sine tone of `toneHz`. The tone is played into a null sink of
    // its own at a low latency and "qp_mic" is that sink's monitor under a source's name: the server's sine
    // source hands its sound out in blocks of about two seconds, which would clock a call's audio in bursts.
    static Layout speakerAndMicrophone(int toneHz = 0) {
        Layout l{"SpeakerAndMicrophone",
                 {"module-null-sink sink_name=qp_speaker sink_properties=device.description=Speaker"},
                 "qp_speaker",
                 "qp_mic",
                 toneHz};
        if (toneHz > 0) {
            l.modules.push_back("module-null-sink sink_name=qp_tone");
            l.modules.push_back("module-remap-source master=qp_tone.monitor source_name=qp_mic");
        } else {
            l.modules.push_back("module-null-source source_name=qp_mic");
        }
        return l;
    }

    PrivatePulse() = default;
    ~PrivatePulse() { stop(); }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // Starts the daemon as `layout` says. Empty when it runs, else why not (a test skips or fails on it).
    std::string start(const Layout& layout) {
        const std::string bin = "/usr/bin/pulseaudio";
        if (::access(bin.c_str(), X_OK) != 0) {
            return "no pulseaudio binary (scripts/setup.sh installs it)";
        }
        stop();
        m_dir = std::filesystem::temp_directory_path() /
                ("qp_pulse_" + std::to_string(::getpid()) + "_" + std::to_string(++counter()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        const std::string socket = (m_dir / "native").string();
        std::vector<std::string> args = {
            bin, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no"};
        for (const std::string& m : layout.modules) {
            args.push_back("--load=" + m);
        }
        args.push_back("--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1");
        m_pid = spawn(args, 0, "daemon.log");
        if (m_pid < 0) {
            return "cannot start pulseaudio";
        }
        m_server = "unix:" + socket;
        if (!waitUntilServing(socket)) {
            const std::string log = tail("daemon.log");
            stop();
            return "pulseaudio did not start: " + log;
        }
        if ((!layout.defaultSink.empty() && pactl("set-default-sink " + layout.defaultSink) != 0) ||
            (!layout.defaultSource.empty() && pactl("set-default-source " + layout.defaultSource) != 0)) {
            stop();
            return "pactl could not set the default devices";
        }
        if (layout.toneHz > 0) {
            if (std::string error = playTone(layout.toneHz); !error.empty()) {
                stop();
                return error;
            }
        }
        ::setenv("PULSE_SERVER", m_server.c_str(), 1);
        return {};
    }
    // The same from its parts: modules ("module-null-sink sink_name=x", ...) and the default devices.
    std::string start(const std::vector<std::string>& modules, const std::string& defaultSink = {},
                      const std::string& defaultSource = {}) {
        return start(Layout{"", modules, defaultSink, defaultSource});
    }

    // Ends the daemon and the tone (a stopped daemon too) and removes the folder.
    void stop() {
        if (m_pid > 0) {
            ::unsetenv("PULSE_SERVER");
            const pid_t group = m_pid;
            ::kill(-group, SIGCONT);  // a test may have stopped it
            ::kill(-group, SIGTERM);
            reap(m_tonePid);
            reap(m_pid);
            ::kill(-group, SIGKILL);  // whatever the group still holds
        }
        m_pid = m_tonePid = -1;
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
        m_server.clear();
    }

    // pactl against this daemon with `args` as a shell splits them; its exit code.
    int pactl(const std::string& args) const {
        return std::system(("PULSE_SERVER=" + m_server + " pactl " + args + " >/dev/null 2>&1").c_str());
    }

    // "unix:<socket>", what PULSE_SERVER holds while it runs.
    const std::string& server() const { return m_server; }
    // The daemon's process (also its group), and the tone's player; -1 when not running.
    pid_t pid() const { return m_pid; }
    pid_t tonePid() const { return m_tonePid; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }

    // Starts `args` (the first a path) in the process group `group` (0: a group of its own), with the
    // folder as its runtime folder and home and its output in the file `logName` there; -1 on failure.
    pid_t spawn(std::vector<std::string> args, pid_t group, const std::string& logName) const {
        // Everything the child needs is made here: between fork and exec only async-signal-safe calls.
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_dir.string(), "HOME=" + m_dir.string()};
        if (!m_server.empty()) {
            env.push_back("PULSE_SERVER=" + m_server);
        }
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('=') + 1);
            if (key != "XDG_RUNTIME_DIR=" && key != "HOME=" && key != "PULSE_SERVER=") {
                env.push_back(entry);
            }
        }
        std::vector<char*> argv, envp;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const int log = ::open((m_dir / logName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, group);
            // Killed when the starting thread goes; if the test went before this line, go at once.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid > 0) {
            ::setpgid(pid, group ? group : pid);  // also here, so that the group is set whoever runs first
        }
        if (log >= 0) {
            ::close(log);
        }
        return pid;
    }

    // Waits until the daemon accepts a connection on `socket`, or has ended (or a program's start's bound
    // passed).
    bool waitUntilServing(const std::string& socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        bool up = false;
        qp::test::pollUntil(
            [&] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
                ::close(fd);
                if (!up && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                }
                return up || m_pid < 0;
            },
            qp::test::kSessionBound, std::chrono::milliseconds(10));
        return up;
    }

    // The microphone's tone (8 kHz mono, 16 bits) for longer than a test plays it on this machine, played
    // into "qp_tone" 20 ms at a time.
    std::string playTone(int hz) {
        const uint32_t samples = uint32_t(8 * (4 * qp::test::kSessionBound).count());
        std::string wav;
        wav.reserve(44 + 2 * samples);
        auto put = [&wav](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                wav.push_back(char((v >> (8 * i)) & 0xff));
            }
        };
        wav += "RIFF";
        put(36 + 2 * samples, 4);
        wav += "WAVEfmt ";
        put(16, 4);
        put(1, 2);  // PCM
        put(1, 2);  // mono
        put(8000, 4);
        put(16000, 4);
        put(2, 2);
        put(16, 2);
        wav += "data";
        put(2 * samples, 4);
        for (uint32_t i = 0; i < samples; ++i) {
            put(uint16_t(int16_t(8000 * std::sin(2 * M_PI * hz * double(i) / 8000))), 2);
        }
        const std::filesystem::path file = m_dir / "tone.wav";
        std::ofstream out(file, std::ios::binary);
        if (!out.write(wav.data(), std::streamsize(wav.size())) || !out.flush()) {
            return "cannot write the microphone's tone";
        }
        m_tonePid = spawn({"/usr/bin/paplay", "--latency-msec=20", "--device=qp_tone", file.string()}, m_pid,
                          "tone.log");
        if (m_tonePid < 0) {
            return "paplay did not start";
        }
        return {};
    }

    // Waits a step's bound for `pid` to end after the group's SIGTERM, then kills it.
    static void reap(pid_t& pid) {
        if (pid <= 0) {
            return;
        }
        if (qp::test::pollUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, qp::test::kStepBound,
                                std::chrono::milliseconds(10))) {
            pid = -1;
            return;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string tail(const std::string& logName) const {
        std::ifstream in(m_dir / logName);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

    pid_t m_pid = -1;
    pid_t m_tonePid = -1;
    std::filesystem::path m_dir;
    std::string m_server;
};

// Test names show the layout's name.
inline void PrintTo(const PrivatePulse::Layout& l, std::ostream* os) {
    *os << l.name;
}

}  // namespace qp::test
