// Test helpers for code that loads the sound server's client library only when a server looks reachable:
// an environment where none is (whatever the machine's user session offers), and whether the library is
// mapped into this process. One thread; restores the environment when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "stack/media/PulseLibrary.h"

namespace qp::stack::media::test {

namespace fs = std::filesystem;

// The variables libpulse looks at, pointed into an empty folder of the test's own (the client
// configuration at a file that does not exist), restored at the end.
class IsolatedPulseEnv {
public:
    IsolatedPulseEnv() {
        m_dir = fs::temp_directory_path() / ("qp_pulse_env_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "run");
        fs::create_directories(m_dir / "config");
        set("PULSE_SERVER", nullptr);
        set("XDG_RUNTIME_DIR", (m_dir / "run").c_str());
        set("XDG_CONFIG_HOME", (m_dir / "config").c_str());
        set("HOME", m_dir.c_str());
        set("PULSE_CLIENTCONFIG", (m_dir / "client.conf").c_str());
    }
    ~IsolatedPulseEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had) {
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                ::unsetenv(it->name.c_str());
            }
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& dir() const { return m_dir; }

    // A machine-wide server (a socket under /run/user or /var/run) is outside what a test can hide. Looked
    // for here, not through PulseLibrary, whose own look is what the tests check.
    static bool machineServer() {
        for (const std::string& path : {"/run/user/" + std::to_string(::getuid()) + "/pulse/native",
                                        std::string("/var/run/pulse/native")}) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                return true;
            }
        }
        return false;
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old != nullptr ? old : "", old != nullptr});
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    fs::path m_dir;
    std::vector<Saved> m_saved;
};

// Any of the client libraries (libpulse, libpulse-simple, libpulsecommon) in this process's mappings.
inline bool pulseLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libpulse") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace qp::stack::media::test
