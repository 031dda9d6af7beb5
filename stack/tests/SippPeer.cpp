/*
 * Runs SIPp as a child process that plays the other end of a SIP call, and judges what it did from
 * its exit code and logs. start() picks a port, prepares the scenario in a fresh directory and
 * forks; waitListening() then polls /proc until the child holds that port, and wait() collects the
 * result. The object's methods share pid_, where a value of zero or less means there is no child
 * to signal, and dir_, where the logs stay until the next start() or the destructor. Free
 * functions beside the class fill in scenario templates, parse the logs, create certificates with
 * openssl and recompute digest answers.
 */
#include "stack/tests/SippPeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef QP_SIPP_DIR
#error "QP_SIPP_DIR must name testing/sipp"
#endif

namespace qp::stack::test {

namespace {
// Binds a socket just long enough to learn whether the address is available. With *port 0 the
// kernel chooses and getsockname() reports the number; otherwise that exact port is tried. *port
// is written only on success, and the socket is closed before returning, so the port is not
// reserved for the caller.
bool bindPort(int type, const std::string& host, uint16_t* port) {
    const bool v6 = host.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(*port);
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(*port);
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof(sockaddr_in);
    }
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
    if (ok) {
        *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ::close(fd);
    return ok;
}

// The blocks of SIPp's -trace_msg file: each its kind ("UDP message received [413] bytes :",
// "Unexpected UDP message received:", "UDP message sent (197 bytes):") and its message.
std::vector<std::pair<std::string, std::string>> traceBlocks(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string sep = "-----------------------------------------------";
    size_t pos = 0;
    // Each pass cuts from one separator up to the next, or to the end of the log. Setting pos to
    // log.size() after the last block makes the next find() fail and ends the loop.
    while ((pos = log.find(sep, pos)) != std::string::npos) {
        const size_t next = log.find(sep, pos + sep.size());
        const std::string block = log.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? log.size() : next;
        const size_t head = block.find('\n');
        if (head == std::string::npos) {
            continue;
        }
        const size_t headEnd = block.find('\n', head + 1);
        // When the kind line is the last one, headEnd is npos: this search then also gives npos
        // and the message is stored as empty. Line ends after a message are kept, so a caller that
        // compares texts has to trim them.
        const size_t body = block.find_first_not_of("\r\n", headEnd);
        out.emplace_back(block.substr(head + 1, headEnd - head - 1),
                         body == std::string::npos ? std::string() : block.substr(body));
    }
    return out;
}

std::string trimEnd(std::string s) {
    // For a string made up only of line ends, or an empty one, find_last_not_of() gives npos, and
    // npos + 1 wraps to 0, so the whole string is erased.
    s.erase(s.find_last_not_of("\r\n") + 1);
    return s;
}

// Where an entry of SIPp's error log starts: "2026-12-18\t08:35:12.299929\t...".
bool entryStartsAt(const std::string& log, size_t at) {
    static const char shape[] = "0000-00-00\t";
    for (size_t i = 0; i + 1 < sizeof shape; ++i) {
        // Reading past the end yields a NUL, which is neither a digit nor a separator, so a log
        // cut off inside a date does not count as an entry.
        const char c = at + i < log.size() ? log[at + i] : '\0';
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) {
            return false;
        }
    }
    return true;
}

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing log from
// an empty one.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Whether process `pid` holds a socket whose local port in `table` (/proc/net/udp and the like) is `port`:
// its inode is among the process's descriptors. A port seen in the table alone may be another process's.
bool portHeldBy(const char* table, uint16_t port, pid_t pid) {
    std::ifstream f(table);
    std::string line;
    char needle[8];
    // The kernel prints the port as four upper-case hex digits after the address: 5060 is looked
    // up as ":13C4". Comparing only the last five characters of the field makes the address
    // irrelevant, for IPv4 and IPv6 alike.
    std::snprintf(needle, sizeof needle, ":%04X", port);
    std::vector<std::string> sockets;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        std::istringstream ls(line);
        std::string field[10];
        for (std::string& v : field) {
            ls >> v;
        }
        const std::string& local = field[1];
        if (local.size() > 5 && local.compare(local.size() - 5, 5, needle) == 0) {
            // Field 9 is the inode, and "socket:[inode]" is the text that a descriptor link under
            // /proc/<pid>/fd points to, so the two can be compared as strings below.
            sockets.push_back("socket:[" + field[9] + "]");
        }
    }
    if (sockets.empty()) {
        return false;
    }
    std::error_code ec;
    // If the process is gone or its directory cannot be opened, the error code makes this an empty
    // range and the answer is false. A single descriptor may also be closed between listing and
    // reading, which linkError skips.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        if (!linkError && std::find(sockets.begin(), sockets.end(), target) != sockets.end()) {
            return true;
        }
    }
    return false;
}
}  // namespace

