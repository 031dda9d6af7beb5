// Once per API session: fetch the update manifest next to the API, and when it offers a newer version of
// this application, announce it (the main view shows the offer). Over QNetworkAccessManager with TLS
// verified against the system's authorities plus the account's certificates. Main thread only; the owner
// (the API session) keeps the checker and disposes of it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace update {

inline const QString kManifestName = QStringLiteral("QorPhoneforMac.xml");
inline const QString kDefaultImage = QStringLiteral("QorPhoneforMac.zip");
inline const QString kDefaultSavedImage = QStringLiteral("QorPhoneforMac.dmg");

struct Manifest {
    QString version;  // empty when missing
    QString file;     // the default image name when missing
};

// Null when the body is not XML or has other than one document element.
std::optional<Manifest> parseManifest(const QByteArray& body);

// Missing components count as 0, so 15.1.2 is newer than 15.1 (unlike tools::stringIsNewVersion).
bool isNewerVersion(const QString& offered, const QString& own);

// A name that stays inside the Updates folder: no separators, no "..", no leading dot, nothing forbidden.
bool isPlainFileName(const QString& name);

// A GET of `url` as both requests make it: always from the network, 120 s time-out, TLS verified against
// the system's authorities plus `extraAuthorities`.
QNetworkRequest makeRequest(const QString& url, const QList<QSslCertificate>& extraAuthorities);

// Backslashes in an address become slashes.
QString fixUrl(const QString& url);

// Whether the reply carries an HTTP status other than 200 (none yet is no refusal).
bool hasErrorStatus(const QNetworkReply& reply);

// Why a finished reply brought nothing, as the log words it ("statusCode 404", "error <text>"); empty when
// it succeeded.
QString replyFailure(const QNetworkReply& reply);

}  // namespace update

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    // `url` is the manifest's address; backslashes in it become slashes.
    UpdateChecker(QNetworkAccessManager* network, const QString& url, int sessionId,
                  QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Authorities trusted besides the system's (the account's certificates).
    void setCaCertificates(const QList<QSslCertificate>& certificates) { m_caCertificates = certificates; }

    void startCheck();
    // Cancels and forgets the request; the checker does nothing more.
    void dispose();
    void cancelDownload();

    // Whether an update was downloaded already in this run (then nothing is announced).
    std::function<bool()> hasDownloadedUpdate;
    // Posted to the main loop with {"sessionId", "updateFileName"} when a newer version is offered.
    std::function<void(const QVariantMap&)> onUpdateAvailable;
    // The application's own version; tools::bundleVersion() when unset.
    QString ownVersion;

    QString m_url;
    int m_sessionid = 0;

signals:
    // The check ended, whatever its outcome.
    void finished();

private:
    void onReplyFinished();

    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_connection;
    QByteArray m_data;
    QList<QSslCertificate> m_caCertificates;
    bool m_disposed = false;
};
