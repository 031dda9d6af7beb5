// For the lines tests through the real engine against SIPp as the PBX: the engine started through the facade
// and user 201's account at the PBX.
#pragma once

#include <QString>
#include <cstdint>

#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCEBizInterface.h"
#include "stack/tests/SippPeer.h"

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

}  // namespace linestest
