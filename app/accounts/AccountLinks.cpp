// API server links, the network memory, the start gate and the API's refusals of an account.
#include "app/accounts/SIPAccountProfile.h"

#include "app/core/CoreLog.h"
#include "app/kelvo/QKSession.h"
#include "engine/NotifyHandlers.h"

#include <QHostAddress>
#include <QUrl>

QKConnLink::QKConnLink(const QString& url) : m_urlFull(url), m_url(url) {
    qsizetype slash = -1;
    for (int n = 0; n < 3; ++n) {
        slash = url.indexOf(u'/', slash + 1);
        if (slash < 0)
            break;
    }
    if (slash >= 0)
        m_url = url.left(slash);
}

void SIPAccountProfile::buildQKConnections() {
    m_links.clear();
    auto add = [&](const QString& source, const QString& url, int mode, bool inOffice) {
        if (source.isEmpty())
            return;
        QKConnLink link(url);
        link.m_nConnMode = mode;
        link.m_bInOffice = inOffice;
        m_links.push_back(link);
    };
    add(m_qkinternalhttps, m_qkinternalhttps, 1, true);
    add(m_pbxlocalip, QStringLiteral("https://") + m_pbxlocalip, 3, true);
    add(m_qkinternalhttp, m_qkinternalhttp, 2, true);
    add(m_pbxlocalip, QStringLiteral("http://") + m_pbxlocalip, 4, true);
    add(m_qkpublichttps, m_qkpublichttps, 5, false);
    add(m_pbxpublicip, QStringLiteral("https://") + m_pbxpublicip, 7, false);
    add(m_qkpublichttp, m_qkpublichttp, 6, false);
    add(m_pbxpublicip, QStringLiteral("http://") + m_pbxpublicip, 8, false);
    m_currentLink = m_links.empty() ? -2 : -1;
}

static QString networkKey(const NetworkState& net) {
    return net.bssid.isEmpty() ? net.address : net.bssid;
}

bool SIPAccountProfile::setCurrentConnection(int mode, const NetworkState& net, bool apiFirst) {
    if (m_currentLink == -2 || m_links.empty())
        return false;
    const int count = int(m_links.size());
    if (net.kind == 0) {
        // Loopback alone: only a PBX on this machine can be reached.
        for (int i = 0; i < count; ++i) {
            const QString host = QUrl(m_links[i].m_url).host();
            if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback()) {
                m_currentLink = i;
                return true;
            }
        }
        return false;
    }
    if (mode != 0) {
        m_currentLink = mode < count ? mode : 0;
        return true;
    }
    if (m_currentLink == -1) {
        const QString key = networkKey(net);
        if (!key.isEmpty() && m_networks.contains(key)) {
            const QVariantMap record = m_networks.value(key).toMap();
            const bool inOffice = record.value(QStringLiteral("inOffice")).toBool();
            const int how = record.value(QStringLiteral("how")).toInt();
            for (int i = 0; i < count; ++i) {
                if (apiFirst ? m_links[i].m_nConnMode == how : m_links[i].m_bInOffice == inOffice) {
                    m_currentLink = i;
                    corelog::write(
                        QStringLiteral("ACC: starting with [%1] on [%2]").arg(m_links[i].m_url, net.address));
                    return true;
                }
            }
        }
    }
    if (!net.address.isEmpty()) {
        for (int i = 0; i < count; ++i) {
            if (!m_links[i].m_interface.isEmpty() && m_links[i].m_interface == net.address) {
                m_currentLink = i;
                corelog::write(QStringLiteral("KLV: reusing [%1] on [%2]")
                                   .arg(m_links[i].m_url, m_links[i].m_interface));
                return true;
            }
        }
    }
    m_currentLink = (m_currentLink + 1) % count;
    return true;
}

bool SIPAccountProfile::isInOffice() const {
    if (m_currentLink < 0 || m_currentLink >= int(m_links.size()))
        return true;
    return m_links[m_currentLink].m_bInOffice;
}

void SIPAccountProfile::saveSuccessfulNetwork(const NetworkState& net) {
    if (m_currentLink < 0 || m_currentLink >= int(m_links.size()) || net.address.isEmpty())
        return;
    QKConnLink& link = m_links[m_currentLink];
    link.m_interface = net.address;
    if (net.kind != 0) {
        const QString key = networkKey(net);
        QVariantMap record;
        record.insert(QStringLiteral("type"), qlonglong(net.kind));
        record.insert(QStringLiteral("how"), qlonglong(link.m_nConnMode));
        record.insert(QStringLiteral("inOffice"), isInOffice());
        record.insert(QStringLiteral("name"), net.ssid.isEmpty() ? net.address : net.ssid);
        m_networks.insert(key, record);
        saveNetworks();
        corelog::write(
            QStringLiteral("ACC: account connected on ssid:%1 with type: %2").arg(key).arg(net.kind));
    }
    corelog::write(QStringLiteral("ACC: network connected in office:%1 [%2] on [%3]")
                       .arg(int(isInOffice()))
                       .arg(QUrl(link.m_urlFull).host(), link.m_interface));
}

