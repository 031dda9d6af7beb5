/*
 * Covers the update path from the manifest to the stored image. The first tests feed bytes and
 * strings to the parser, the version comparison and the file-name check. The later ones run a real
 * UpdateChecker or UpdateDownloader over TLS against a small local server, whose routes are filled
 * before the request starts. The fixture supplies the certificates, an empty Updates folder, the
 * network manager and the captured log. Network work runs on Qt's own loop, while offers are held
 * by a FakeMainLoop until a test releases them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/CoreLog.h"
#include "app/core/UpdateChecker.h"
#include "app/core/UpdateDownloader.h"
#include "app/core/tests/QtPrinters.h"
#include "app/core/tests/TestCertificates.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

namespace {

// A manifest's body and what it reads as: refused, or the version and file it names.
struct ManifestRow {
    const char* what;
    QByteArray body;
    // When false, the version and file of the row are not compared and are left empty.
    bool ok;
    const char* version;
    const char* file;
};

void expectManifests(std::initializer_list<ManifestRow> rows) {
    for (const ManifestRow& r : rows) {
        const std::optional<update::Manifest> m = update::parseManifest(r.body);
        // Stops at the first row whose outcome is wrong, since without a manifest there is nothing
        // to compare; `what` tells which row it was.
        ASSERT_EQ(m.has_value(), r.ok) << r.what;
        if (m) {
            EXPECT_EQ(m->version, r.version) << r.what;
            EXPECT_EQ(m->file, r.file) << r.what;
        }
    }
}

TEST(UpdateManifest, Parsing) {
    // In the padded row the doubled backslashes put a literal backslash and letter into the body,
    // and these are trimmed together with real white space. A missing or empty file falls back to
    // the default name. A missing version is no refusal: it reads as an empty string, which the
    // version comparison never takes as newer than 15.0.
    expectManifests({
        {"plain", "<u><version>15.1</version><file>Q-15.1.zip</file></u>", true, "15.1", "Q-15.1.zip"},
        {"padded and escaped",
         "<any>\n <version>\n  15.2.0 \\n</version>\n <file>\\tQ.zip\\r\\n</file>\n</any>", true, "15.2.0",
         "Q.zip"},
        {"no file", "<?xml version=\"1.0\"?><u><version>15.1</version></u>", true, "15.1",
         "QorPhoneforMac.zip"},
        {"empty file", "<u><version>15.1</version><file/></u>", true, "15.1", "QorPhoneforMac.zip"},
        {"no version", "<u><file>x.zip</file></u>", true, "", "x.zip"},
        {"first of two", "<u><version>1</version><version>2</version></u>", true, "1", "QorPhoneforMac.zip"},
        {"not XML", "<html><body>Not found", false, "", ""},
        {"plain text", "15.1", false, "", ""},
        {"empty body", "", false, "", ""},
        {"two documents", "<u/><v/>", false, "", ""},
    });
}

// A field's text is what stands directly inside the first child of its name, text after a child of its own
// included; a manifest past its bounds of depth and elements is refused.
TEST(UpdateManifest, FieldsAndBounds) {
    // The bounds are tested on both sides. The outer element counts as depth 1, so 31 nested ones
    // make 32 and pass, and one more is refused. For the count, the outer element, the version and
    // 4094 empty ones make 4096, and 4095 of them go over. In the first row "1" and "5" join to
    // "15" while the "x" inside the inner element is left out.
    expectManifests({
        {"text after a child of the field's own",
         "<u><version>1<b>x</b>5</version><file> <c/>f.zip</file></u>", true, "15", "f.zip"},
        {"the first of two, though empty", "<u><version/><version>2</version></u>", true, "",
         "QorPhoneforMac.zip"},
        {"a field deeper than a child of the document", "<u><x><version>1</version></x></u>", true, "",
         "QorPhoneforMac.zip"},
        {"names with a prefix", "<m:u xmlns:m=\"urn:x\"><m:version>3</m:version></m:u>", true, "3",
         "QorPhoneforMac.zip"},
        {"32 deep",
         "<u><version>4</version>" + QByteArray("<e>").repeated(31) + QByteArray("</e>").repeated(31) +
             "</u>",
         true, "4", "QorPhoneforMac.zip"},
        {"33 deep",
         "<u><version>4</version>" + QByteArray("<e>").repeated(32) + QByteArray("</e>").repeated(32) +
             "</u>",
         false, "", ""},
        {"4,096 elements", "<u><version>5</version>" + QByteArray("<e/>").repeated(4094) + "</u>", true, "5",
         "QorPhoneforMac.zip"},
        {"4,097 elements", "<u><version>5</version>" + QByteArray("<e/>").repeated(4095) + "</u>", false, "",
         ""},
    });
}

// Versions are compared part by part as numbers, and the first difference decides: 37001.9 loses
// to 37002.0 whatever follows. A missing part counts as zero, so 15.1.0 equals 15.1 but 15.1.2 is
// newer. White space around the offered version is ignored.
TEST(UpdateManifest, VersionsAndFileNames) {
    struct Version {
        const char* offered;
        const char* own;
        bool newer;
    } versions[] = {
        {"15.0.37002.0", "15.0.37002.0", false},
        {"15.0.37003.0", "15.0.37002.0", true},
        {"15.0.37001.9", "15.0.37002.0", false},
        {"15.1.2", "15.1", true},
        {"15.1", "15.1.2", false},
        {"15.1.0", "15.1", false},
        {" \n15.1\t", "15.0", true},
        {"", "15.0", false},
        {"16", "15.9.9", true},
    };
    for (const Version& v : versions) {
        EXPECT_EQ(update::isNewerVersion(v.offered, v.own), v.newer) << v.offered << " vs " << v.own;
    }
    // A plain name must not be able to leave the folder it is stored in, so both kinds of slash
    // are refused, as is a leading dot, which covers "..", too. An empty name, a leading space and
    // a line break inside are refused as well.
    struct Name {
        const char* name;
        bool plain;
    } names[] = {
        {"QorPhone-15.1.tar.gz", true},
        {"QorPhoneforMac.dmg", true},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {".hidden", false},
        {"..", false},
        {"", false},
        {" x.zip", false},
        {"x\ny", false},
    };
    for (const Name& n : names) {
        EXPECT_EQ(update::isPlainFileName(n.name), n.plain) << n.name;
    }
}

// A tiny HTTP/1.1 server on 127.0.0.1 answering GETs from a table, over TLS with the test authority's
// server certificate when asked.
class FakeUpdateServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
    };

    // A null pointer gives plain HTTP. The certificate and key are copied into the configuration,
    // so the pointer is needed only during construction. QSslServer derives from QTcpServer, which
    // lets the rest of the class treat both alike.
    explicit FakeUpdateServer(const TestCertificates* tls) {
        if (tls != nullptr) {
            auto* server = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(tls->server);
            config.setPrivateKey(tls->serverKey);
            server->setSslConfiguration(config);
            m_server = server;
            m_scheme = "https";
        } else {
            m_server = new QTcpServer(this);
            m_scheme = "http";
        }
        // With TLS a connection joins the pending queue only after its handshake, and this signal
        // follows the queue, so the sockets handed to serve are ready for HTTP. The loop empties
        // the queue in case several connections are waiting.
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                serve(socket);
            }
        });
        // Port 0 lets the system pick a free port, so servers do not collide. The number is known
        // only after listening, which is why root() asks the server for it.
        EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost, 0));
    }

    QString root() const {
        return QStringLiteral("%1://127.0.0.1:%2/Kelvo").arg(m_scheme).arg(m_server->serverPort());
    }

    // Keyed by the full path with its leading slash and looked up when a request arrives, so a
    // route may be added after construction. An unknown path is answered with 404.
    QHash<QString, Response> routes;
    // Records the path of each request read, those answered with 404 included. An empty list
    // therefore shows that the client never got as far as asking.
    QStringList requested;

private:
    void serve(QTcpSocket* socket) {
        // A request may arrive in several pieces, so the bytes are collected across readyRead
        // signals until the blank line that ends the headers. The lambda holds the shared buffer
        // and goes away with the socket.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            // "GET /Kelvo/a.xml HTTP/1.1" splits at the spaces into three parts, and the second is
            // the path.
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
            requested.append(path);
            const Response response = routes.value(path, Response{404, "missing"});
            socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Length: %2\r\nConnection: close\r\n\r\n")
                              .arg(response.status)
                              .arg(response.body.size())
                              .toLatin1());
            socket->write(response.body);
            // Closes only after the bytes already written have been sent, so the body is not cut
            // short.
            socket->disconnectFromHost();
        });
    }

    QTcpServer* m_server = nullptr;
    QString m_scheme;
};

// Starts the work and waits (really, on Qt's loop) for `finished`, which may come at once.
template <typename T>
bool startAndWait(T* object, void (T::*start)()) {
    QEventLoop loop;
    bool done = false;
    // Connected before the start, because a refusal can finish inside the start call itself. The
    // local loop is the context object, so the connection ends with this function.
    QObject::connect(object, &T::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    // Bounds the wait: if the signal never comes the loop quits, `done` stays false and the
    // caller's expectation fails instead of the test hanging.
    QTimer::singleShot(qp::test::msecs(qp::test::kSessionBound), &loop, &QEventLoop::quit);
    (object->*start)();
    // Quitting a loop that is not running has no effect, so entering it after an immediate finish
    // would wait for the whole time limit.
    if (!done) {
        loop.exec();
    }
    return done;
}

class UpdateTest : public ::testing::Test {
protected:
    // One set of certificates serves the whole suite, so the servers and the clients that trust
    // them use the same authority.
    static void SetUpTestSuite() { certificates = new TestCertificates(TestCertificates::make()); }
    static void TearDownTestSuite() { delete certificates; }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The folder sits one level below the temporary directory, so a file that escaped through
        // "../" would still land where a test can look for it.
        ASSERT_TRUE(QDir(dir.path()).mkpath("Updates"));
        corelog::setSink([this](const QString& line) { log.append(line); });
    }
    void TearDown() override { corelog::setSink(nullptr); }

    QString updates() const { return dir.filePath("Updates"); }
    // The prefix goes into a regular expression unescaped, so it must not contain special
    // characters. The anchor keeps it from matching in the middle of a line.
    QStringList logged(const QString& prefix) const { return log.filter(QRegularExpression('^' + prefix)); }

    // Runs one check; answers the announcements made.
    QList<QVariantMap> check(FakeUpdateServer& server, bool trustAuthority, bool downloadedAlready = false,
                             const QString& url = QString()) {
        // The 7 is the session id, which comes back in the offer. An empty url stands for the
        // usual manifest address on the given server.
        UpdateChecker checker(&network, url.isEmpty() ? server.root() + "/QorPhoneforMac.xml" : url, 7);
        checker.ownVersion = "15.0.37002.0";
        if (trustAuthority) {
            // Without this the server's certificate does not verify, which is what the untrusted
            // rows rely on.
            checker.setCaCertificates({certificates->authority});
        }
        QList<QVariantMap> offers;
        checker.onUpdateAvailable = [&](const QVariantMap& offer) { offers.append(offer); };
        checker.hasDownloadedUpdate = [&] { return downloadedAlready; };
        EXPECT_TRUE(startAndWait(&checker, &UpdateChecker::startCheck));
        // The check is finished but its offer is only queued; runPending delivers it. The checker
        // and the list that the callback writes to are still alive at that point.
        EXPECT_TRUE(offers.isEmpty());  // announcements wait for the main loop
        loop.runPending();
        return offers;
    }

    static TestCertificates* certificates;
    FakeMainLoop loop;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    QStringList log;
};

TestCertificates* UpdateTest::certificates = nullptr;

TEST_F(UpdateTest, NewerVersionIsAnnouncedWithTheDefaultImage) {
    FakeUpdateServer server(certificates);
    server.routes["/Kelvo/QorPhoneforMac.xml"] = {200, "<m>\n<version>\n 15.0.37003.0 \n</version>\n</m>"};
    // The address is written with a backslash before the file name, and the recorded request shows
    // that it went out as a forward slash.
    const QString backslashed = server.root() + "\\QorPhoneforMac.xml";
    const QList<QVariantMap> offers = check(server, true, false, backslashed);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0], (QVariantMap{{"sessionId", 7}, {"updateFileName", "QorPhoneforMac.zip"}}));
    EXPECT_EQ(server.requested, QStringList{"/Kelvo/QorPhoneforMac.xml"});
    EXPECT_EQ(logged("UPC:"), QStringList{"UPC: update available, new version 15.0.37003.0"});
}

// Every row must end without an offer, but the log tells the reasons apart. An equal, older or
// empty version and a body that is not XML leave no UPC line at all. A bad file name and an
// already downloaded update are still logged as available first and dropped afterwards. The 404
// row carries version 99 to show that the body of a failed reply is not used.
TEST_F(UpdateTest, ChecksThatAnnounceNothing) {
    struct Row {
        const char* what;
        int status;
        const char* body;
        bool trusted;
        bool downloaded;
        const char* logPrefix;  // the first UPC line, or null for none
        const char* alsoLogged = nullptr;
    } rows[] = {
        {"equal version", 200, "<m><version>15.0.37002.0</version></m>", true, false, nullptr},
        {"older version", 200, "<m><version>15.0.1</version></m>", true, false, nullptr},
        {"empty version", 200, "<m><version> </version></m>", true, false, nullptr},
        {"not found", 404, "<m><version>99</version></m>", true, false, "UPC: statusCode 404"},
        {"not XML", 200, "<html><body>maintenance", true, false, nullptr},
        {"file outside the folder", 200, "<m><version>99</version><file>../x</file></m>", true, false,
         "UPC: update available", "UPC: update refused"},
        {"untrusted certificate", 200, "<m><version>99</version></m>", false, false, "UPC: error"},
        {"already downloaded", 200, "<m><version>99</version></m>", true, true, "UPC: update available"},
    };
    for (const Row& r : rows) {
        FakeUpdateServer server(certificates);
        server.routes["/Kelvo/QorPhoneforMac.xml"] = {r.status, r.body};
        log.clear();
        EXPECT_TRUE(check(server, r.trusted, r.downloaded).isEmpty()) << r.what;
        const QStringList lines = logged("UPC:");
        // A null prefix demands silence, not merely the absence of one particular message.
        if (r.logPrefix == nullptr) {
            EXPECT_TRUE(lines.isEmpty()) << r.what << ": " << lines.join(" | ").toStdString();
        } else {
            ASSERT_FALSE(lines.isEmpty()) << r.what;
            EXPECT_TRUE(lines.first().startsWith(r.logPrefix))
                << r.what << ": " << lines.first().toStdString();
        }
        if (r.alsoLogged != nullptr) {
            EXPECT_FALSE(logged(r.alsoLogged).isEmpty()) << r.what;
        }
    }
}

// Couples a downloader with a record of how it ended: `stored` stays null unless an image was
// kept, and `failed` counts the calls of onFailed. Both callbacks capture this object, so it has
// to stay where it was constructed.
class DownloadRun {
public:
    DownloadRun(QNetworkAccessManager* network, const QString& root, const QString& file,
                const QString& folder, const QSslCertificate* authority)
        : downloader(network, root, file, folder) {
        if (authority != nullptr) {
            downloader.setCaCertificates({*authority});
        }
        downloader.onDownloaded = [this](const QString& path) { stored = path; };
        downloader.onFailed = [this] { ++failed; };
    }
    void run() { EXPECT_TRUE(startAndWait(&downloader, &UpdateDownloader::startDownload)); }

    UpdateDownloader downloader;
    QString stored;
    int failed = 0;
};

TEST_F(UpdateTest, DownloadKeepsTheImageUnderItsSavedName) {
    FakeUpdateServer server(certificates);
    // A TLS record carries at most 16 KiB, so these 100000 bytes need at least seven, and the
    // image has to be put together from several pieces.
    const QByteArray image(100000, 'i');
    server.routes["/Kelvo/QorPhoneforMac.zip"] = {200, image};
    DownloadRun run(&network, server.root(), "QorPhoneforMac.zip", updates(), &certificates->authority);
    run.run();
    // The .zip name that was requested is stored with the ending .dmg, whereas a .tar.gz name
    // keeps its ending, as the write-failure test shows.
    EXPECT_EQ(run.stored, QDir(updates()).filePath("QorPhoneforMac.dmg"));
    EXPECT_EQ(run.failed, 0);
    QFile file(run.stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), image);
    EXPECT_EQ(logged("UPL:"), QStringList{"UPL: update done"});
}

// Each row must report failure exactly once and leave nothing behind. The refused names and the
// untrusted certificate must also stop the download before a request reaches the server; only the
// missing file gets that far.
TEST_F(UpdateTest, FailedDownloadsVoidTheOffer) {
    struct Row {
        const char* what;
        const char* file;
        bool trusted;
        const char* logPrefix;
        bool requested;  // the request reached the server
    } rows[] = {
        {"not found", "gone.zip", true, "UPL: statusCode 404", true},
        {"untrusted certificate", "QorPhoneforMac.zip", false, "UPL: error", false},
        {"file outside the folder", "../x", true, "UPL: update refused", false},
        {"hidden file", ".profile", true, "UPL: update refused", false},
    };
    for (const Row& r : rows) {
        FakeUpdateServer server(certificates);
        server.routes["/Kelvo/QorPhoneforMac.zip"] = {200, "image"};
        log.clear();
        DownloadRun run(&network, server.root(), r.file, updates(),
                        r.trusted ? &certificates->authority : nullptr);
        run.run();
        EXPECT_EQ(run.failed, 1) << r.what;
        EXPECT_TRUE(run.stored.isNull()) << r.what;
        ASSERT_FALSE(logged("UPL:").isEmpty()) << r.what;
        EXPECT_TRUE(logged("UPL:").first().startsWith(r.logPrefix)) << r.what;
        EXPECT_EQ(server.requested.isEmpty(), !r.requested) << r.what;
        // Hidden entries are listed too, so a leftover partial file with a leading dot would be
        // noticed.
        EXPECT_TRUE(QDir(updates()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << r.what;
    }
    // This is where "../x" would have landed, seen from the Updates folder.
    EXPECT_FALSE(QFile::exists(dir.filePath("x")));
}

TEST_F(UpdateTest, WriteFailureRecordsNothingAndKeepsTheOldFile) {
    const QString target = QDir(updates()).filePath("QorPhone-15.1.tar.gz");
    {
        // The inner scope closes the file, so its content is on disk before the download starts.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous image");
    }
    FakeUpdateServer server(certificates);
    // 512 KiB is eight times the limit set below, so the write is bound to fail part of the way
    // through.
    server.routes["/Kelvo/QorPhone-15.1.tar.gz"] = {200, QByteArray(512 * 1024, 'i')};

    // A disk that fills up after 64 KiB: writes past the limit fail (the signal is ignored, as with a full
    // disk only the write fails).
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, because an unprivileged process could
    // not raise it again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    DownloadRun run(&network, server.root(), "QorPhone-15.1.tar.gz", updates(), &certificates->authority);
    run.run();
    // The limit and the signal handler apply to the whole process, so both are put back before
    // anything is checked. No ASSERT may stand between setting and restoring them, since it would
    // leave the test early with the limit in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(run.stored.isNull());
    EXPECT_EQ(run.failed, 0);  // the offer stays: space may be freed
    EXPECT_EQ(logged("UPL:"), QStringList{"UPL: update cannot save file"});
    // Only the old file remains, so the partial download has been removed, and the check below
    // shows that the old content was not touched.
    EXPECT_EQ(QDir(updates()).entryList(QDir::Files | QDir::Hidden), QStringList{"QorPhone-15.1.tar.gz"});
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "previous image");
}

}  // namespace
