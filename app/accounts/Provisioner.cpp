/*
 * Sends one SUBSCRIBE and waits on a UDP port for the answer that belongs to it. awaitProfile()
 * fixes the request's fields in m_fields, binds the port and sends; onReadyRead() then holds each
 * datagram against those same fields through parseDiscoveryReply(). What does not match is passed
 * over and the wait goes on, while the first match ends it, whether or not its link can be used. A
 * time-out only renews the timer. The callback comes last, when the sockets and the timer have
 * been let go.
 */
#include "app/accounts/Provisioner.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/Tools.h"
#include "app/core/XmlReader.h"
#include "app/model/RecordText.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUdpSocket>
#include <QUrl>

namespace {
// Raised before use, so the first wait gets 8422 and the next one 8423. Shared by all provisioners
// of the process.
int g_port = 8421;
}

QByteArray buildSubscribe(const SubscribeFields& f) {
    // "%3a" is the escaped colon of a SIP URI, but "%3" is also a place marker to QString::arg().
    // The URI therefore goes in through a single arg() call per line; a further chained arg()
    // could replace part of it.
    const QString uri = QStringLiteral("sip:MAC%3a") + f.mac + u'@' + f.provisioningHost;
    QString s;
    s += QStringLiteral("SUBSCRIBE %1 SIP/2.0\r\n").arg(uri);
    s += QStringLiteral("From: <%1>;tag=%2\r\n").arg(uri, f.tag);
    s += QStringLiteral("To: <%1>\r\n").arg(uri);
    s += QStringLiteral("Via: SIP/2.0/UDP %1:%2;branch=%3\r\n").arg(f.address).arg(f.port).arg(f.branch);
    s += QStringLiteral("Call-ID: %1@%2\r\n").arg(f.callId, f.address);
    s += QStringLiteral("CSeq: 1 SUBSCRIBE\r\n");
    // One arg() call for the three values, so a percent sign in the host name is not taken for a
    // marker.
    s +=
        QStringLiteral("Event: ua-profile;version=\"%1 / %2 %3\"\r\n").arg(f.hostName, f.osName, f.osVersion);
    s += QStringLiteral("User-Agent: %1\r\n").arg(f.userAgent);
    // Asks for the present state only, without a lasting subscription.
    s += QStringLiteral("Expires: 0\r\n");
    s += QStringLiteral("Accept: application/url\r\n");
    s += QStringLiteral("Contact: <sip:%1:%2>\r\n").arg(f.address).arg(f.port);
    s += QStringLiteral("Content-Length: 0\r\n");
    // The empty line that ends a SIP message's headers.
    s += QStringLiteral("\r\n");
    return s.toUtf8();
}

namespace {

// The value of a header by its full or compact name; empty when absent.
QString header(const QStringList& headers, const QString& name, const QString& compact) {
    for (const QString& h : headers) {
        const qsizetype colon = h.indexOf(u':');
        // Skips lines without a name before a colon. A request line such as "NOTIFY sip:..." does
        // pass, but its name "NOTIFY sip" matches no header asked for.
        if (colon <= 0)
            continue;
        const QString n = h.left(colon).trimmed();
        if (n.compare(name, Qt::CaseInsensitive) == 0 || n.compare(compact, Qt::CaseInsensitive) == 0)
            return h.mid(colon + 1).trimmed();
    }
    return QString();
}

// The From header's tag parameter, whole; null when it has none.
QString fromTag(const QString& from) {
    // Parameters follow the URI's closing bracket; a bare URI carries them itself.
    const qsizetype close = from.lastIndexOf(u'>');
    // For `<sip:x>;tag=12345678` this leaves `;tag=12345678`; the split gives an empty part and
    // the tag, and dropping the four characters of "tag=" returns 12345678.
    const QString params = close >= 0 ? from.mid(close + 1) : from;
    for (const QString& p : params.split(u';')) {
        const QString t = p.trimmed();
        if (t.startsWith(QStringLiteral("tag="), Qt::CaseInsensitive))
            return t.mid(4);
    }
    return QString();
}

}  // namespace

