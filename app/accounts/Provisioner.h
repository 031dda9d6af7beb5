// Plug-and-play discovery: a SIP SUBSCRIBE for "ua-profile" sent to the SIP multicast group, then a wait on
// a local UDP port for a PBX to answer with the link of this computer's provisioning file. Only a UTF-8
// answer that carries our Call-ID and our whole From tag counts, and only an https link is taken (the file
// holds the account's passwords). The wait re-arms every 600 s on the main loop until disposed. Main thread
// only.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QUdpSocket;

// The values the SUBSCRIBE carries; the random parts are drawn per wait unless a test sets them.
struct SubscribeFields {
    QString mac;  // twelve upper-case hex digits
    QString provisioningHost;
    QString address;  // our IP address
    int port = 0;
    QString tag, branch, callId;  // 8 digits, "z9hG4bK-" + 10 digits, 12 digits
    QString hostName, osName, osVersion, userAgent;
};

// The datagram, byte for byte.
QByteArray buildSubscribe(const SubscribeFields& f);

// What an answer says: NotAnswer keeps the wait going; Answer ends it, with the URL found (maybe empty).
struct DiscoveryReply {
    enum Kind { NotAnswer, Answer } kind = NotAnswer;
    QString url;
};
// callId is the whole Call-ID value ("<digits>@<address>"), tag our From tag.
DiscoveryReply parseDiscoveryReply(const QString& text, const QString& callId, const QString& tag);

class Provisioner : public QObject {
    Q_OBJECT
public:
    static inline const QString kProvisioningHost = QStringLiteral("pnp.qorphone.com");
    static constexpr int kReceiveTimeoutMs = 600000;

    // found(url, server) once a matching answer names a URL.
    explicit Provisioner(std::function<void(const QString& url, const QString& server)> found,
                         QObject* parent = nullptr);
    ~Provisioner() override;

    // Identity of this computer and where the SUBSCRIBE goes (the multicast group unless a test says).
    SubscribeFields identity;
    QHostAddress destination{QStringLiteral("224.0.1.75")};
    quint16 destinationPort = 5060;
    bool randomise = true;  // tests fix tag, branch and Call-ID

    // Starts a wait on the next port (8422 first in a run); false without an address or a port.
    bool awaitProfile(const QString& address);
    void dispose();
    bool isWaiting() const { return m_receive != nullptr; }
    int port() const { return m_fields.port; }
    static void resetPortCounter(int value = 8421);

private:
    void onReadyRead();
    void onTimeout();
    void armTimeout();

    std::function<void(const QString&, const QString&)> m_found;
    SubscribeFields m_fields;
    std::unique_ptr<QUdpSocket> m_send, m_receive;
    std::unique_ptr<QObject> m_timeoutGuard;
};
