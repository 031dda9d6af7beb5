/*
 * Keeps one tunnel connection alive and moves SIP and media across it. Status reports from the
 * connection drive everything: a loss schedules a delayed retry, and a successful connect resets
 * the attempt count and the stream contexts. Incoming frames are split by tag towards the
 * listener, the media hub or the context table. Outgoing media goes straight to the connection,
 * while SIP waits in a queue that is flushed on each send and by a repeating timer. Connections
 * are not deleted on the spot but parked and freed from a zero-delay timer.
 */
#include "tunnel/Bridge.h"

#include <cstring>
#include <functional>

#include "tunnel/StdThread.h"
#include "tunnel/StrUtil.h"
#include "tunnel/TunnelException.h"

namespace tunnel {

// The first connection attempt is made here and counts against the limit. If it throws a
// TunnelException, construction still succeeds, with no connection yet.
Bridge::Bridge(ILogger* logger, IEventManager* eventManager, IDnsResolver* resolver, int32_t id,
               const BridgeConfig& config)
    : m_id(id), m_config(config), m_logger(logger), m_eventManager(eventManager), m_resolver(resolver) {
    m_logger->Log("Bridge %d Tunnel created for connection [%s]", m_id, m_config.connectionName.c_str());
    Reconnect();
    m_flushTimer = m_eventManager->addTimer(std::make_unique<CallbackTimer>([this] { FlushSipQueue(0); }),
                                            m_config.timing.sipFlushIntervalMs, true);
    m_logger->Log("Bridge %d Registered tunnel for connection [%s]", m_id, m_config.connectionName.c_str());
}

// The timer callbacks capture this, so all four timers are removed before the members they touch
// are torn down.
Bridge::~Bridge() {
    CancelTimers();
    m_eventManager->removeTimer(m_flushTimer);
    m_eventManager->removeTimer(m_disposeTimer);
    m_logger->Log("Bridge %d destroyed", m_id);
    m_sipQueue.clear();
    m_remotes.clear();
    m_connection.reset();
    m_retired.clear();
}

std::string Bridge::GetTunnelAddress() const {
    if (!m_connection)
        throw TunnelException("Connection not initialized");
    return m_connection->GetAddress();
}

// Clears the pointers too, because a non-null pointer is what marks a timer as pending. The flush
// and dispose timers keep running.
void Bridge::CancelTimers() {
    m_eventManager->removeTimer(m_resetTimer);
    m_eventManager->removeTimer(m_reconnectTimer);
    m_resetTimer = nullptr;
    m_reconnectTimer = nullptr;
}

// A limit of zero or less means unlimited attempts, so this is then false however high the count
// goes.
bool Bridge::MaxConnectionAttemptsReached() const {
    return m_config.maxConnectionAttempts > 0 && m_attempts >= m_config.maxConnectionAttempts;
}

// Parks the connection until the event manager runs the zero-delay timer, so code still executing
// inside that connection does not have it deleted underneath. Connections retired before the timer
// fires share it.
void Bridge::retire(std::unique_ptr<Connection> connection) {
    if (!connection)
        return;
    m_retired.push_back(std::move(connection));
    if (!m_disposeTimer) {
        m_disposeTimer = m_eventManager->addTimer(std::make_unique<CallbackTimer>([this] {
                                                      // Forgotten first: the one-shot timer is spent, and
                                                      // a connection retired from here on must be able to
                                                      // arm a new one.
                                                      m_disposeTimer = nullptr;
                                                      m_retired.clear();
                                                  }),
                                                  0, false);
    }
}

void Bridge::DestroyConnection() {
    retire(std::move(m_connection));
}

void Bridge::Retire() {
    // Set before the teardown so that a status it causes no longer reaches the listener. Nothing
    // here clears the flag again, and Resume() refuses to reconnect once it is set.
    m_retiredBridge = true;
    CancelTimers();
    DestroyConnection();
}

void Bridge::notifyListener(BridgeStatus status) {
    if (!m_retiredBridge && m_config.listener.isUsable())
        m_config.listener->OnBridgeStatus(this, status);
}

void Bridge::Reconnect() {
    if (m_config.maxConnectionAttempts <= 0 || m_attempts < m_config.maxConnectionAttempts) {
        // Counted before the attempt, so one that throws uses up a try as well. With a limit of 3,
        // calls at counts 0, 1 and 2 try to connect, and a call at 3 drops the connection instead.
        ++m_attempts;
        std::unique_ptr<Connection> fresh;
        try {
            fresh = std::make_unique<Connection>(m_logger, m_eventManager, m_resolver, this, m_config, m_id);
        } catch (const TunnelException&) {
            m_logger->Log("Tunnel bridge %d connection failed", m_id);
            ScheduleReconnection();
            return;
        }
        // The old connection is given up only once its replacement has been built.
        retire(std::move(m_connection));
        m_connection = std::move(fresh);
    } else {
        DestroyConnection();
    }
}

void Bridge::ScheduleReconnection() {
    // A pending reset means this loss is already being handled, so repeated reports neither
    // restart the delay nor notify the listener twice.
    if (m_resetTimer)
        return;
    CancelTimers();
    m_resetTimer = m_eventManager->addTimer(std::make_unique<CallbackTimer>([this] {
                                                m_resetTimer = nullptr;
                                                DestroyConnection();
                                            }),
                                            0, false);
    if (MaxConnectionAttemptsReached()) {
        m_logger->Log("Tunnel bridge %d maximum connection attempts reached, don't schedule reconnection",
                      m_id);
    } else {
        m_logger->Log("Tunnel bridge %d scheduling reconnection in %llums", m_id,
                      static_cast<unsigned long long>(m_config.timing.reconnectDelayMs));
        m_reconnectTimer = m_eventManager->addTimer(std::make_unique<CallbackTimer>([this] {
                                                        // Must precede Reconnect(): a failed attempt
                                                        // schedules the next timer in this same field, and
                                                        // clearing it afterwards would lose that one.
                                                        m_reconnectTimer = nullptr;
                                                        Reconnect();
                                                    }),
                                                    m_config.timing.reconnectDelayMs, false);
    }
    // With a limit, the listener hears of the loss only when the tries are used up: at a limit of
    // 3, failures one and two are silent and the third is reported. Without a limit, each
    // scheduled loss is reported.
    if (m_config.maxConnectionAttempts <= 0 || MaxConnectionAttemptsReached())
        notifyListener(Disconnected);
}

void Bridge::OnBridgeStatus(BridgeStatus status) {
    if (m_retiredBridge)
        return;
    m_lastStatus = status;
    if (status == Unreachable || status == Disconnected) {
        m_logger->Log("Tunnel bridge %d disconnected", m_id);
        ScheduleReconnection();
        return;
    }
    notifyListener(status);
    if (status == Connected) {
        m_logger->Log("Tunnel bridge %d connected", m_id);
        // Only consecutive failures count towards the limit.
        m_attempts = 0;
        // Media goes in addressed raw blocks until the server sends fresh contexts.
        for (auto& [address, context] : m_remotes)
            context.reset();
    }
}

void Bridge::Resume() {
    m_logger->Log("Resuming bridge %d", m_id);
    // A pending reset means the present connection is about to be dropped, so that case goes on to
    // reconnect at once with a fresh count.
    if (m_connection && !m_resetTimer) {
        m_logger->Log("Bridge %d already resumed, reconnect timer: %p", m_id, m_reconnectTimer);
        return;
    }
    if (m_retiredBridge)
        return;
    CancelTimers();
    m_attempts = 0;
    Reconnect();
}

// Queued SIP messages and registered media addresses survive a pause, though the flush timer goes
// on expiring old messages.
void Bridge::Pause() {
    m_logger->Log("Pausing bridge %d", m_id);
    DestroyConnection();
    CancelTimers();
    m_attempts = 0;
}

void Bridge::OnPacketArrived(IMemBuffer& frame) {
    const size_t size = frame.getSize();
    if (size <= 7) {
        m_logger->Log("Bridge %d Packet too small", m_id);
        return;
    }
    const uint8_t* p = frame.getArray();
    // The first two bytes hold the frame's length without its 4-byte head, so a 20-byte frame must
    // say 16. The tag follows at offset 4 and the payload at 8, here 12 bytes. Frames with another
    // tag are dropped silently.
    if (ReadLe16(p) != size - 4) {
        m_logger->Log("Bridge %d Invalid packet size", m_id);
        return;
    }
    uint32_t tag = ReadLe32(p + 4);
    if (tag == kTagStreamContext) {
        ProcessMscPacket(frame);
    } else if (tag == kTagRtp) {
        m_hub.OnRtpPacketArrived(this, frame);
    } else if (tag == kTagSip) {
        ProcessSipPacket(reinterpret_cast<const char*>(p + 8), size - 8);
    }
}

void Bridge::ProcessMscPacket(const IMemBuffer& frame) {
    if (frame.getSize() <= 37)
        return;
    MSCBlock context = MSCBlock::fromBytes(frame.getArray() + 8);
    ClippedAddress address = ClippedFromBytes(context.clipped);
    auto it = m_remotes.find(ClippedKey(address));
    bool exists = it != m_remotes.end();
    m_logger->Log("Bridge %d ProcessMscPacket, streamID = %d, addr=%lld transport exists: %d", m_id,
                  context.streamId, static_cast<long long>(address), exists);
    // Contexts are accepted only for addresses registered beforehand.
    if (!exists)
        return;
    // Replaces the previous block, so a pointer obtained from streamContext() does not outlive the
    // next context for that address.
    it->second = std::make_unique<MSCBlock>(context);
    m_logger->Log("Bridge %d new MSCBlock created: %p, streamId = %d", m_id,
                  static_cast<void*>(it->second.get()), context.streamId);
}

// Null means either an unregistered address or one still waiting for its context.
const MSCBlock* Bridge::streamContext(ClippedAddress address) const {
    auto it = m_remotes.find(ClippedKey(address));
    return it == m_remotes.end() ? nullptr : it->second.get();
}

// Strips the topmost Via when it contains "tunneltid" and another Via follows. The cut runs from
// the first "Via:" up to the second, so "Via: a;tunneltid=1" before "Via: b" leaves just "Via: b".
// A lone Via stays.
void Bridge::ProcessSipPacket(const char* data, size_t length) {
    if (m_retiredBridge || !m_config.listener.isUsable())
        return;
    std::string message(data, length);
    const char* text = message.c_str();
    const char* first = strutil::strnstr2(text, "Via:", message.size());
    if (first) {
        // Skips the four characters of "Via:" so the second search cannot find the first match
        // again.
        size_t from = size_t(first - text) + 4;
        const char* second = strutil::strnstr2(text + from, "Via:", message.size() - from);
        if (second) {
            size_t begin = size_t(first - text);
            size_t end = size_t(second - text);
            if (message.substr(begin, end - begin).find("tunneltid") != std::string::npos) {
                message.erase(begin, end - begin);
            }
        }
    }
    m_config.listener->OnSipPacketArrived(this, message.data(), message.size());
}

bool Bridge::SendRtpPacket(ClippedAddress clippedAddress, const IMemBuffer& packet) {
    if (!m_connection) {
        m_logger->Log("Bridge %d Cannot send packet, tunnel not connected", m_id);
        return false;
    }
    auto it = m_remotes.find(ClippedKey(clippedAddress));
    if (it == m_remotes.end())
        return false;
    // The context may still be null here; the address is passed along for that case.
    m_connection->injectRTPData(clippedAddress, it->second.get(), packet);
    return true;
}

void Bridge::RegisterRemoteMediaTransport(ClippedAddress address) {
    // Creates the entry without a context; registering an address again discards the context it
    // had.
    m_remotes[ClippedKey(address)].reset();
}

void Bridge::UnregisterRemoteMediaTransport(ClippedAddress address) {
    m_remotes.erase(ClippedKey(address));
}

bool Bridge::SendSipPacket(const SipPacket& packet) {
    m_sipQueue.push_back(packet);
    // Keeping 1 spares the message just queued from the age check. False means there is no
    // connected tunnel, and the message waits for a later flush.
    return FlushSipQueue(1);
}

// Trims by count, then by age, oldest first, before looking at the connection, so the queue stays
// bounded while the tunnel is down. With keep 1 and three expired messages, two are dropped and
// the newest is still sent.
bool Bridge::FlushSipQueue(size_t keep) {
    while (m_sipQueue.size() > kMaxQueuedSipMessages)
        m_sipQueue.pop_front();
    const uint64_t now = stdGetTickCount();
    while (m_sipQueue.size() > keep && now - m_sipQueue.front().createdMs() > m_config.timing.sipMaxAgeMs) {
        m_sipQueue.pop_front();
    }
    if (m_sipQueue.empty())
        return true;
    if (!m_connection) {
        m_logger->Log("Bridge %d Cannot send SIP packet, tunnel not connected, queue size %d", m_id,
                      static_cast<int>(m_sipQueue.size()));
        return false;
    }
    if (m_lastStatus != Connected) {
        m_logger->Log(
            "Bridge %d Cannot send SIP packet, tunnel not connected yet, current status %d, queue size %d",
            m_id, static_cast<int>(m_lastStatus), static_cast<int>(m_sipQueue.size()));
        return false;
    }
    while (!m_sipQueue.empty()) {
        const SipPacket& packet = m_sipQueue.front();
        MemBuffer payload;
        const uint8_t* data = packet.getData();
        const size_t size = packet.getSize();
        const uint8_t* lineEnd = nullptr;
        // Responses get an extra Via line right after their status line; requests go out
        // unchanged. For "SIP/2.0 200 OK" the CR is at index 14, so the insertion point is 16.
        // Without a CRLF the response is sent as it is.
        if (!packet.isRequest()) {
            for (size_t i = 0; i + 1 < size; ++i) {
                if (data[i] == '\r' && data[i + 1] == '\n') {
                    lineEnd = data + i + 2;
                    break;
                }
            }
        }
        if (lineEnd) {
            std::string via = strutil::format("Via: SIP/2.0/UDP %s:%u;rport;branch=qortnl-iPhoneTID-%d\r\n",
                                              m_connection->GetAddress().c_str(),
                                              static_cast<unsigned>(m_config.serverPort), m_id);
            payload.append(data, size_t(lineEnd - data));
            payload.append(via.data(), via.size());
            payload.append(lineEnd, size - size_t(lineEnd - data));
        } else {
            payload.append(data, size);
        }
        bool sent = m_connection->Send(payload);
        // Removed only after a successful send: packet refers to the queue's front until then, and
        // a failed message keeps its place for the next flush.
        if (sent)
            m_sipQueue.pop_front();
        m_logger->Log("Bridge %d Tunnel sent SIP packet, result: %d, queue size: %d", m_id, sent,
                      static_cast<int>(m_sipQueue.size()));
        if (!sent)
            break;
    }
    return true;
}

}  // namespace tunnel
