/*
 * Connects the public library calls to the bridges, which are touched only under the work lock.
 * Control calls become tasks that look the bridge up by id when they run, either inline or on the
 * dedicated event thread. RTP takes a shorter way, sent at once on the caller's thread when
 * possible and otherwise through a media queue of its own. A second lock guards just the id and
 * port counters, so those calls can answer before their task has run.
 */
#include "tunnel/TunnelLibraryImpl.h"

#include <arpa/inet.h>

#include "tunnel/DnsResolverImpl.h"
#include "tunnel/EventManagerImpl.h"
#include "tunnel/LockingHost.h"
#include "tunnel/TunnelException.h"

namespace tunnel {

MTObjects::THolder<ITunnelLibrary> ITunnelLibrary::Create(Config config) {
    return MTObjects::THolder<ITunnelLibrary>(new TunnelLibraryImpl(std::move(config)));
}

namespace {
using Locker = MTObjects::SynchLocker<MTObjects::CriticalSection>;
}

TunnelLibraryImpl::TunnelLibraryImpl(Config config) : m_logger(std::move(config.logger)) {
    // Checked first, as the rest of the constructor and the other methods use the logger without
    // asking.
    if (!m_logger)
        throw TunnelException("Tunnel library needs a logger");
    std::unique_ptr<IEventManager> host = std::move(config.eventManager);
    if (!host)
        host = CreateEventManager();
    // Everything of the library sees the host's loop and resolver through the work lock.
    m_eventManager = std::make_unique<LockingEventManager>(std::move(host), m_workLock);
    std::unique_ptr<IDnsResolver> resolver = std::move(config.dnsResolver);
    if (!resolver)
        resolver = CreateDnsResolver(m_logger.get(), m_eventManager.get());
    m_resolver = std::make_unique<LockingDnsResolver>(std::move(resolver), m_workLock);
    m_logger->Log("Creating tunnel service");
    // A real queue even without a dedicated thread, because media threads may hand packets over in
    // both modes.
    m_mediaQueue = std::make_unique<QueueTaskScheduler>(m_eventManager.get(), m_logger.get());
    if (config.dedicatedThread) {
        m_scheduler = std::make_unique<QueueTaskScheduler>(m_eventManager.get(), m_logger.get());
        m_thread = std::make_unique<EventManagerDedicatedThread>(m_logger.get(), m_eventManager.get());
        // Started last, when the event manager and schedulers it works with exist.
        m_thread->run();
    } else {
        m_scheduler = std::make_unique<InlineTaskScheduler>();
    }
}

TunnelLibraryImpl::~TunnelLibraryImpl() {
    m_logger->Log("Stopping tunnel service, waiting indefinitely");
    if (m_thread) {
        // The flag is set before the empty task is queued. The task's wake-up event makes the
        // event loop return and see the flag; the other way round, the thread could wake, find it
        // clear and wait again.
        m_thread->shutdown();
        m_scheduler->Run(Task());
        m_thread->join();
    }
    {
        // Bridges go while the event manager, resolver and logger they were given still exist. The
        // timer is cancelled under the same lock because its callback uses this object.
        Locker lock(m_workLock);
        m_bridges.clear();
        m_retired.clear();
        m_eventManager->removeTimer(m_disposeTimer);
    }
    m_logger->Log("Tunnel service destroyed");
    // Users are freed before what they use: each queue removes its socket handler from the event
    // manager when destroyed, and the logger goes last.
    m_thread.reset();
    m_mediaQueue.reset();
    m_scheduler.reset();
    m_resolver.reset();
    m_eventManager.reset();
    m_logger.reset();
}

void TunnelLibraryImpl::Run(const Task& task) {
    if (m_thread) {
        m_scheduler->Run(task);  // the event thread runs it under the lock
        return;
    }
    // Without a dedicated thread the task runs right here, so the lock is held until it has
    // finished.
    Locker lock(m_workLock);
    m_scheduler->Run(task);
}

void TunnelLibraryImpl::Barrier() {
    m_scheduler->Barrier();
}

Bridge* TunnelLibraryImpl::findBridge(int32_t bridgeId) const {
    auto it = m_bridges.find(bridgeId);
    return it == m_bridges.end() ? nullptr : it->second.get();
}

// The lookup happens inside the task, not in the caller, so a bridge removed in the meantime is
// simply not found and the action is dropped without an error.
void TunnelLibraryImpl::withBridge(int32_t bridgeId, std::function<void(Bridge&)> action) {
    Run([this, bridgeId, action = std::move(action)] {
        if (Bridge* bridge = findBridge(bridgeId))
            action(*bridge);
    });
}

void TunnelLibraryImpl::setNextLocalPort(uint16_t port) {
    MTObjects::SynchLocker<MTObjects::CriticalSection> lock(m_lock);
    m_nextLocalPort = port;
}

int32_t TunnelLibraryImpl::AddBridge(const BridgeConfig& config) {
    if (::inet_addr(config.serverHost.c_str()) == 0) {
        m_logger->Log("Bridge::Initializing rejected for connection [%s], zero addr",
                      config.connectionName.c_str());
        return -1;
    }
    int32_t id;
    {
        MTObjects::SynchLocker<MTObjects::CriticalSection> lock(m_lock);
        id = ++m_lastBridgeId;
    }
    // With a dedicated thread the bridge may not exist yet when the id is returned. Later control
    // calls still find it, as they queue behind this task in the same scheduler. The configuration
    // is captured by value because the caller's object may be gone by then.
    Run([this, id, config] {
        auto bridge =
            std::make_unique<Bridge>(m_logger.get(), m_eventManager.get(), m_resolver.get(), id, config);
        if (m_bridges.emplace(id, std::move(bridge)).second)
            m_logger->Log("AddBridge: bridge added with ID %d", id);
    });
    m_logger->Log("AddBridge: returning bridge ID %d", id);
    return id;
}

bool TunnelLibraryImpl::RemoveBridge(int32_t bridgeId) {
    Run([this, bridgeId] {
        auto it = m_bridges.find(bridgeId);
        if (it == m_bridges.end())
            return;
        // Taken out of the map before it is retired, so later lookups by this id no longer find
        // it.
        std::unique_ptr<Bridge> bridge = std::move(it->second);
        m_bridges.erase(it);
        // The call may come from inside one of this bridge's own callbacks: free it on the next pass.
        bridge->Retire();
        m_retired.push_back(std::move(bridge));
        // One pending timer serves all bridges retired before it fires. Its callback clears the
        // pointer first, so the next removal sets up a new one.
        if (!m_disposeTimer) {
            m_disposeTimer = m_eventManager->addTimer(std::make_unique<CallbackTimer>([this] {
                                                          m_disposeTimer = nullptr;
                                                          m_retired.clear();
                                                      }),
                                                      0, false);
        }
        m_logger->Log("RemoveBridge: bridge removed with ID %d", bridgeId);
    });
    m_logger->Log("RemoveBridge: ID %d", bridgeId);
    // Answers true for an unknown id as well, since the lookup may run later.
    return true;
}

void TunnelLibraryImpl::ResumeBridge(int32_t bridgeId) {
    withBridge(bridgeId, [](Bridge& bridge) { bridge.Resume(); });
}

void TunnelLibraryImpl::PauseBridge(int32_t bridgeId) {
    withBridge(bridgeId, [](Bridge& bridge) { bridge.Pause(); });
}

uint16_t TunnelLibraryImpl::RegisterLocalMediaTransport(int32_t bridgeId, const TransportConfig& config) {
    uint16_t port;
    {
        MTObjects::SynchLocker<MTObjects::CriticalSection> lock(m_lock);
        port = m_nextLocalPort;
        // Wraps to the first port once the range is used up; whether a port is still registered is
        // not checked.
        if (port >= kLastLocalPort)
            port = kFirstLocalPort;
        // RTP gets an even port and everything else an odd one: from 5001, an RTP transport takes
        // 5002 and the counter moves to 5003.
        if (uint16_t(config.rtp ? 1 : 0) == (port & 1))
            ++port;
        m_nextLocalPort = uint16_t(port + 1);
    }
    MTObjects::THolder<IMediaReceiver> receiver = config.receiver;
    withBridge(bridgeId, [port, receiver](Bridge& bridge) {
        bridge.mediaHub().RegisterLocalTransport(port, receiver);
    });
    return port;
}

void TunnelLibraryImpl::UnregisterLocalMediaTransport(int32_t bridgeId, uint16_t localPort) {
    withBridge(bridgeId,
               [localPort](Bridge& bridge) { bridge.mediaHub().UnregisterLocalTransport(localPort); });
}

void TunnelLibraryImpl::RegisterRemoteMediaTransport(int32_t bridgeId, const sockaddr_storage& address) {
    // Converted on the caller's thread, so the task does not depend on the caller's address
    // object.
    ClippedAddress clipped = ClipAddress(address);
    withBridge(bridgeId, [clipped](Bridge& bridge) { bridge.RegisterRemoteMediaTransport(clipped); });
}

void TunnelLibraryImpl::UnregisterRemoteMediaTransport(int32_t bridgeId, const sockaddr_storage& address) {
    ClippedAddress clipped = ClipAddress(address);
    withBridge(bridgeId, [clipped](Bridge& bridge) { bridge.UnregisterRemoteMediaTransport(clipped); });
}

void TunnelLibraryImpl::OnNetworkStateChanged(NetworkState) {}

bool TunnelLibraryImpl::SendSipPacket(int32_t bridgeId, const char* message, size_t size, bool isRequest,
                                      int32_t responseCode) {
    m_logger->Log("Sending packet to bridge %d, size: %d, isRequest: %d, code: %d", bridgeId,
                  static_cast<int>(size), isRequest, responseCode);
    // A 100 response is reported as sent but goes no further than this.
    if (!isRequest && responseCode == 100)
        return true;
    // A message is never cut: one that does not fit the server's frame (with the Via a response gets) is
    // refused.
    const size_t room = kMaxSipMessage - (isRequest ? 0 : kResponseViaRoom);
    if (size > room) {
        m_logger->Log("Bridge %d SIP message of %d bytes refused, a frame carries at most %d", bridgeId,
                      static_cast<int>(size), static_cast<int>(room));
        return false;
    }
    auto packet = std::make_shared<SipPacket>(message, size, isRequest, responseCode, stdGetTickCount());
    // The shared pointer keeps the packet alive until the task has run, and copies of the task
    // share it.
    withBridge(bridgeId, [packet](Bridge& bridge) { bridge.SendSipPacket(*packet); });
    return true;
}

void TunnelLibraryImpl::SendRtpPacket(int32_t bridgeId, const sockaddr_storage& remote, const uint8_t* packet,
                                      size_t size) {
    ClippedAddress clipped = ClipAddress(remote);
    // On the event thread the packet is sent directly, without looking at the media queue.
    if (m_eventManager->isEventThread()) {
        // Already where the bridges live: no second hop.
        Locker lock(m_workLock);
        if (Bridge* bridge = findBridge(bridgeId)) {
            const MemBuffer copy(packet, size, false);
            bridge->SendRtpPacket(clipped, copy);
        }
        return;
    }
    // The counters tell the two ways apart; packets sent from the event thread are in neither.
    if (sendRtpAtOnce(bridgeId, clipped, packet, size)) {
        ++m_rtpAtOnce;
        return;
    }
    ++m_rtpQueued;
    // The task may outlive this call, so it holds its own buffer object instead of the caller's
    // pointer.
    auto copy = std::make_shared<MemBuffer>(packet, size, false);
    m_mediaQueue->Run([this, bridgeId, clipped, copy] {
        if (Bridge* bridge = findBridge(bridgeId))
            bridge->SendRtpPacket(clipped, *copy);
    });
}

bool TunnelLibraryImpl::sendRtpAtOnce(int32_t bridgeId, ClippedAddress clipped, const uint8_t* packet,
                                      size_t size) {
    // Never wait here: a media thread must not stall behind the event thread, which holds the lock while
    // it calls out of the library (into code that may take the media thread's own locks). A busy lock
    // sends the packet the way of anything that needs the event loop (TCP framing, resumed on
    // writability): queued for the event thread, behind what waits there already, so a stream's packets
    // never overtake each other.
    if (!m_workLock.TryLock())
        return false;
    bool sent = false;
    // Anything still queued must go first, or this packet would overtake it.
    if (m_mediaQueue->empty()) {
        Bridge* bridge = findBridge(bridgeId);
        // A missing bridge also answers false; the packet is then queued and dropped there if the
        // bridge still does not exist.
        if (bridge && bridge->SendsRtpAsDatagrams()) {
            const MemBuffer copy(packet, size, false);
            bridge->SendRtpPacket(clipped, copy);
            sent = true;
        }
    }
    // Released by hand because TryLock was used without a guard: a return added above must unlock
    // too.
    m_workLock.Unlock();
    return sent;
}

ITunnelLibrary::RtpSendCounts TunnelLibraryImpl::GetRtpSendCounts() const {
    // The two loads are separate, so under traffic the pair need not belong to one instant.
    return RtpSendCounts{m_rtpAtOnce.load(), m_rtpQueued.load()};
}

void TunnelLibraryImpl::LoopbackSipPacket(int32_t bridgeId, const char* message, size_t size, bool, int32_t) {
    // Copied with its explicit size, so zero bytes survive and the caller may free the message at
    // once.
    auto copy = std::make_shared<std::string>(message, size);
    // Handed to the bridge's own SIP processing instead of its send path.
    withBridge(bridgeId, [copy](Bridge& bridge) { bridge.ProcessSipPacket(copy->data(), copy->size()); });
}

}  // namespace tunnel