// Splits the datagram into headers and XML, checks that it answers our request, then takes the
// link from the XML. NotAnswer covers a missing body, a foreign Call-ID or tag and unreadable XML;
// Answer with an empty url means that the XML was read but named no link.
DiscoveryReply parseDiscoveryReply(const QString& text, const QString& callId, const QString& tag) {
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    QStringList headers;
    QString xml;
    bool inBody = false;
    for (const QString& line : lines) {
        // The split has dropped the blank line between headers and body, so the first line that
        // opens with "<" marks the body. From there on all lines belong to it.
        if (!inBody && line.startsWith(u'<'))
            inBody = true;
        if (inBody)
            xml += line;
        else
            headers << line;
    }
    // A bare SIP response without a body ends here, and the wait goes on.
    if (!inBody)
        return {};
    // Anyone on the network can send a datagram to our port: only the answer to our own request counts.
    const QString from = header(headers, QStringLiteral("From"), QStringLiteral("f"));
    if (header(headers, QStringLiteral("Call-ID"), QStringLiteral("i")) != callId || fromTag(from) != tag) {
        corelog::write(QStringLiteral("PNP: answer ignored, it does not match our request"));
        return {};
    }
    if (!xml.startsWith(u"<?xml"))
        xml.prepend(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    struct ExecuteItems : xmlread::Handler {
        QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
            // Compared without the namespace prefix. With several items, the last non-empty URI
            // wins.
            if (xmlread::localName(name) == u"ExecuteItem") {
                const QString uri = attributes.value("URI");
                if (!uri.isEmpty())
                    url = uri;
            }
            return {};
        }
        QString url;
    } items;
    xmlread::Options options;
    options.doctype = xmlread::Doctype::Refused;
    options.bounds.elements = 1024;  // one datagram
    options.encoding = "UTF-8";      // the datagram's text, already decoded
    if (const QString why = xmlread::read(xml.toUtf8(), options, items); !why.isEmpty()) {
        corelog::write(QStringLiteral("PNP: Failed parsing URL (%1)").arg(recordtext::forLog(why)));
        return {};
    }
    const QString& url = items.url;
    return {DiscoveryReply::Answer, url};
}

Provisioner::Provisioner(std::function<void(const QString&, const QString&)> found, QObject* parent)
    : QObject(parent), m_found(std::move(found)) {
    // The one identity field set here; ProvManager fills in the others and leaves this one alone.
    identity.provisioningHost = kProvisioningHost;
}

Provisioner::~Provisioner() {
    m_send.reset();
    m_receive.reset();
    corelog::write(QStringLiteral("PNP: provisioner destroyed"));
}

void Provisioner::resetPortCounter(int value) {
    g_port = value;
}

// Starts a wait with fresh fields. False means that there is no address or the port could not be
// bound; a failed send is only logged and still returns true, with the socket listening.
bool Provisioner::awaitProfile(const QString& address) {
    if (address.isEmpty())
        return false;
    // A copy, so that the answer is compared with what was sent even if `identity` changes during
    // the wait. With randomise off, its tag, branch and Call-ID are used as they are.
    m_fields = identity;
    m_fields.address = address;
    m_fields.port = ++g_port;
    if (randomise) {
        m_fields.tag = tools::randomDigitString(8);
        // SIP requires this prefix on a branch value.
        m_fields.branch = QStringLiteral("z9hG4bK-") + tools::randomDigitString(10);
        m_fields.callId = tools::randomDigitString(12);
    }
    if (!m_receive) {
        m_receive = std::make_unique<QUdpSocket>();
        // Bound before the SUBSCRIBE goes out, so that a quick answer finds the port open.
        if (!m_receive->bind(QHostAddress::AnyIPv4, quint16(m_fields.port))) {
            corelog::write(
                QStringLiteral("PNP: Failed to create listening socket (%1)").arg(m_receive->errorString()));
            // Keeps isWaiting() false and lets the next call try a new port.
            m_receive.reset();
            return false;
        }
        connect(m_receive.get(), &QUdpSocket::readyRead, this, &Provisioner::onReadyRead);
        corelog::write(QStringLiteral("PNP: waiting profile on %1:%2").arg(address).arg(m_fields.port));
    }
    armTimeout();
    if (!m_send)
        m_send = std::make_unique<QUdpSocket>();
    const QByteArray datagram = buildSubscribe(m_fields);
    // Sent from a socket of its own; the answer is expected on the receiving port, which the Via
    // and Contact headers name.
    if (m_send->writeDatagram(datagram, destination, destinationPort) == datagram.size())
        corelog::write(QStringLiteral("PNP: Send data succeeded"));
    else
        corelog::write(QStringLiteral("PNP: Send data failed with error %1").arg(m_send->errorString()));
    return true;
}