// Finds a number that is free for both UDP and TCP, so the caller can use either transport. The
// kernel proposes a UDP port and the same number is then tried for TCP; if that is taken, a new
// proposal is made. Returns 0 after 50 failed rounds. Another process can still take the port
// before the caller binds it.
uint16_t freePort(const std::string& host) {
    for (int i = 0; i < 50; ++i) {
        uint16_t p = 0;
        if (!bindPort(SOCK_DGRAM, host, &p)) {
            continue;
        }
        uint16_t q = p;
        if (bindPort(SOCK_STREAM, host, &q)) {
            return p;
        }
    }
    return 0;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string makeTempDir() {
    // mkdtemp() writes the chosen name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qp-stack-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// Fills a template from QP_SIPP_DIR and writes it to dir without the ".in" suffix: "uas.xml.in"
// becomes "uas.xml". The pairs are applied in order, so a placeholder brought in by one value is
// still replaced if its own pair comes later.
std::string instantiateScenario(const std::string& templ, const std::string& dir,
                                const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = readFile(std::string(QP_SIPP_DIR) + "/" + templ);
    for (const auto& [name, value] : values) {
        const std::string key = "@" + name + "@";
        // The search goes on behind the inserted value, so a value that contains its own key does
        // not loop for ever.
        for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size())) {
            text.replace(p, key.size(), value);
        }
    }
    std::string out = dir + "/" + templ.substr(0, templ.rfind(".in"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(out) << text;
    return out;
}

// The child is killed and reaped before the directory goes, so it can no longer write there and no
// zombie remains. SIGKILL also ends a child that suspend() has stopped.
SippPeer::~SippPeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    removeDir();
}

void SippPeer::removeDir() {
    // makeTempDir() falls back to /tmp itself, which is not ours to remove.
    if (!dir_.empty() && dir_ != "/tmp" && ::getenv("QP_KEEP_SIPP_LOGS") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Port 0 means one of our own choosing, and ownPort_ remembers that for the retry in
// waitListening(). An earlier child must have ended before this is called, because pid_ is
// overwritten and the old log directory is removed.
bool SippPeer::start(const SippOptions& o, uint16_t port) {
    options_ = o;
    ownPort_ = port == 0;
    host_ = o.host;
    transport_ = o.transport;
    port_ = port ? port : freePort(o.host);
    if (!port_) {
        return false;
    }
    removeDir();  // a restarted peer's earlier logs
    dir_ = makeTempDir();
    // A receive that the scenario bounds waits @STEP_MS@ (testing/TestTiming.h's step bound, for this run).
    std::string scenario = o.scenario[0] == '/' ? o.scenario : std::string(QP_SIPP_DIR) + "/" + o.scenario;
    // A scenario without the marker is used where it lies. One that has it is copied into dir_
    // with the number filled in, leaving the shared source untouched.
    if (const std::string text = readFile(scenario); text.find("@STEP_MS@") != std::string::npos) {
        std::string scaled = text;
        const std::string key = "@STEP_MS@", value = std::to_string(qp::test::kStepBound.count());
        for (size_t p = scaled.find(key); p != std::string::npos; p = scaled.find(key, p + value.size())) {
            scaled.replace(p, key.size(), value);
        }
        scenario = dir_ + "/" + scenario.substr(scenario.rfind('/') + 1);
        std::ofstream(scenario) << scaled;
    }
    // The run bound is rounded up to whole seconds, so that SIPp does not give up early: 1500
    // becomes "2s" and 1000 stays "1s". With "-abortunexp" SIPp carries on after an unexpected
    // message instead of aborting the call, which is why wait() has to search the logs for such
    // messages itself.
    std::vector<std::string> args = {"sipp",
                                     "-sf",
                                     scenario,
                                     "-i",
                                     o.host,
                                     "-p",
                                     std::to_string(port_),
                                     "-t",
                                     o.transport,
                                     "-m",
                                     std::to_string(o.calls),
                                     "-nostdin",
                                     "-timeout",
                                     std::to_string((o.runBound.count() + 999) / 1000) + "s",
                                     "-timeout_error",
                                     "-trace_msg",
                                     "-message_file",
                                     dir_ + "/messages.log",
                                     "-trace_err",
                                     "-error_file",
                                     dir_ + "/errors.log",
                                     "-default_behaviors",
                                     "all,-abortunexp"};
    for (const auto& [k, v] : o.keys) {
        args.insert(args.end(), {"-key", k, v});
    }
    args.insert(args.end(), o.extra.begin(), o.extra.end());
    // The remote address is SIPp's positional argument. It is left out when empty, as for a
    // scenario that waits for calls.
    if (!o.remote.empty()) {
        args.push_back(o.remote);
    }
    // The child marks every descriptor the test has open close-on-exec (SIPp is not to hold the test's
    // sockets); `started` closes when the exec happened, so that SIPp's descriptors are its own from then on.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        return false;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(started[0]);
        ::close(started[1]);
        return false;
    }
    if (pid_ == 0) {
        // SIPp's screen output goes to screen.log, where errors() finds it, or to /dev/null if
        // that file cannot be created. Standard input is /dev/null, so SIPp cannot read the test's
        // terminal.
        int devnull = ::open("/dev/null", O_RDWR);
        std::string out = dir_ + "/screen.log";
        int logfd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(devnull, 0);
        ::dup2(logfd >= 0 ? logfd : devnull, 1);
        ::dup2(logfd >= 0 ? logfd : devnull, 2);
        // Descriptors are marked and not closed, because the write end of `started` must stay open
        // until the exec itself. Where close_range() is refused, the loop marks the numbers below
        // 1024 one by one.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        ::chdir(dir_.c_str());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // execvp() needs the closing null pointer and returns only when it fails. The child then
        // leaves with 127 through _exit(), which skips the exit handlers and stdio buffers
        // inherited from the test.
        argv.push_back(nullptr);
        ::execvp("sipp", argv.data());
        ::_exit(127);
    }
    ::close(started[1]);
    // Nothing is ever written to the pipe: read() returns 0 once the child's write end closes, at
    // the exec or at _exit(). The parent had to close its own write end first, or this would
    // block. A failed exec therefore also returns true here, and shows up later as exit code 127.
    char none;
    while (::read(started[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    return true;
}

// Returns true once the child itself holds port_. After a retry port_ differs from the one first
// chosen, so the port should be read after this call and not before.
bool SippPeer::waitListening(std::chrono::milliseconds timeout) {
    const bool v6 = host_.find(':') != std::string::npos;
    // The transport's first letter selects the table: "u1" with host "::1" gives /proc/net/udp6,
    // and anything not starting with 'u' is looked up under tcp.
    std::string table = std::string("/proc/net/") + (transport_[0] == 'u' ? "udp" : "tcp") + (v6 ? "6" : "");
    qp::test::Deadline deadline(timeout);
    for (int attempt = 1;; ++attempt) {
        // SIPp's own waits for a CPU do not count (testing/TestTiming.h).
        const pid_t peer = pid_;
        // The pid is kept in `peer` because running() resets pid_ when the child ends, and
        // unwatchProcess() must get the same pid that was watched.
        qp::test::watchProcess(peer);
        bool listening = false;
        while (!deadline.expired()) {
            if (peer > 0 && portHeldBy(table.c_str(), port_, peer)) {
                listening = true;
                break;
            }
            if (!running()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        qp::test::unwatchProcess(peer);
        // A free port is free only when asked: another process (a run beside this one) may bind it before
        // SIPp does, and SIPp then ends. A port of our choosing is chosen again.
        if (listening || running() || !ownPort_ || attempt == 3 || deadline.expired()) {
            // Only a child that ended early on a port of our choosing gets past this point. At
            // most three starts are made, and they share the one deadline.
            return listening;
        }
        // The log is printed before start(), which removes the directory that errors() reads from.
        std::fprintf(stderr, "SIPp could not listen on port %u (%s); starting it on another\n", port_,
                     errors().c_str());
        if (!start(options_)) {
            return false;
        }
    }
}

// Also reaps the child: the first call after its end stores the exit code and sets pid_ to -1, so
// that no later kill() can hit a reused pid. Death by a signal is stored as -1. A suspended child
// still counts as running, since waitpid() is not asked to report stops.
bool SippPeer::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

// Polls until the child ends and returns its exit code, or kills it at the deadline and returns
// -1. If the child was already reaped by running(), the stored code is used.
int SippPeer::wait(std::chrono::milliseconds timeout) {
    const pid_t peer = pid_;
    qp::test::watchProcess(peer);
    qp::test::Deadline deadline(timeout);
    bool timedOut = false;
    while (running()) {
        if (deadline.expired()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    qp::test::unwatchProcess(peer);
    if (timedOut) {
        return -1;
    }
    // Exit code 0 alone is not success, as SIPp was told to carry on after unexpected messages.
    // Any that cannot be excused turn the result into 1; another exit code is passed on as it is.
    if (exitCode_ == 0) {
        const std::string errorLog = readFile(dir_ + "/errors.log");
        if (const auto unexpected = unexpectedMessages(errorLog, messages()); !unexpected.empty()) {
            std::fprintf(stderr, "SIPp took %zu message(s) its scenario did not expect, first:\n%s\n",
                         unexpected.size(), unexpected.front().c_str());
            return 1;
        }
    }
    return exitCode_;
}

bool SippPeer::suspend() {
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) {
        return false;
    }
    // The signal is taken when SIPp next runs: it has stopped when its state says so.
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    qp::test::Deadline deadline(qp::test::kStepBound);
    while (!deadline.expired()) {
        const std::string text = readFile(stat);
        // The line reads like "1234 (sipp) T 1 ...". The name in parentheses may itself contain a
        // ')', so the state letter is looked for behind the last one.
        const size_t state = text.rfind(')');
        if (state != std::string::npos && text.compare(state, 3, ") T") == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void SippPeer::resume() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
    }
}

// Ends the child without touching exitCode_ or dir_, so messages() and errors() still work
// afterwards.
void SippPeer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string SippPeer::messages() const {
    return readFile(dir_ + "/messages.log");
}

std::string SippPeer::errors() const {
    return readFile(dir_ + "/errors.log") + readFile(dir_ + "/screen.log");
}

// First collects the messages that SIPp's error log says were refused, then drops those that the
// message log shows to be repeats of one the scenario accepted. What is left is returned in log
// order, duplicates included.
std::vector<std::string> unexpectedMessages(const std::string& errorLog, const std::string& messageLog) {
    // "<date>\t<time>\t<seconds>: Continuing call on unexpected message for Call-Id '<id>': while <step>,
    // received '<message>'", the next entry right after the closing quote.
    const std::string marker = "Continuing call on unexpected message", received = ", received '";
    std::vector<std::string> unexpected;
    for (size_t at = errorLog.find(marker); at != std::string::npos; at = errorLog.find(marker, at)) {
        const size_t begin = errorLog.find(received, at);
        if (begin == std::string::npos) {
            break;
        }
        size_t end = errorLog.find('\'', begin + received.size());
        // A message may contain apostrophes of its own, so a quote closes it only if nothing but
        // line ends lies between it and the end of the log or the next dated entry.
        const auto closes = [&](size_t quote) {
            const size_t next = errorLog.find_first_not_of("\r\n", quote + 1);
            return next == std::string::npos || entryStartsAt(errorLog, next);
        };
        while (end != std::string::npos && !closes(end)) {
            end = errorLog.find('\'', end + 1);
        }
        const size_t from = begin + received.size();
        unexpected.push_back(
            trimEnd(errorLog.substr(from, end == std::string::npos ? std::string::npos : end - from)));
        // Continuing at the closing quote keeps marker text inside a message from being taken for
        // a new entry. An unclosed message runs to the end of the log and ends the search.
        at = end == std::string::npos ? errorLog.size() : end;
    }
    // A copy is excused when more copies came than SIPp refused: one of them its scenario took. SIPp's log
    // may cut a long message short, so a refused one matches any message it begins.
    std::vector<std::string> out;
    for (const std::string& message : unexpected) {
        const auto same = [&](const std::string& other) {
            return !message.empty() && other.rfind(message, 0) == 0;
        };
        size_t came = 0;
        for (const auto& [kind, body] : traceBlocks(messageLog)) {
            // The " [" after "received" is part of the match, so "UDP message received [413] bytes
            // :" counts as an arrival and "Unexpected UDP message received:" does not.
            came += kind.find(" message received [") != std::string::npos && same(trimEnd(body));
        }
        // Two arrivals with one refusal leave one that was accepted, so the message is excused;
        // with two and two, both refusals are reported. An empty message matches nothing, which
        // gives 0 and 0, so it is reported too.
        const auto refused = static_cast<size_t>(std::count_if(unexpected.begin(), unexpected.end(), same));
        if (came <= refused) {
            out.push_back(message);
        }
    }
    return out;
}

bool makeTestCertificates(const std::string& dir) {
    const std::string q = "'" + dir + "'";
    const std::string cmds =
        "cd " + q +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=QP Test "
        "CA' "
        ">/dev/null 2>&1"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' "
        ">/dev/null 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1,IP:::1\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days "
        "2 "
        "-extfile ext.cnf >/dev/null 2>&1"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt -days 2 "
        "-subj '/CN=QP Other CA' >/dev/null 2>&1";
    if (std::system(cmds.c_str()) != 0) {
        return false;
    }
    // Same CA, same key, other names: a trusted chain issued to someone else.
    for (const char* name : {"localhost", "other.example"}) {
        const std::string n = name;
        // This needs ca.key and server.key from the command above. It yields localhost.crt and
        // other.example.crt, which are both used with server.key.
        const std::string one =
            "cd " + q + " && openssl req -new -key server.key -out " + n + ".csr -subj '/CN=" + n +
            "' >/dev/null 2>&1 && printf 'subjectAltName=DNS:" + n + "\\n' > " + n +
            ".cnf && openssl x509 -req -in " + n + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -out " + n +
            ".crt -days 2 -extfile " + n + ".cnf >/dev/null 2>&1";
        if (std::system(one.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace qp::stack::test

#include "stack/tests/StackTestSupport.h"

namespace qp::stack::test {

// Unlike the count in unexpectedMessages(), this takes both kinds of received block, expected and
// unexpected, and leaves line ends at the end of a message in place.
std::vector<std::string> receivedMessages(const std::string& log) {
    std::vector<std::string> out;
    for (const auto& [kind, message] : traceBlocks(log)) {
        if (kind.find("message received") != std::string::npos && !message.empty()) {
            out.push_back(message);
        }
    }
    return out;
}

}  // namespace qp::stack::test

#include "stack/LibreIncludes.h"

namespace qp::stack::test {

namespace {
std::string md5hex(const std::string& s) {
    uint8_t d[16];
    md5(reinterpret_cast<const uint8_t*>(s.data()), s.size(), d);
    char out[33];
    for (int i = 0; i < 16; ++i) {
        // Each call writes two digits and a NUL, and the next one overwrites that NUL. The last
        // NUL lands in out[32], hence the 33 bytes.
        std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    }
    return std::string(out, 32);
}

std::string param(const std::string& value, const std::string& name) {
    size_t p = 0;
    while ((p = value.find(name + "=", p)) != std::string::npos) {
        // The name must start the text or follow a space or comma. Looking for "nonce" thus skips
        // the match inside "cnonce=", where the character before it is 'c'.
        if (p == 0 || value[p - 1] == ' ' || value[p - 1] == ',') {
            p += name.size() + 1;
            if (p < value.size() && value[p] == '"') {
                size_t e = value.find('"', p + 1);
                return value.substr(p + 1, e - p - 1);
            }
            // An unquoted value, such as nc=00000001, ends at a comma, space or line end, or else
            // at the end of the text.
            size_t e = value.find_first_of(", \r\n", p);
            return value.substr(p, e == std::string::npos ? std::string::npos : e - p);
        }
        ++p;
    }
    return {};
}
}  // namespace

// Recomputes the MD5 digest response from the request's own username, realm, nonce, nc, cnonce,
// qop and uri together with the given method and password, and compares it with the one sent. A
// missing header or response gives false.
bool digestAnswerIsValid(const std::string& request, const std::string& header, const std::string& method,
                         const std::string& password) {
    // The leading newline ties the match to the start of a line, so "Authorization" is not found
    // inside "Proxy-Authorization". Upper and lower case have to match exactly.
    size_t h = request.find("\n" + header + ": Digest ");
    if (h == std::string::npos) {
        return false;
    }
    size_t e = request.find("\r\n", h + 1);
    // The 3 covers the newline, the colon and the space: for "Authorization" 13 + 3 = 16
    // characters are skipped. The text then begins with "Digest ", whose space lets param()
    // recognise the first parameter.
    std::string v = request.substr(h + header.size() + 3, e - h - header.size() - 3);
    std::string ha1 = md5hex(param(v, "username") + ":" + param(v, "realm") + ":" + password);
    std::string ha2 = md5hex(method + ":" + param(v, "uri"));
    std::string expect = md5hex(ha1 + ":" + param(v, "nonce") + ":" + param(v, "nc") + ":" +
                                param(v, "cnonce") + ":" + param(v, "qop") + ":" + ha2);
    return !param(v, "response").empty() && param(v, "response") == expect;
}

}  // namespace qp::stack::test
