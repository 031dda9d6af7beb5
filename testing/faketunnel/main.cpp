// faketunnel: the test tunnel server as a program, for trying the client by hand.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/TestTiming.h"
#include "testing/faketunnel/FakeTunnelServer.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

void usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: faketunnel [options]\n"
        "A tunnel server for tests. Listens on 127.0.0.1, TCP and UDP on one port, and prints what it sees.\n"
        "\n"
        "  --port N              port to listen on (default: an ephemeral port, printed at start)\n"
        "  --password TEXT       password the client's login proof must match (default: secret)\n"
        "  --auth TEXT           UDP channel authorisation string to send (default: udp-channel-key)\n"
        "  --sip-peer HOST:PORT  relay SIP to and from this UDP peer on 127.0.0.1 (e.g. SIPp)\n"
        "  --auto-context        send a stream context for each new remote media address\n"
        "  --echo-rtp PORT       send every RTP packet received back to this client media port\n"
        "  --auth-delay MS       send the first frame MS milliseconds late\n"
        "  --drop-udp            do not answer UDP keep-alives\n"
        "  --wrong-auth          answer UDP keep-alives with a wrong authorisation string\n"
        "  --no-via              do not add the \"tunneltid\" Via to SIP sent to the client\n"
        "  --relay-calls         stand in for a server in front of other phones: relay their calls and the\n"
        "                        calls' RTP (needs --sip-peer; the relay's SIP port is printed at start)\n"
        "  --quiet               print only the start-up lines (for long runs under load)\n"
        "  --help                this text\n"
        "\n"
        "Stop it with Ctrl-C.\n");
}

}  // namespace

int main(int argc, char** argv) {
    faketunnel::Options options;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "faketunnel: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--port") {
            options.port = static_cast<uint16_t>(std::atoi(value()));
        } else if (arg == "--password") {
            options.password = value();
        } else if (arg == "--auth") {
            options.authorization = value();
        } else if (arg == "--sip-peer") {
            std::string peer = value();
            size_t colon = peer.rfind(':');
            std::string host = colon == std::string::npos ? peer : peer.substr(0, colon);
            int port = colon == std::string::npos ? 5060 : std::atoi(peer.c_str() + colon + 1);
            options.sipPeer.sin_family = AF_INET;
            options.sipPeer.sin_port = htons(static_cast<uint16_t>(port));
            if (inet_pton(AF_INET, host.c_str(), &options.sipPeer.sin_addr) != 1 ||
                options.sipPeer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
                std::fprintf(stderr, "faketunnel: --sip-peer must be 127.0.0.1:PORT\n");
                return 2;
            }
        } else if (arg == "--auto-context") {
            options.autoContext = true;
        } else if (arg == "--echo-rtp") {
            options.echoRtpToPort = static_cast<uint16_t>(std::atoi(value()));
        } else if (arg == "--auth-delay") {
            options.authDelayMs = static_cast<uint32_t>(std::atoi(value()));
        } else if (arg == "--drop-udp") {
            options.echoUdpKeepAlive = false;
        } else if (arg == "--wrong-auth") {
            options.wrongEchoAuth = true;
        } else if (arg == "--no-via") {
            options.addTunnelVia = false;
        } else if (arg == "--relay-calls") {
            options.relayCalls = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "faketunnel: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    if (options.relayCalls && options.sipPeer.sin_port == 0) {
        std::fprintf(stderr, "faketunnel: --relay-calls needs --sip-peer\n");
        return 2;
    }
    faketunnel::FakeTunnelServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "faketunnel: cannot listen on 127.0.0.1:%u\n", options.port);
        return 1;
    }
    std::printf("faketunnel listening on 127.0.0.1:%u (TCP and UDP)\n", server.port());
    if (server.relayPort() != 0)
        std::printf("faketunnel relaying SIP on 127.0.0.1:%u (UDP)\n", server.relayPort());
    std::fflush(stdout);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // The log keeps a line per RTP packet: copying it on every change would cost more than the relay.
    while (quiet && !g_stop)
        pause();
    size_t shown = 0;
    while (!g_stop) {
        server.waitFor([&] { return server.log().size() > shown || g_stop; },
                       qp::test::msecs(qp::test::kPollStep));
        std::vector<std::string> log = server.log();
        for (; shown < log.size(); ++shown)
            std::printf("%s\n", log[shown].c_str());
        std::fflush(stdout);
    }
    server.stop();
    return 0;
}
