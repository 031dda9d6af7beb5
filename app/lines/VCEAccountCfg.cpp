/*
 * Copies an account configuration and flattens it into the engine's line structure. Assignment
 * replaces the account, tunnel and media settings but leaves the target's codec lists alone,
 * whereas the defaulted copy constructor takes the lists as well. fillLine then turns the Qt
 * strings into UTF-8 standard strings and rebuilds the codec lists in their order.
 */
#include "app/lines/VCEAccountCfg.h"

// A new member has to be added here by hand; the defaulted copy constructor picks it up by itself.
VCEAccountCfg& VCEAccountCfg::operator=(const VCEAccountCfg& other) {
    if (this == &other)
        return *this;
    // The target's own lists survive: assigning a configuration with codecs {A, B} to one holding
    // {C} leaves {C}.
    const QStringList audio = m_audioCodecs;
    const QStringList video = m_videoCodecs;
    m_displayName = other.m_displayName;
    m_user = other.m_user;
    m_authId = other.m_authId;
    m_password = other.m_password;
    m_spare = other.m_spare;
    m_sipDomain = other.m_sipDomain;
    m_userAgent = other.m_userAgent;
    m_proxy = other.m_proxy;
    m_spare2 = other.m_spare2;
    m_tunnelServer = other.m_tunnelServer;
    m_tunnelPort = other.m_tunnelPort;
    m_tunnelPassword = other.m_tunnelPassword;
    m_bInOffice = other.m_bInOffice;
    m_bNAT = other.m_bNAT;
    m_int = other.m_int;
    m_registrationTime = other.m_registrationTime;
    m_keepAlive = other.m_keepAlive;
    m_flag = other.m_flag;
    m_bMakeCallHeader = other.m_bMakeCallHeader;
    m_dtmfType = other.m_dtmfType;
    m_sipTransport = other.m_sipTransport;
    m_rtpMode = other.m_rtpMode;
    m_connMode = other.m_connMode;
    m_audioCodecs = audio;
    m_videoCodecs = video;
    return *this;
}

void VCEAccountCfg::fillLine(LineCfg& line) const {
    line.displayName = m_displayName.toStdString();
    line.user = m_user.toStdString();
    line.authId = m_authId.toStdString();
    line.password = m_password.toStdString();
    line.rinstancePrefix = m_spare.toStdString();
    line.sipDomain = m_sipDomain.toStdString();
    line.userAgent = m_userAgent.toStdString();
    line.proxy = m_proxy.toStdString();
    line.stunServer = m_spare2.toStdString();
    line.tunnelServer = m_tunnelServer.toStdString();
    line.tunnelPort = m_tunnelPort;
    line.tunnelPassword = m_tunnelPassword.toStdString();
    line.inOffice = m_bInOffice;
    line.natEnabled = m_bNAT;
    line.reserved2 = m_int;
    line.registrationTime = m_registrationTime;
    line.keepAliveInterval = m_keepAlive;
    line.reservedFlag1 = m_flag;
    line.makeCallHeader = m_bMakeCallHeader;
    line.dtmfType = m_dtmfType;
    line.sipTransport = m_sipTransport;
    line.rtpMode = m_rtpMode;
    // push_back appends, so without the clearing a LineCfg filled twice from two codecs would list
    // four.
    line.audioCodecs.clear();
    line.videoCodecs.clear();
    for (const QString& c : m_audioCodecs)
        line.audioCodecs.push_back(c.toStdString());
    for (const QString& c : m_videoCodecs)
        line.videoCodecs.push_back(c.toStdString());
}
