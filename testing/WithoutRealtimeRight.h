// Takes from the constructing thread, and the threads it starts from then on, the right to a real-time
// priority, as an ordinary user lacks it, so that a test of what happens on refusal also runs as root:
// CAP_SYS_NICE is a thread's own (dropped for good from that thread's effective set), the real-time
// priority limit the process's (its soft value lowered to 0 until the destructor puts it back).
#pragma once

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qp::test {

class WithoutRealtimeRight {
public:
    WithoutRealtimeRight() {
        getrlimit(RLIMIT_RTPRIO, &m_saved);
        rlimit none = m_saved;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_RTPRIO, &none);
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (syscall(SYS_capget, &head, caps) == 0) {
            caps[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
            syscall(SYS_capset, &head, caps);
        }
    }
    ~WithoutRealtimeRight() { setrlimit(RLIMIT_RTPRIO, &m_saved); }
    WithoutRealtimeRight(const WithoutRealtimeRight&) = delete;
    WithoutRealtimeRight& operator=(const WithoutRealtimeRight&) = delete;

private:
    rlimit m_saved{};
};

}  // namespace qp::test