void Provisioner::armTimeout() {
    // A new guard drops the time-out of an earlier wait.
    m_timeoutGuard = std::make_unique<QObject>();
    MainLoop::instance().postDelayed(std::chrono::milliseconds(kReceiveTimeoutMs), m_timeoutGuard.get(),
                                     [this] { onTimeout(); });
}

// Only renews the timer: the socket and port stay, and no second SUBSCRIBE is sent.
void Provisioner::onTimeout() {
    corelog::write(QStringLiteral("PNP: Received provisioning data failed, error: (time-out)"));
    armTimeout();
    corelog::write(QStringLiteral("PNP: Rescheduled receival of data on port %1").arg(m_fields.port));
}

void Provisioner::onReadyRead() {
    // m_receive is tested on each round because dispose() empties it.
    while (m_receive && m_receive->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_receive->receiveDatagram();
        const QString sender = d.senderAddress().toString();
        // A new decoder for each datagram, so an error in one does not spoil the next.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(d.data());
        if (text.isEmpty() || utf8.hasError()) {
            corelog::write(
                QStringLiteral("PNP: Received response from host %1:%2").arg(sender).arg(d.senderPort()));
            continue;
        }
        corelog::write(QStringLiteral("PNP: Received provisioning data from host %1:%2")
                           .arg(sender)
                           .arg(d.senderPort()));
        // The Call-ID is put together as buildSubscribe() writes it, digits@address.
        const DiscoveryReply reply =
            parseDiscoveryReply(text, m_fields.callId + u'@' + m_fields.address, m_fields.tag);
        if (reply.kind != DiscoveryReply::Answer)
            continue;
        // Done before the link is judged: a matching answer ends the wait even when its link is
        // empty or refused. It also means that m_found runs with nothing pending here.
        dispose();
        const QUrl url(reply.url);
        if (reply.url.isEmpty()) {
            corelog::write(QStringLiteral("PNP: Got invalid provisioning URL"));
        } else if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0) {
            // The file carries the account's passwords: it never travels in the clear.
            corelog::write(QStringLiteral("PNP: provisioning URL refused, [%1] is not https")
                               .arg(url.scheme().left(16)));
        } else {
            corelog::write(QStringLiteral("PNP: Parsing OK, got URL [%1]").arg(QUrl(reply.url).host()));
            if (m_found)
                m_found(reply.url, sender);
        }
        return;
    }
}

// Ends the wait; awaitProfile() can start another. ProvManager calls it again from the found
// callback, where it has nothing left to release and only logs.
void Provisioner::dispose() {
    corelog::write(QStringLiteral("PNP: provisioner disposed"));
    // Without its guard the pending time-out no longer runs.
    m_timeoutGuard.reset();
    // Deleted later: dispose may run inside the socket's own signal.
    if (m_receive)
        m_receive.release()->deleteLater();
    if (m_send)
        m_send.release()->deleteLater();
}
