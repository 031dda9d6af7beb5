// The tunnel library against the fake tunnel server: a fresh library and event loop per test, a bridge
// connected to a server on a free port (retried when another client holds the UDP port), and the
// library's log printed when a test fails. Everything runs on the test's thread; the loop is pumped.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "testing/TestTiming.h"
#include "testing/faketunnel/FakeTunnelServer.h"
#include "tunnel/Connection.h"
#include "tunnel/DnsResolverImpl.h"
#include "tunnel/MultiplexerImpl.h"
#include "tunnel/RTPData2.h"
#include "tunnel/SocketUtils.h"
#include "tunnel/StdThread.h"
#include "tunnel/TunnelException.h"
#include "tunnel/TunnelLibraryImpl.h"
#include "tunnel/tests/TunnelTestSupport.h"

using namespace tunnel;
using faketunnel::DecodedRtp;
using tunnel::test::AllLines;
using tunnel::test::AnyLineContains;
using tunnel::test::CountLinesContaining;
using tunnel::test::MakeRtp;
using tunnel::test::PumpFor;
using tunnel::test::PumpUntil;
using tunnel::test::RecordingListener;
using tunnel::test::RecordingLogger;
using tunnel::test::RecordingReceiver;
using tunnel::test::ShortTimings;

namespace tunnel::test {

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override { createLibrary(); }
    void TearDown() override {
        if (HasFailure())
            std::printf("The library's log:\n%s", AllLines(logs).c_str());
        lib = nullptr;
        server.reset();
    }

    void createLibrary() {
        auto loopOwned = std::make_unique<EventManagerImpl>();
        loop = loopOwned.get();
        auto logger = std::make_unique<RecordingLogger>();
        logs = logger->sink();
        ITunnelLibrary::Config config;
        config.dnsResolver = CreateDnsResolver(logger.get(), loop, 5);
        config.logger = std::move(logger);
        config.eventManager = std::move(loopOwned);
        lib = ITunnelLibrary::Create(std::move(config));
        impl = static_cast<TunnelLibraryImpl*>(lib.get());
    }

    void startServer(faketunnel::Options options = faketunnel::Options()) {
        serverOptions = options;
        server = std::make_unique<faketunnel::FakeTunnelServer>(options);
        ASSERT_TRUE(server->start());
    }

    BridgeConfig bridgeConfig(int32_t maxAttempts = 1) {
        BridgeConfig c;
        c.id = 123456;
        c.serverHost = "127.0.0.1";
        c.serverPort = server ? server->port() : 9;
        c.password = "secret";
        c.connectionName = "TESTS";
        c.instance = "inst-1";
        c.maxConnectionAttempts = maxAttempts;
        c.listener = listener;
        c.timing = ShortTimings();
        return c;
    }

    // The UDP channel must sit on the TCP connection's ephemeral port. The kernel shares such a port
    // between connections to different servers, so when several clients run at once another one may
    // already hold it for UDP: the attempt then fails, as it should, which says nothing about the code
    // under test. connectBridge starts over with a fresh server; later attempts are accounted for.
    static constexpr const char* kPortTaken = "Couldn't bind UDP socket";
    int portTaken() const { return CountLinesContaining(logs, kPortTaken); }

    // Runs the test's body again with a fresh library and server when the port was taken meanwhile (the
    // body then returns early): such a test never ends skipped.
    void retryingOnPortTaken(const std::function<void()>& body) {
        for (int round = 0; round < 5; ++round) {
            if (round > 0) {
                lib = nullptr;
                server.reset();
                listener = new RecordingListener;
                createLibrary();
            }
            body();
            if (HasFatalFailure() || portTaken() == 0)
                return;
        }
        FAIL() << "this connection's UDP port was held by another client in every round";
    }

    ::testing::AssertionResult connectBridge(int32_t& id, int32_t maxAttempts = 1) {
        for (int round = 0; round < 3; ++round) {
            if (round > 0) {
                lib->RemoveBridge(id);
                server = std::make_unique<faketunnel::FakeTunnelServer>(serverOptions);
                if (!server->start())
                    return ::testing::AssertionFailure() << "the server did not start again";
                listener->statuses.clear();
                std::lock_guard<std::mutex> lock(logs->mutex);
                logs->lines.clear();
            }
            id = lib->AddBridge(bridgeConfig(maxAttempts));
            if (!PumpUntil(loop, [&] { return listener->count(Connected) >= 1 || portTaken() > 0; }))
                break;
            if (listener->count(Connected) >= 1)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "never connected";
    }

    // Connected only says the TCP side stands. The server learns where to send UDP from the client's
    // first datagram, a keep-alive one timer tick later; anything it sends via UDP before that is lost.
    ::testing::AssertionResult connectBridgeWithUdp(int32_t& id) {
        ::testing::AssertionResult connected = connectBridge(id);
        if (!connected)
            return connected;
        if (waitServer([&] { return server->knowsUdpPeer(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the client's UDP channel never reached the server";
    }

    Bridge* bridge(int32_t id) { return impl->findBridge(id); }

    bool waitServer(const std::function<bool()>& predicate,
                    int timeoutMs = qp::test::msecs(qp::test::kStepBound)) {
        return PumpUntil(loop, predicate, timeoutMs);
    }

    EventManagerImpl* loop = nullptr;
    std::shared_ptr<RecordingLogger::Lines> logs;
    MTObjects::THolder<ITunnelLibrary> lib;
    TunnelLibraryImpl* impl = nullptr;
    std::unique_ptr<faketunnel::FakeTunnelServer> server;
    faketunnel::Options serverOptions;
    MTObjects::THolder<RecordingListener> listener{new RecordingListener};
};

}  // namespace tunnel::test
