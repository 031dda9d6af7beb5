// The SIPp peer is listening only when the port is SIPp's own: with test runs side by side, a free port can
// be taken by another process between the asking and SIPp's bind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "stack/tests/SippPeer.h"

namespace qp::stack::test {
namespace {

// A UDP socket of this process on 127.0.0.1:`port`; -1 when the port is taken.
int holdUdp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const SippOptions kUas = sippScenario("register_plain.xml", {{"expires", "3600"}});

TEST(SippPeer, APortHeldByAnotherProcessIsNotSippListening) {
    const uint16_t port = freePort();
    const int held = holdUdp(port);
    ASSERT_GE(held, 0);
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(kUas, port));
    // The port is in the table all along, but not as SIPp's: it could not bind it and ends.
    EXPECT_FALSE(sipp.waitListening());
    EXPECT_FALSE(sipp.running());
    ::close(held);
}

TEST(SippPeer, APortOfItsChoosingTakenBeforeItBindsIsChosenAgain) {
    SippPeer sipp;
    int held = -1;
    uint16_t taken = 0;
    // Take SIPp's port before it binds (it has to start first); a SIPp that was quicker is stopped.
    for (int i = 0; i < 20 && held < 0; ++i) {
        ASSERT_TRUE(sipp.start(kUas));
        taken = sipp.port();
        held = holdUdp(taken);
        if (held < 0) {
            sipp.stop();
        }
    }
    ASSERT_GE(held, 0) << "SIPp bound its port before the test could take it, every time";
    EXPECT_TRUE(sipp.waitListening()) << sipp.errors();
    EXPECT_NE(sipp.port(), taken);
    EXPECT_TRUE(sipp.running());
    ::close(held);
}

}  // namespace
}  // namespace qp::stack::test
