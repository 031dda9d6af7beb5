// The tunnel client's receiving side past the TCP framing: datagrams from the server's UDP channel (or a TCP
// byte stream) through the demultiplexer into a bridge, which keeps stream contexts, strips the server's Via
// from SIP and hands RTP blocks to the local media transports registered on it.
//
// The input: a mode byte, then for UDP datagrams of a two-byte length each, for TCP the bytes in pieces of
// one-byte lengths. A datagram is one frame whatever its content; what reaches the SIP listener or a media
// receiver lies within the frame it came in.
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/Script.h"
#include "tunnel/Bridge.h"
#include "tunnel/DemultiplexerImpl.h"
#include "tunnel/EventManagerImpl.h"
#include "tunnel/SocketUtils.h"

using namespace tunnel;

namespace {

struct NullLogger : ILogger {
    void WriteLine(std::string_view) override {}
};

struct NoResolver : IDnsResolver {
    void ResolveTunnelName(void*, const std::string&, uint16_t, bool, int32_t, ICallback*) override {}
    void CancelResolution(void*) override {}
};

struct Listener : IBridgeListener {
    bool MTRefIsValid() override { return true; }
    void OnBridgeStatus(IBridge*, BridgeStatus) override {}
    void OnSipPacketArrived(IBridge*, const char*, size_t size) override {
        largest = std::max(largest, size);
    }
    size_t largest = 0;
};

struct Receiver : IMediaReceiver {
    bool MTRefIsValid() override { return true; }
    void OnMediaReceived(uint16_t, const uint8_t* packet, size_t size) override {
        std::memcpy(last.data(), packet, std::min(size, last.size()));  // ASan: the packet is readable
        largest = std::max(largest, size);
    }
    std::vector<uint8_t> last = std::vector<uint8_t>(kMaxFramePayload + kFrameHeaderSize);
    size_t largest = 0;
};

// Frames from the demultiplexer to the bridge, as the tunnel's connection passes them on.
struct ToBridge : IDemuxCallback {
    explicit ToBridge(Bridge& b) : bridge(b) {}
    void OnPacket(const IMemBuffer& frame) override {
        if (frame.getSize() == 0) {
            return;
        }
        MemBuffer copy;
        copy.append(frame.getArray(), frame.getSize());
        largest = std::max(largest, frame.getSize());
        bridge.OnPacketArrived(copy);
    }
    Bridge& bridge;
    size_t largest = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NullLogger logger;
    static NoResolver resolver;
    static EventManagerImpl loop;
    fuzz::Script in(data, size);
    const uint8_t mode = in.u8();

    MTObjects::THolder<Listener> listener(new Listener);
    BridgeConfig config;
    config.serverHost = "127.0.0.1";
    config.listener = listener;
    Bridge bridge(&logger, &loop, &resolver, 1, config);
    // Two remote media addresses whose contexts the server may send, two local ports RTP may be for.
    bridge.RegisterRemoteMediaTransport(ClipAddress(MakeIpv4Address("192.0.2.1", 5000)));
    bridge.RegisterRemoteMediaTransport(ClipAddress(MakeIpv4Address("10.0.0.2", 4002)));
    MTObjects::THolder<Receiver> receiver(new Receiver);
    bridge.mediaHub().RegisterLocalTransport(5000, receiver);
    bridge.mediaHub().RegisterLocalTransport(4002, receiver);

    ToBridge frames(bridge);
    if (mode & 1) {
        DemuxTcpHandler tcp(&logger, &frames, 1);
        std::vector<uint8_t> buffered;
        while (!in.done()) {
            const std::string_view piece = in.bytes(size_t(in.u8()) + 1);
            buffered.insert(buffered.end(), piece.begin(), piece.end());
            // As the event loop does: offer what is buffered until the handler takes nothing more.
            size_t used = 0;
            while (used < buffered.size()) {
                const size_t n = tcp.HandleRead(buffered.data() + used, buffered.size() - used);
                if (n == 0) {
                    break;
                }
                if (n > buffered.size() - used) {
                    fuzz::fail("handler took more than it was given");
                }
                used += n;
            }
            buffered.erase(buffered.begin(), buffered.begin() + long(used));
        }
    } else {
        DemuxUdpHandler udp(&logger, &frames, 1);
        while (!in.done()) {
            const std::string_view datagram = in.bytes(in.u16());
            if (datagram.empty()) {
                continue;
            }
            const size_t before = frames.largest;
            frames.largest = 0;
            udp.HandleRead(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
            if (datagram.size() <= kMaxFramePayload && frames.largest != datagram.size() + kFrameHeaderSize) {
                fuzz::fail("datagram of %zu bytes passed on as a frame of %zu", datagram.size(),
                           frames.largest);
            }
            frames.largest = std::max(before, frames.largest);
        }
    }
    if (listener->largest > frames.largest || receiver->largest > frames.largest) {
        fuzz::fail("%zu bytes of SIP or %zu of RTP out of frames of %zu at most", listener->largest,
                   receiver->largest, frames.largest);
    }
    bridge.Retire();
    return 0;
}
