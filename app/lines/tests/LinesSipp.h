// For the lines tests through the real engine against SIPp as the PBX: the engine started through the facade
// and user 201's account at the PBX.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QString>
#include <cstdint>
#include <regex>
#include <string>

#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCEBizInterface.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"

namespace linestest {

// Starts the engine through `biz` on a free SIP port of 127.0.0.1 (kept in `port` when given), writing its
// SIP log to `sipLog`.
inline bool startEngine(VCEBizInterface& biz, const QString& sipLog, int* port = nullptr) {
    const int sipPort = qp::stack::test::freePort();
    if (port) {
        *port = sipPort;
    }
    biz.setSipPort(sipPort);
    biz.setGlobalUserAgent(QStringLiteral("QorPhone test"));
    return biz.SipInitialize(sipLog, nullptr);
}

// User 201 (password "pw-201") at the PBX on 127.0.0.1:`port`, without keep-alives.
inline VCEAccountCfg pbxAccount(uint16_t port) {
    VCEAccountCfg cfg;
    cfg.m_user = cfg.m_authId = QStringLiteral("201");
    cfg.m_password = QStringLiteral("pw-201");
    cfg.m_sipDomain = QStringLiteral("127.0.0.1:%1").arg(port);
    cfg.m_keepAlive = 0;
    cfg.m_connMode = 1;
    return cfg;
}

// The cue to SIPp's scenarios that wait for it (an OPTIONS in the peer's call), sent to the peer on
// 127.0.0.1; false when the peer's log shows no call within a step's bound or the datagram did not go.
// SIPp logs a message it sent after sending it, so our side may see the call before the log does.
inline bool sendCue(const qp::stack::test::SippPeer& peer) {
    static const std::regex callId("Call-ID: *([^\\r\\n]+)");
    std::string messages;
    std::smatch m;
    if (!qp::test::pollUntil([&] {
            messages = peer.messages();
            return std::regex_search(messages, m, callId);
        })) {
        return false;
    }
    const std::string options = "OPTIONS sip:peer@127.0.0.1:" + std::to_string(peer.port()) +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-cue\r\n"
                                "From: <sip:test@127.0.0.1>;tag=cue\r\n"
                                "To: <sip:peer@127.0.0.1>\r\n"
                                "Call-ID: " +
                                m[1].str() +
                                "\r\n"
                                "CSeq: 1 OPTIONS\r\n"
                                "Max-Forwards: 70\r\n"
                                "Content-Length: 0\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(peer.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent =
        ::sendto(fd, options.data(), options.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
    return sent == static_cast<ssize_t>(options.size());
}

}  // namespace linestest
