// The application's form of one engine line configuration: the account profile fills it
// (SIPAccountProfile::createVCEAccountCfg) and fillLine turns it into the engine's LineCfg.
// Lives only while a line is configured; main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "engine/LineCfg.h"

class VCEAccountCfg {
public:
    VCEAccountCfg() = default;
    VCEAccountCfg(const VCEAccountCfg&) = default;
    virtual ~VCEAccountCfg() = default;
    // Copies every field but the two codec lists.
    VCEAccountCfg& operator=(const VCEAccountCfg& other);

    void fillLine(LineCfg& line) const;

    QString m_displayName;
    QString m_user;
    QString m_authId;
    QString m_password;
    QString m_spare;  // nothing writes it; the engine's rinstance prefix
    QString m_sipDomain;
    QString m_userAgent;
    QString m_proxy;
    QString m_spare2;  // the engine's STUN server; the account writes ""
    QString m_tunnelServer;
    uint16_t m_tunnelPort = 5090;
    QString m_tunnelPassword;
    bool m_bInOffice = true;
    bool m_bNAT = true;
    int m_int = 1;
    int m_registrationTime = 120;
    int m_keepAlive = 2;
    bool m_flag = false;
    bool m_bMakeCallHeader = true;
    int m_dtmfType = kDtmfTypeRfc2833;
    int m_sipTransport = kSipTransportUdp;
    int m_rtpMode = kRtpModeNormal;
    QStringList m_audioCodecs;
    QStringList m_videoCodecs;
    int m_connMode = 0;  // 1 in office, 2 out of office, 0 undefined; kept by VCELine, not the engine
};
