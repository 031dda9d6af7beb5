#include "app/lines/VCELine.h"

#include "app/core/CoreLog.h"
#include "app/core/Tools.h"
#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCECallListener.h"

namespace {

bool isUriChar(QChar c, bool allowParams) {
    if (c.unicode() > 0x7e || c.unicode() <= 0x20)
        return false;
    if (c.isLetterOrNumber())
        return true;
    static const QString plain = QStringLiteral("-_.!~*'()%&=+$,:@[]");
    if (plain.contains(c))
        return true;
    return allowParams && (c == u';' || c == u'/');
}

// "sip:" or "sips:", a user part with "@" and a host, URI parameters allowed, no headers.
bool isSipUri(const QString& s) {
    const int scheme =
        s.startsWith(QLatin1String("sips:")) ? 5 : (s.startsWith(QLatin1String("sip:")) ? 4 : 0);
    if (scheme == 0 || s.size() <= scheme)
        return false;
    for (int i = scheme; i < s.size(); ++i) {
        if (!isUriChar(s[i], true))
            return false;
    }
    return true;
}

bool isNameAddr(const QString& s) {
    QString rest = s;
    if (rest.startsWith(u'"')) {
        const int close = rest.indexOf(u'"', 1);
        if (close < 0)
            return false;
        for (int i = 1; i < close; ++i) {
            if (rest[i] == u'\r' || rest[i] == u'\n' || rest[i] == u'\\')
                return false;
        }
        rest = rest.mid(close + 1).trimmed();
    }
    if (!rest.startsWith(u'<') || !rest.endsWith(u'>'))
        return false;
    return isSipUri(rest.mid(1, rest.size() - 2));
}

}  // namespace

QString buildRequestUri(const QString& destination, int sipTransport) {
    if (!tools::stringIsValid(destination))
        return {};
    if (!destination.contains(u'@')) {
        QString number = destination;
        if (number.startsWith(QLatin1String("sip:")))
            number = number.mid(4);
        else if (number.startsWith(QLatin1String("sips:")))
            number = number.mid(5);
        return preparseCallURL(number);
    }
    if (destination.startsWith(QLatin1String("sip:")) || destination.startsWith(QLatin1String("sips:")))
        return isSipUri(destination) ? destination : QString();
    if (destination.startsWith(u'<') || destination.startsWith(u'"'))
        return isNameAddr(destination) ? destination : QString();
    for (QChar c : destination) {
        if (!isUriChar(c, false))
            return {};
    }
    const bool tls = sipTransport == kSipTransportTls;
    QString uri = tls ? QStringLiteral("<sips:") : QStringLiteral("<sip:");
    uri += destination;
    if (tls)
        uri += QLatin1String(";transport=tls");
    else if (sipTransport == kSipTransportTcp)
        uri += QLatin1String(";transport=tcp");
    uri += u'>';
    return uri;
}

VCELine::VCELine(MTObjects::THolder<VCE::ILineSet> lineSet, IVCELineListener* commandEntry)
    : m_lineSet(std::move(lineSet)), m_commandEntry(commandEntry) {}

bool VCELine::configure(bool tlsDatabase) {
    if (m_account)
        m_account->configureVCELine(*this, tlsDatabase);
    return true;
}

void VCELine::setConfiguration(const VCEAccountCfg* current, const VCEAccountCfg* other) {
    MTObjects::THolder<VCE::ILineSet> lineSet = m_lineSet;
    if (!hasValidLineSet())
        return;
    resetConnTypes();
    VCE::LineSetCfg cfg;
    for (const VCEAccountCfg* account : {current, other}) {
        if (!account)
            continue;
        LineCfg line;
        account->fillLine(line);
        m_connModes[cfg.lines.size()] = account->m_connMode;
        cfg.lines.push_back(line);
    }
    cfg.maxAttempts = 0;
    lineSet->setConfiguration(cfg);
}

void VCELine::setLineSetConfiguration(VCE::LineSetCfg cfg) {
    MTObjects::THolder<VCE::ILineSet> lineSet = m_lineSet;
    if (!hasValidLineSet())
        return;
    resetConnTypes();
    for (size_t i = 0; i < cfg.lines.size() && i < 2; ++i)
        m_connModes[i] = cfg.lines[i].inOffice ? 1 : 2;
    cfg.maxAttempts = 0;
    lineSet->setConfiguration(cfg);
}

int VCELine::getConfigurationConnType() const {
    if (m_registeredIndex < 0 || m_registeredIndex > 1)
        return 0;
    return m_connModes[m_registeredIndex];
}

bool VCELine::isRegisteredInOffice() const {
    return m_registeredIndex >= 0 && getConfigurationConnType() != 2;
}

void VCELine::resetConnTypes() {
    m_registeredIndex = -1;
    m_connModes[0] = m_connModes[1] = 0;
}

