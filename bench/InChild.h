// What the benchmarks that measure one piece of work in a child process of its own share: the fork, the
// answer back through a pipe, and the child's CPU time, so that the work's time and memory are its own and
// a child that a limit kills costs the benchmark nothing but its answer. Header-only; call it from the
// benchmark's own thread (a fork copies only the calling thread).
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <type_traits>

namespace bench {

// User and system CPU time in `r`, in milliseconds.
inline double cpuMs(const rusage& r) {
    return (double(r.ru_utime.tv_sec) + double(r.ru_stime.tv_sec)) * 1e3 +
           (double(r.ru_utime.tv_usec) + double(r.ru_stime.tv_usec)) / 1e3;
}

// Runs `measure` in a forked child, its heap trimmed first (what the parent freed must not be reused
// unseen), and answers what it returned; nothing when the child ended by a signal, with another status
// than 0, or without its answer.
template <class Measure>
auto inChild(Measure measure) -> std::optional<decltype(measure())> {
    using Answer = decltype(measure());
    static_assert(std::is_trivially_copyable_v<Answer>, "the answer crosses a pipe as bytes");
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        const Answer a = measure();
        if (write(fds[1], &a, sizeof a) != sizeof a)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Answer a{};
    const bool answered = read(fds[0], &a, sizeof a) == sizeof a;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return a;
}

}  // namespace bench
