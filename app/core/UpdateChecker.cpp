/*
 * Fetches the update manifest, reads a version and file name from it, and posts an offer when that
 * version is higher than the application's own. startCheck() sends the request, the body gathers
 * in m_data, and onReplyFinished() judges it. Success, failure, cancelling and an oversized body
 * all end in dispose(), which also bars a further check, so one object serves for one check. The
 * free functions in the update namespace keep no state; the downloader shares several of them.
 */
#include "app/core/UpdateChecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/MainLoop.h"
#include "app/core/Tools.h"
#include "app/core/XmlReader.h"

namespace update {
namespace {

constexpr int kTimeoutMs = 120000;
constexpr qint64 kMaxManifestBytes = caps::kUpdateManifest;

// A manifest is tiny; these bounds keep a hostile one from costing more than a scan of its bytes.
constexpr int kMaxDepth = 32;
constexpr int kMaxElements = 4096;

// The manifest in one pass: of the document element's children, the first <version> and the first <file>
// keep the character data directly inside them (text after a child of theirs included); no other text is
// kept, or even decoded, so a manifest of any size costs a scan of its bytes and one copy of those two.
class ManifestReader : public xmlread::Handler {
    static constexpr QStringView kVersion = u"version", kFile = u"file";

public:
    QString startElement(QStringView name, const xmlread::Attributes&) override {
        ++m_depth;
        if (m_depth == 1) {
            ++m_documents;
        } else if (m_depth == 2) {
            const QStringView local = xmlread::localName(name);
            m_into = nullptr;
            if (local == kVersion && !m_version) {
                m_into = &m_version.emplace();
            } else if (local == kFile && !m_file) {
                m_into = &m_file.emplace();
            }
        }
        return {};
    }
    QString endElement() override {
        if (m_depth-- == 2) {
            m_into = nullptr;
        }
        return {};
    }
    QString characters(QStringView text, bool) override {
        if (wantsText()) {
            *m_into += text;
        }
        return {};
    }
    // The depth test shuts out text of nested elements while m_into still points at the field
    // around them.
    bool wantsText() const override { return m_into != nullptr && m_depth == 2; }
    bool wantsInstructions() const override { return false; }

    int documents() const { return m_documents; }
    Manifest manifest() {
        Manifest m;
        m.version = valueOf(m_version);
        m.file = valueOf(m_file);
        // Covers a missing element and a blank one alike. A missing version stays empty, which
        // isNewerVersion() answers with false.
        if (m.file.isEmpty()) {
            m.file = kDefaultImage;
        }
        return m;
    }

private:
    // A field's text with the escapes \r \n \t decoded, trimmed; empty without the field.
    static QString valueOf(std::optional<QString>& text) {
        if (!text) {
            return QStringLiteral("");
        }
        // These are two-character sequences, a backslash and a letter, not control characters.
        // They are decoded before trimming, so one at either end is trimmed away too.
        text->replace(QLatin1String("\\r"), QLatin1String("\r"));
        text->replace(QLatin1String("\\n"), QLatin1String("\n"));
        text->replace(QLatin1String("\\t"), QLatin1String("\t"));
        // Moves the text out of the reader, so manifest() is meant to be called once per reading.
        return std::move(*text).trimmed();
    }

