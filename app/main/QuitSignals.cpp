/*
 * Sets up the socket pair and notifier before the handlers, so a signal always finds somewhere to
 * write. The destructor goes the other way: default actions, notifier, then descriptors.
 */
#include "app/main/QuitSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>

namespace {

// At file scope because a signal handler gets no context; the handler writes to [0] and the
// notifier watches [1].
int g_fds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Async-signal-safe; a full pipe already carries a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : m_quit(std::move(quit)) {
    // On failure no handler is installed and the signals keep the behaviour they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Non-blocking, so the loop ends once the pair is drained.
        while (::read(g_fds[1], buffer, sizeof buffer) > 0) {
        }
        // A second signal while quitting changes nothing: the first quit is on its way.
        if (m_quitting)
            return;
        m_quitting = true;
        if (m_quit)
            m_quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

QuitSignals::~QuitSignals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::signal(sig, SIG_DFL);
    m_notifier.reset();
    for (int& fd : g_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
