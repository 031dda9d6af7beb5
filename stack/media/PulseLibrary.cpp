#include "stack/media/PulseLibrary.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stack/StackLog.h"
#include "stack/media/SharedLibrary.h"

namespace qp::stack::media {

namespace {

bool isSocket(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// A "default-server = ..." line that is not commented out. Read with stdio: C++ streams would bring their
// locale machinery into a process that has no other use for it.
bool namesDefaultServer(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        return false;
    }
    bool found = false;
    char buf[512];
    while (!found && std::fgets(buf, sizeof buf, f) != nullptr) {
        const char* p = buf + std::strspn(buf, " \t");
        if (std::strncmp(p, "default-server", 14) != 0) {
            continue;
        }
        p += 14;
        p += std::strspn(p, " \t");
        if (*p == '=') {
            ++p;
            p += std::strspn(p, " \t\r\n");
            found = *p != '\0';
        }
    }
    std::fclose(f);
    return found;
}

// The client configuration files libpulse reads, in its order.
std::vector<std::string> clientConfigs() {
    if (std::string own = env("PULSE_CLIENTCONFIG"); !own.empty()) {
        return {own};
    }
    std::vector<std::string> files = {"/etc/pulse/client.conf"};
    if (DIR* d = ::opendir("/etc/pulse/client.conf.d")) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) {
                files.push_back("/etc/pulse/client.conf.d/" + name);
            }
        }
        ::closedir(d);
    }
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() && !env("HOME").empty()) {
        config = env("HOME") + "/.config";
    }
    if (!config.empty()) {
        files.push_back(config + "/pulse/client.conf");
    }
    return files;
}

const PulseLibrary* open() {
    void* h = openSharedLibrary("libpulse.so.0", "the sound server's client library");
    if (h == nullptr) {
        return nullptr;
    }
    void* simple = openSharedLibrary("libpulse-simple.so.0", "the sound server's client library");
    if (simple == nullptr) {
        return nullptr;
    }
    auto* lib = new PulseLibrary;
    const char* missing = nullptr;
#define QP_PULSE_RESOLVE(name)                                             \
    if (!resolveSymbol(h, lib->name, "pa_" #name) && missing == nullptr) { \
        missing = "pa_" #name;                                             \
    }
    QP_PULSE_FUNCTIONS(QP_PULSE_RESOLVE)
#undef QP_PULSE_RESOLVE
#define QP_PULSE_RESOLVE(name)                                                  \
    if (!resolveSymbol(simple, lib->name, "pa_" #name) && missing == nullptr) { \
        missing = "pa_" #name;                                                  \
    }
    QP_PULSE_SIMPLE_FUNCTIONS(QP_PULSE_RESOLVE)
#undef QP_PULSE_RESOLVE
    if (missing != nullptr) {
        StackLog::writef(1, "pulse_audio", "the sound server's client library lacks %s", missing);
        delete lib;
        return nullptr;
    }
    StackLog::write(3, "pulse_audio", "sound server client library loaded");
    return lib;
}

}  // namespace

bool PulseLibrary::serverReachable() {
    if (!env("PULSE_SERVER").empty()) {
        return true;
    }
    if (const std::string runtime = env("XDG_RUNTIME_DIR");
        !runtime.empty() && isSocket(runtime + "/pulse/native")) {
        return true;
    }
    if (isSocket("/run/user/" + std::to_string(::getuid()) + "/pulse/native") ||
        isSocket("/var/run/pulse/native")) {
        return true;
    }
    for (const std::string& file : clientConfigs()) {
        if (namesDefaultServer(file)) {
            return true;
        }
    }
    return false;
}

const PulseLibrary* PulseLibrary::load() {
    static const PulseLibrary* lib = open();
    return lib;
}

}  // namespace qp::stack::media
