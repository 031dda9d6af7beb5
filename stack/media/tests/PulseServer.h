// A PulseAudio daemon of a test's own (no Qt): `pulseaudio -n` with the modules a test names, on a socket in
// a temporary folder, with its own runtime folder and home. PULSE_SERVER names it from a successful start
// until it stops, so code and programs started meanwhile use it and nothing else. Started and stopped by
// one thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "stack/media/PulseAudioFactory.h"

namespace qp::stack::media::test {

class PulseServer {
public:
    // What the server holds: its modules and the default devices (empty: the server's own choice).
    struct Layout {
        std::string name;
        std::vector<std::string> modules;
        std::string defaultSink, defaultSource;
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

    PulseServer() = default;
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the daemon with these modules ("module-null-sink sink_name=x", ...), then makes the given
    // devices the defaults (an empty name keeps the server's choice). Empty when it runs, else why not
    // (a test skips when there is no binary and fails otherwise).
    std::string start(const std::vector<std::string>& modules, const std::string& defaultSink = {},
                      const std::string& defaultSource = {}) {
        const char* bin = "/usr/bin/pulseaudio";
        if (::access(bin, X_OK) != 0) {
            return "no pulseaudio binary (scripts/setup.sh installs it)";
        }
        m_dir = std::filesystem::temp_directory_path() /
                ("qp_pulse_" + std::to_string(::getpid()) + "_" + std::to_string(++counter()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        const std::string socket = (m_dir / "native").string();
        std::vector<std::string> args = {
            bin, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no"};
        for (const std::string& m : modules) {
            args.push_back("--load=" + m);
        }
        args.push_back("--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
            ::setenv("HOME", m_dir.c_str(), 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(bin, argv.data());
            ::_exit(127);
        }
        if (m_pid < 0) {
            return "cannot fork";
        }
        m_server = "unix:" + socket;
        ::setenv("PULSE_SERVER", m_server.c_str(), 1);
        bool up = false;
        for (int i = 0; i < 500 && !(up = PulseAudioFactory::serverAvailable()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!up) {
            stop();
            return "pulseaudio did not start";
        }
        if ((!defaultSink.empty() && pactl("set-default-sink " + defaultSink) != 0) ||
            (!defaultSource.empty() && pactl("set-default-source " + defaultSource) != 0)) {
            stop();
            return "pactl could not set the default devices";
        }
        return {};
    }
    std::string start(const Layout& l) { return start(l.modules, l.defaultSink, l.defaultSource); }

    void stop() {
        if (m_pid > 0) {
            ::unsetenv("PULSE_SERVER");
            ::kill(m_pid, SIGCONT);  // a test may have stopped it
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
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
    pid_t pid() const { return m_pid; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }

    pid_t m_pid = -1;
    std::filesystem::path m_dir;
    std::string m_server;
};

// Test names show the layout's name.
inline void PrintTo(const PulseServer::Layout& l, std::ostream* os) {
    *os << l.name;
}

}  // namespace qp::stack::media::test
