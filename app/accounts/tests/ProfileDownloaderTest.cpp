/*
 * Runs ProfileDownloader against a local HTTPS server and checks what it reports for good,
 * refused, oversized, stalled and abandoned downloads. The usual path is fetch: it sets up a
 * downloader, waits on a Qt event loop and returns what onFinished delivered, together with how
 * often it was called. That count matters as much as the data, because a download must complete
 * exactly once. The server's certificate is signed by a test authority that a download knows only
 * when the test hands it over.
 */
#include "app/accounts/ProfileDownloader.h"
#include "app/accounts/tests/TestHttpsServer.h"

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>

namespace {

class DownloadTest : public ::testing::Test {
protected:
    // The certificates are made once and shared by the tests of this suite; TearDownTestSuite
    // deletes them after the last one.
    static void SetUpTestSuite() { certificates = new TestCertificates(TestCertificates::make()); }
    static void TearDownTestSuite() { delete certificates; }
    void SetUp() override {
        // The sink holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture is destroyed.
        corelog::setSink([this](const QString& line) { log << line; });
    }
    void TearDown() override { corelog::setSink(nullptr); }

    struct Result {
        int calls = 0;
        std::optional<QByteArray> data;
        bool tooLarge = false;
    };
    // Runs one download to its end on Qt's loop.
    Result fetch(const QString& url, bool trusted, int timeoutMs = qp::test::msecs(qp::test::kStepBound)) {
        // A manager per download: resumed TLS sessions must not stand in for a verification.
        QNetworkAccessManager network;
        ProfileDownloader d(&network, url, timeoutMs);
        if (trusted)
            d.setCaCertificates({certificates->authority});
        Result r;
        d.onFinished = [&](const std::optional<QByteArray>& data) {
            ++r.calls;
            r.data = data;
            // Read inside the callback, so the flag has to be right at the moment of completion
            // and not only afterwards.
            r.tooLarge = d.tooLarge();
        };
        QEventLoop loop;
        QObject::connect(&d, &ProfileDownloader::finished, &loop, &QEventLoop::quit);
        // A backstop: if finished never comes, the loop still ends and calls stays 0, which fails
        // the test instead of hanging it.
        QTimer::singleShot(qp::test::msecs(qp::test::kSessionBound), &loop, &QEventLoop::quit);
        d.download();
        // A download can complete inside download() itself. Its quit would then reach a loop that
        // is not running yet and be lost, and exec would sit out the whole backstop.
        if (r.calls == 0)
            loop.exec();
        return r;
    }

    static TestCertificates* certificates;
    QStringList log;
};

TestCertificates* DownloadTest::certificates = nullptr;

TEST_F(DownloadTest, AnswersTable) {
    TestHttpsServer server(*certificates);
    server.routes[u"/prov/101.qorconfig"_qs] = {200, "<p/>", false};
    server.routes[u"/prov/empty.qorconfig"_qs] = {200, "", false};
    server.routes[u"/prov/moved.qorconfig"_qs] = {302, "elsewhere", false};
    // The body is exactly the cap in size and must still be accepted; the route below adds one
    // byte and must be refused.
    const QByteArray atCap(caps::kProvisioningFile, ' ');
    server.routes[u"/prov/atcap.qorconfig"_qs] = {200, atCap, false};
    server.routes[u"/prov/pastcap.qorconfig"_qs] = {200, atCap + ' ', false};
    server.routes[u"/prov/endless.qorconfig"_qs] = {200, {}, false, true};
    const struct {
        const char* what;
        QString url;
        bool trusted;
        std::optional<QByteArray> expected;
        bool tooLarge = false;
    } cases[] = {
        {"200", server.url(u"/prov/101.qorconfig"_qs), true, QByteArray("<p/>")},
        {"backslashes", server.url(u"\\prov\\101.qorconfig"_qs), true, QByteArray("<p/>")},
        {"404", server.url(u"/prov/none.qorconfig"_qs), true, std::nullopt},
        {"other status", server.url(u"/prov/moved.qorconfig"_qs), true, std::nullopt},
        {"empty body", server.url(u"/prov/empty.qorconfig"_qs), true, std::nullopt},
        {"server signed by an authority we do not know", server.url(u"/prov/101.qorconfig"_qs), false,
         std::nullopt},
        {"not a web link", u"file:///etc/passwd"_qs, true, std::nullopt},
        {"as large as the cap", server.url(u"/prov/atcap.qorconfig"_qs), true, atCap},
        {"one byte past the cap", server.url(u"/prov/pastcap.qorconfig"_qs), true, std::nullopt, true},
        {"a body that never ends", server.url(u"/prov/endless.qorconfig"_qs), true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const Result r = fetch(c.url, c.trusted);
        EXPECT_EQ(r.calls, 1) << c.what;
        EXPECT_EQ(r.data, c.expected) << c.what;
        // Separates the two ways of having no data: a 404 leaves tooLarge false, a body past the
        // cap sets it.
        EXPECT_EQ(r.tooLarge, c.tooLarge) << c.what;
    }
    // Covers the lines logged during all the rows above: the path of a provisioning link must not
    // show up in the log, whether the download worked or not.
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(u"/prov/")) << line.toStdString();
}

TEST_F(DownloadTest, AnAuthorityNoLongerTrustedFailsOnTheSameManager) {
    TestHttpsServer server(*certificates);
    server.routes[u"/p"_qs] = {200, "<p/>", false};
    QNetworkAccessManager shared;
    // The order matters: the trusted download goes first, so the shared manager has a verified
    // connection it could reuse. The second must fail all the same.
    for (bool trusted : {true, false}) {
        ProfileDownloader d(&shared, server.url(u"/p"_qs), 10000);
        if (trusted)
            d.setCaCertificates({certificates->authority});
        std::optional<QByteArray> got;
        d.onFinished = [&](const std::optional<QByteArray>& data) { got = data; };
        QEventLoop loop;
        QObject::connect(&d, &ProfileDownloader::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(qp::test::msecs(qp::test::kSessionBound), &loop, &QEventLoop::quit);
        d.download();
        loop.exec();
        EXPECT_EQ(got.has_value(), trusted);
    }
}

TEST_F(DownloadTest, ATimeOutCompletesAsFailed) {
    TestHttpsServer server(*certificates);
    server.routes[u"/slow"_qs] = {200, "", true};
    constexpr int kDownloadTimeOutMs = 300;  // the downloader's own, which this test is about
    const Result r = fetch(server.url(u"/slow"_qs), true, kDownloadTimeOutMs);
    // One call shows that the downloader's own 300 ms ended the wait; had the loop's backstop
    // ended it, the count would be 0.
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.data);
}

TEST_F(DownloadTest, DisposingARunningDownloadCompletesItOnce) {
    TestHttpsServer server(*certificates);
    server.routes[u"/slow"_qs] = {200, "", true};
    QNetworkAccessManager network;
    ProfileDownloader d(&network, server.url(u"/slow"_qs), 10000);
    int calls = 0;
    d.onFinished = [&](const std::optional<QByteArray>& data) {
        ++calls;
        EXPECT_FALSE(data);
    };
    d.download();
    // No event loop runs in this test, so the completion has to come from within dispose() itself.
    // The first call brings the count to 1 and the second must leave it there.
    d.dispose();
    d.dispose();
    EXPECT_EQ(calls, 1);
}

}  // namespace