    std::optional<QString> m_version, m_file;  // the first of each, once it has started
    int m_depth = 0;
    int m_documents = 0;
    QString* m_into = nullptr;  // the text being gathered, of the child open at depth 2
};

}  // namespace

std::optional<Manifest> parseManifest(const QByteArray& body) {
    ManifestReader reader;
    xmlread::Options options;
    options.bounds.depth = kMaxDepth;
    options.bounds.elements = kMaxElements;
    std::optional<QString> answer = xmlread::readPlain(body, options, reader);
    if (!answer) {
        // The first pass may have left a depth, a document count and half-filled fields. Without a
        // fresh reader the second pass would add to them; a document counted twice, for instance,
        // would fail the test for exactly one.
        reader = ManifestReader();  // expat reads it again from the start
        answer = xmlread::read(body, options, reader);
    }
    // An empty answer means success; otherwise it is the reason for refusal, cut to 200 characters
    // for the log.
    if (const QString& why = *answer; !why.isEmpty()) {
        corelog::write(QStringLiteral("UPD: manifest refused: %1").arg(why.left(200)));
        return std::nullopt;
    }
    if (reader.documents() != 1) {
        return std::nullopt;
    }
    return reader.manifest();
}

bool isNewerVersion(const QString& offered, const QString& own) {
    const QString trimmed = offered.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QStringList a = trimmed.split(u'.');
    const QStringList b = own.trimmed().split(u'.');
    // Components compare as numbers from the left, and the first difference decides: "15.10" beats
    // "15.9" because 10 > 9. "15.1.0" against "15.1" is padded to equal and so is not newer.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? tools::stringIntValue(a[i].trimmed()) : 0;
        const int y = i < b.size() ? tools::stringIntValue(b[i].trimmed()) : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

bool isPlainFileName(const QString& name) {
    // Any ".." is refused, even inside a name such as "a..b", as is white space at either end.
    return name == name.trimmed() && !name.contains(QLatin1String("..")) &&
           tools::stringIsValidFilename(name, true) && !tools::hasControlCharacter(name);
}

QString fixUrl(const QString& url) {
    QString fixed = url;
    fixed.replace(u'\\', u'/');
    return fixed;
}

QNetworkRequest makeRequest(const QString& url, const QList<QSslCertificate>& extraAuthorities) {
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Qt applies this limit to a stall in the transfer, not to its total length, so a slow but
    // steady download may take longer.
    request.setTransferTimeout(kTimeoutMs);
    if (!extraAuthorities.isEmpty()) {
        // Starts from the default configuration so that the extra authorities join the system's
        // instead of replacing them.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraAuthorities);
        request.setSslConfiguration(tls);
    }
    return request;
}

bool hasErrorStatus(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() != 200;
}

QString replyFailure(const QNetworkReply& reply) {
    // The status is tested first because Qt also reports an error for a reply such as 404; this
    // order makes the log say "statusCode 404".
    if (hasErrorStatus(reply)) {
        return QStringLiteral("statusCode %1")
            .arg(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    }
    if (reply.error() != QNetworkReply::NoError) {
        return QStringLiteral("error %1").arg(reply.errorString());
    }
    return {};
}

}  // namespace update

UpdateChecker::UpdateChecker(QNetworkAccessManager* network, const QString& url, int sessionId,
                             QObject* parent)
    : QObject(parent), m_url(update::fixUrl(url)), m_sessionid(sessionId), m_network(network) {}

UpdateChecker::~UpdateChecker() {
    dispose();
}

void UpdateChecker::startCheck() {
    // A running check is not restarted, and a disposed checker stays ended.
    if (m_network == nullptr || m_connection || m_disposed) {
        return;
    }
    m_data.clear();
    m_connection = m_network->get(update::makeRequest(m_url, m_caCertificates));
    connect(m_connection, &QNetworkReply::readyRead, this, [this] {
        m_data += m_connection->readAll();
        if (m_data.size() > update::kMaxManifestBytes) {
            corelog::write(
                QStringLiteral("UPC: error manifest larger than %1 bytes").arg(update::kMaxManifestBytes));
            // Clears m_connection and m_data, so nothing after this call may use either.
            dispose();
        }
    });
    connect(m_connection, &QNetworkReply::finished, this, &UpdateChecker::onReplyFinished);
}

void UpdateChecker::dispose() {
    // Noted before the pointer is cleared: finished() is emitted just for a request that was under
    // way, so a repeated dispose(), or one without startCheck(), is silent.
    const bool wasRunning = !m_connection.isNull();
    m_disposed = true;
    if (m_connection) {
        QNetworkReply* reply = m_connection;
        // Cleared and disconnected before abort(), because abort() itself makes the reply emit
        // finished(), which would lead back into onReplyFinished().
        m_connection = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_data.clear();
    if (wasRunning) {
        emit finished();
    }
}

void UpdateChecker::cancelDownload() {
    if (m_connection) {
        // Unlike dispose(), this leaves the signals connected: the abort arrives in
        // onReplyFinished() as a failure, which is logged and then disposes.
        m_connection->abort();
    }
}

void UpdateChecker::onReplyFinished() {
    QNetworkReply* reply = m_connection;
    if (reply == nullptr) {
        return;
    }
    if (const QString failure = update::replyFailure(*reply); !failure.isEmpty()) {
        corelog::write(QStringLiteral("UPC: ") + failure);
        dispose();
        return;
    }
    // Picks up bytes that no readyRead has delivered yet.
    m_data += reply->readAll();
    const std::optional<update::Manifest> manifest = update::parseManifest(m_data);
    const QString own = ownVersion.isEmpty() ? tools::bundleVersion() : ownVersion;
    bool announce = false;
    if (manifest && update::isNewerVersion(manifest->version, own)) {
        corelog::write(QStringLiteral("UPC: update available, new version %1").arg(manifest->version));
        announce = true;
        if (!update::isPlainFileName(manifest->file)) {
            // The name becomes a path in the Updates folder: only a plain name may be offered.
            corelog::write(QStringLiteral("UPC: update refused, file name \"%1\" is not a plain name")
                               .arg(manifest->file));
            announce = false;
        }
    }
    // Members are still read after dispose(), which emits finished(). A slot on that signal must
    // therefore not delete the checker directly; deleteLater() is suitable.
    const int session = m_sessionid;
    dispose();
    if (announce && !(hasDownloadedUpdate && hasDownloadedUpdate()) && onUpdateAvailable) {
        const QVariantMap offer{{QStringLiteral("sessionId"), session},
                                {QStringLiteral("updateFileName"), manifest->file}};
        // The callback and the offer are copied into the posted function, so it can run after the
        // checker is gone.
        MainLoop::instance().post([notify = onUpdateAvailable, offer] { notify(offer); });
    }
}