QString VCELine::getRegForVMail() const {
    if (!hasValidLineSet() || m_registeredIndex < 0)
        return {};
    const VCE::LineSetCfg cfg = m_lineSet->getConfiguration();
    if (m_registeredIndex >= static_cast<int>(cfg.lines.size()))
        return {};
    const LineCfg& line = cfg.lines[m_registeredIndex];
    const bool tls = line.sipTransport == kSipTransportTls;
    QString uri = tls ? QStringLiteral("<sips:") : QStringLiteral("<sip:");
    uri += QString::fromStdString(line.user) + u'@' + QString::fromStdString(line.sipDomain);
    if (tls)
        uri += QLatin1String(";transport=tls");
    else if (line.sipTransport == kSipTransportTcp)
        uri += QLatin1String(";transport=tcp");
    uri += QLatin1String(";user=vmail>");
    return uri;
}

QString VCELine::getRegForDest(const QString& destination) {
    if (!tools::stringIsValid(destination) || !hasValidLineSet())
        return {};
    const VCE::LineSetCfg cfg = m_lineSet->getConfiguration();
    if (m_registeredIndex < 0) {
        const bool inOffice = m_account && m_account->isInOffice();
        for (size_t i = 0; i < cfg.lines.size(); ++i) {
            if (cfg.lines[i].inOffice == inOffice) {
                corelog::write(
                    QStringLiteral("VCE: Using known network configuration as %1")
                        .arg(inOffice ? QStringLiteral("in-office") : QStringLiteral("out-of-office")));
                m_registeredIndex = static_cast<int>(i);
                break;
            }
        }
        if (m_registeredIndex < 0) {
            corelog::write(QStringLiteral("VCE: WARNING no valid configuration in this account"));
            return {};
        }
    }
    if (m_registeredIndex >= static_cast<int>(cfg.lines.size()))
        return {};
    const QString uri = buildRequestUri(destination, cfg.lines[m_registeredIndex].sipTransport);
    if (uri.isEmpty())
        corelog::write(QStringLiteral("VCE: WARNING refused destination [%1]").arg(destination.simplified()));
    return uri;
}

bool VCELine::Register() {
    if (!hasValidLineSet()) {
        corelog::write(QStringLiteral("VCE: VCELine cannot register, no line"));
        return false;
    }
    corelog::write(QStringLiteral("VCE: VCELine registering"));
    return m_lineSet->Register();
}

bool VCELine::unregister() {
    if (!hasValidLineSet()) {
        corelog::write(QStringLiteral("VCE: VCELine cannot unregister, no line"));
        return false;
    }
    corelog::write(QStringLiteral("VCE: VCELine unregistering"));
    return m_lineSet->Unregister();
}

bool VCELine::isRegistered() {
    m_bCheckingRegistration = true;
    return hasValidLineSet() && m_lineSet->IsRegistered();
}

bool VCELine::isRegisteringActive() {
    return hasValidLineSet() && m_lineSet->IsRegisteringActive();
}

std::shared_ptr<VCECall> VCELine::makeCall(const QString& requestUri) {
    if (!hasValidLineSet())
        return nullptr;
    MTObjects::THolder<VCECallListener> listener(new VCECallListener(m_commandEntry));
    const QByteArray to = requestUri.toUtf8();
    MTObjects::THolder<ICall> call = m_lineSet->makeCall(to.constData(), listener, nullptr, false);
    if (!call || !call->MTRefIsValid())
        return nullptr;
    // The worker may have reported the call (even its end) before makeCall returned.
    return listener->placedCall(call);
}

bool VCELine::onUnregisteredWithError(int code, bool wasRegistered) {
    if (m_bCheckingRegistration) {
        m_bCheckingRegistration = false;
        return wasRegistered && m_bSecondFlag;
    }
    if (code == 407 || (m_bridge && m_bridge->isCriticalStop())) {
        corelog::write(QStringLiteral("VCE: Cannot request a reregister to an unsupported PBX"));
        if (m_bridge)
            m_bridge->setSIPCritical();
        return false;
    }
    if (!wasRegistered) {
        corelog::write(
            QStringLiteral("VCE: Cannot request a reregister for error %1, not registered so far").arg(code));
        return false;
    }
    switch (code) {
        case -1:
        case 0:
        case 200:
        case 408:
        case 480:
        case 486:
        case 500:
        case 502:
        case 503:
        case 504:
            corelog::write(QStringLiteral("VCE: Request a reregister due to error %1").arg(code));
            if (code == 502 && m_bridge)
                m_bridge->updateDNSServers();
            return true;
        default:
            corelog::write(QStringLiteral("VCE: Cannot request a reregister for error %1").arg(code));
            return false;
    }
}
