// A fixture for the stack tests that talk to it over UDP: a started stack, recording its callbacks and
// logs, with one UDP transport on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "stack/LibreStack.h"
#include "stack/tests/StackTestSupport.h"

namespace qp::stack::test {

class UdpStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack.setCallbacks(&rec);
        ASSERT_TRUE(stack.start(StackConfig{}));
        TransportSpec udp;
        udp.bindHost = "127.0.0.1";
        udp.type = TransportType::Udp;
        const TransportId id = onWorker([&] { return stack.addTransport(udp); });
        ASSERT_NE(id, kInvalidId);
        localPort = onWorker([&] { return stack.transportInfo(id)->local.port; });
        ASSERT_NE(localPort, 0);
    }
    void TearDown() override { stack.stop(); }

    LogCapture logs;
    Recorder rec;
    LibreStack stack;
    uint16_t localPort = 0;
};

}  // namespace qp::stack::test