bool SIPAccountProfile::onAccountNeedProvision(const QString& url) {
    if (url.trimmed().isEmpty())
        return false;
    m_pbxRequestedUrl = url.trimmed();
    return true;
}

bool SIPAccountProfile::canReprovision(bool force) const {
    return (force || m_prvenabled) && (!m_prvurl.trimmed().isEmpty() || !m_prvurlextern.trimmed().isEmpty());
}

bool SIPAccountProfile::activateReprovision() {
    const bool can = canReprovision(false);
    if (can)
        m_reprovisionPending = true;
    return can;
}

bool SIPAccountProfile::isAcceptableRequestedUrl(const QString& url) const {
    // The same rule as a provisioning request that arrives over SIP: https on one of our own hosts.
    for (const QString& own : {m_prvurl, m_prvurlextern}) {
        const QString host = QUrl(own.trimmed()).host();
        if (!host.isEmpty() &&
            _qor::pjvce::odnotify::reprovision::IsAllowedUrl(url.toStdString(), host.toStdString()))
            return true;
    }
    return false;
}

SIPAccountProfile::Gate SIPAccountProfile::abbaStartSipEngine(int mode, const NetworkState& net,
                                                              QString* downloadUrl) {
    return startGate(mode, net, downloadUrl, false);
}

int SIPAccountProfile::qkCreateSesssion2(QKSession& session, int mode, const NetworkState& net,
                                         QString* downloadUrl) {
    switch (startGate(mode, net, downloadUrl, true)) {
        case Gate::Refuse:
            return 0;
        case Gate::Download:
            return -1;
        case Gate::Start:
            break;
    }
    return createApiSession(session, mode) ? 1 : 0;
}

bool SIPAccountProfile::createApiSession(QKSession& session, int mode) {
    if (m_currentLink < 0 || m_currentLink >= int(m_links.size()))
        return false;
    corelog::write(QStringLiteral("KLV: session creating %1 of %2").arg(m_currentLink).arg(m_links.size()));
    const QKConnLink& link = m_links[m_currentLink];
    return session.createSession(nullptr, link.m_url, link.m_urlFull, m_user, m_password, m_key, false, mode);
}

SIPAccountProfile::Gate SIPAccountProfile::startGate(int mode, const NetworkState& net, QString* downloadUrl,
                                                     bool apiFirst) {
    if (m_apiRefused || !m_enabled || m_user.isEmpty() || m_password.isEmpty() || m_key.isEmpty() ||
        !setCurrentConnection(mode, net, apiFirst))
        return Gate::Refuse;
    if (!m_reprovisionPending && m_pbxRequestedUrl.isEmpty())
        return Gate::Start;
    m_reprovisionPending = false;
    QString link = isInOffice() ? m_prvurl : m_prvurlextern;
    if (!m_pbxRequestedUrl.isEmpty()) {
        // Ignoring the requested URL costs the SIP start its regular link too; the API start keeps it.
        const QString host = QUrl(m_pbxRequestedUrl).host();
        if (!isInOffice()) {
            corelog::write(QStringLiteral("VCE: VCEReprovision from [%1] ignored, not in office").arg(host));
            if (!apiFirst)
                link.clear();
        } else if (!isAcceptableRequestedUrl(m_pbxRequestedUrl)) {
            // Anyone reaching the SIP port can ask: only https on our own provisioning host is followed.
            corelog::write(
                QStringLiteral("VCE: VCEReprovision from [%1] ignored, not the account's provisioning "
                               "host over https")
                    .arg(host));
            if (!apiFirst)
                link.clear();
        } else {
            corelog::write(QStringLiteral("VCE: VCEReprovision from [%1]").arg(host));
            link = m_pbxRequestedUrl;
        }
        m_pbxRequestedUrl.clear();
    }
    if (link.trimmed().isEmpty())
        return Gate::Start;
    *downloadUrl = link.trimmed();
    corelog::write(QStringLiteral("RPV: provisioning from [%1]").arg(QUrl(*downloadUrl).host()));
    return Gate::Download;
}

void SIPAccountProfile::onQKAccountBlacklisted() {
    corelog::write(QStringLiteral("KLV: session disconnected by peer"));
    m_apiRefused = true;
}
void SIPAccountProfile::onQKAccountInvalidPass() {
    corelog::write(QStringLiteral("KLV: session authentication failed"));
    m_apiRefused = true;
}
void SIPAccountProfile::onQKAccountInvalidUser() {
    corelog::write(QStringLiteral("KLV: session login failed"));
    m_apiRefused = true;
}
void SIPAccountProfile::onQKAccountInvalidPBX() {
    corelog::write(QStringLiteral("KLV: session invalid PBX"));
    m_apiRefused = true;
}
