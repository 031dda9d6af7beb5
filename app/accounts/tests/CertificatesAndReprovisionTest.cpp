/*
 * Runs certificate import and account re-provisioning end to end against temporary folders, a fake
 * host and a local HTTPS server. A dropped file is read on the thread pool, checked, turned into a
 * question held by the fake host, and installed only once the test calls that question's answer
 * callback. Outcomes are observed through the captured log, the host's recorded calls and the
 * files left on disk. The log also serves as the signal that background work has finished, so the
 * wait helpers depend on its wording. The re-provisioning tests build on the certificate fixture,
 * because their HTTPS download uses the same generated authority.
 */
#include "app/accounts/CertificateQuestion.h"
#include "app/accounts/CertificateStore.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"
#include "app/accounts/tests/TestHttpsServer.h"

#include "app/core/CoreLog.h"
#include "app/kelvo/QKDates.h"
#include "testing/QtWait.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

namespace {

// Gives each test its own folders and log, while the generated certificates are shared by the
// whole suite. The log sink and the profiles folder are process-wide, so TearDown() has to reset
// both.
class CertificateTest : public ::testing::Test {
protected:
    // The derived ReprovisionTest inherits this pair, so the hooks run again for that suite and
    // fill the shared pointer anew.
    static void SetUpTestSuite() { certificates = new TestCertificates(TestCertificates::make()); }
    static void TearDownTestSuite() { delete certificates; }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("Profiles"));
        // write() creates no folders, so the subfolder must exist before a test writes "sub/...".
        QDir(dir.path()).mkpath(QStringLiteral("Certificates/sub"));
        corelog::setSink([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        // The sink captures this fixture; left installed, a later log line would reach a destroyed
        // object.
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
    }
    QString certs() const { return dir.filePath(QStringLiteral("Certificates")); }
    // Takes a name relative to the certificates folder and returns the full path. The bytes are
    // flushed when the local QFile is destroyed on return, so callers can read the file at once.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(QDir(certs()).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    qsizetype certificateLines() const { return log.filter(u"CRT: "_qs).size(); }
    // Hands the file in as a drop does: it is read on the pool, so nothing of it is seen until the event
    // loop runs; then waits for its outcome (every outcome logs a line).
    void offer(SIPAccountsManager& manager, const QString& path) {
        // Counting from here keeps the outcome lines of earlier offers from ending the wait too
        // soon.
        const qsizetype before = certificateLines();
        manager.checkImportCertificate(path);
        EXPECT_EQ(certificateLines(), before) << "read on the window's thread";
        EXPECT_TRUE(qp::test::processUntil([&] { return certificateLines() > before; }));
    }

    static TestCertificates* certificates;
    QTemporaryDir dir;
    QStringList log;
};

TestCertificates* CertificateTest::certificates = nullptr;

// Feeds the checker one fault per row and matches a fragment of the logged reason, so a row
// refused for the wrong reason fails as well.
TEST_F(CertificateTest, CertificateTestTable) {
    const QByteArray pem = certificates->authority.toPem();
    // The table relies on this exact LF header: the CRLF row is made by replacing those line ends.
    ASSERT_TRUE(pem.startsWith("-----BEGIN CERTIFICATE-----\n"));
    QByteArray crlf = pem;
    crlf.replace("\n", "\r\n");
    // Each row gets past the checks before its own. Dropping just the last newline already breaks
    // the suffix, "hello world" is valid base64 but no certificate, and a body of kMaxFileBytes
    // plus its header and footer exceeds the cap.
    const struct {
        const char* name;
        QByteArray bytes;
        bool accepted;
        const char* logged;
    } cases[] = {
        {"good.crt", pem, true, "passed"},
        {"windows.crt", crlf, false, "invalid prefix"},
        {"nosuffix.crt", pem.chopped(1), false, "invalid suffix"},
        {"notbase64.crt", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", false,
         "not base64"},
        {"notx509.crt",
         "-----BEGIN CERTIFICATE-----\n" + QByteArray("hello world").toBase64() +
             "\n-----END CERTIFICATE-----\n",
         false, "not a readable certificate"},
        // Never read whole: a file past the size of any certificate.
        {"huge.crt",
         "-----BEGIN CERTIFICATE-----\n" + QByteArray(certstore::kMaxFileBytes, 'A') +
             "\n-----END CERTIFICATE-----\n",
         false, "larger than"},
    };
    for (const auto& c : cases) {
        // Without this, a reason logged for an earlier row could satisfy the match for this one.
        log.clear();
        EXPECT_EQ(certstore::checkCertificate(write(QString::fromLatin1(c.name), c.bytes)), c.accepted)
            << c.name;
        EXPECT_TRUE(log.join(u'\n').contains(QLatin1String(c.logged))) << c.name;
    }
    EXPECT_FALSE(certstore::checkCertificate(dir.filePath(QStringLiteral("none.crt"))));
}

TEST_F(CertificateTest, StoreIsTheConcatenationOfAcceptedFiles) {
    EXPECT_TRUE(certstore::buildCertificatesDatabase(certs(), QString()).isEmpty());
    write(QStringLiteral("broken.cer"), "junk");
    // A folder holding nothing but rejected files behaves like an empty one: an empty path comes
    // back and no store file is left.
    EXPECT_TRUE(certstore::buildCertificatesDatabase(certs(), QString()).isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(certs()).filePath(QStringLiteral("certdb.db"))));

    const QByteArray a = certificates->authority.toPem();
    const QByteArray b = certificates->server.toPem();
    write(QStringLiteral("a.crt"), a);
    write(QStringLiteral("sub/b.cer"), b);
    // Holds the same valid bytes as a.crt, so only its extension keeps it out; if it were taken,
    // the store would have three certificates instead of two.
    write(QStringLiteral("ignored.pem"), a);
    const QString store = certstore::buildCertificatesDatabase(certs(), QString());
    ASSERT_FALSE(store.isEmpty());
    QFile f(store);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The accepted files are joined byte for byte with nothing between them, the top folder's file
    // before the subfolder's. The broken.cer written earlier adds nothing.
    EXPECT_EQ(f.readAll(), a + b);
    EXPECT_EQ(certstore::loadDatabase(store).size(), 2);
    // Rebuilt every time: a removed certificate leaves the store.
    QFile::remove(QDir(certs()).filePath(QStringLiteral("sub/b.cer")));
    EXPECT_EQ(certstore::loadDatabase(certstore::buildCertificatesDatabase(certs(), QString())).size(), 1);
}

// A missing file reads as empty, so comparing the result with a PEM also fails when nothing was
// installed.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(CertificateTest, ADroppedCertificateIsTrustedOnlyWhenTheUserSaysSo) {
    FakeAccountsHost host;
    SIPAccountsManager manager(&host, dir.filePath(QStringLiteral("Profiles")), certs());
    // The source lies outside the certificates folder, so a file appearing there can only come
    // from the manager.
    QTemporaryDir desktop;
    const QString dropped = desktop.filePath(QStringLiteral("pbx.crt"));
    // Rewrites the same path each time and closes it before offering, since the read happens on
    // another thread and must find the complete bytes.
    auto drop = [&](const QByteArray& bytes) {
        QFile f(dropped);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        offer(manager, dropped);
    };
    const QString installed = QDir(certs()).filePath(QStringLiteral("pbx.crt"));
    const QByteArray authority = certificates->authority.toPem();
    const QByteArray server = certificates->server.toPem();

    // A file that is no certificate is refused before anyone is asked.
    drop("junk");
    EXPECT_TRUE(host.certificateQuestions.empty());

    // Asked even the first time; declining leaves nothing trusted anywhere.
    drop(authority);
    ASSERT_EQ(host.certificateQuestions.size(), 1u);
    // From here on this name hides the fixture's offer() in the test body; the drop lambda above
    // still calls the fixture's.
    const certstore::Offer& offer = host.certificateQuestions[0].offer;
    EXPECT_EQ(offer.certificate, certificates->authority);
    EXPECT_EQ(offer.fileName, u"pbx.crt");
    EXPECT_FALSE(offer.replaces);
    host.certificateQuestions[0].answer(false);
    EXPECT_FALSE(QFile::exists(installed));
    EXPECT_TRUE(manager.extraAuthorities().isEmpty());
    EXPECT_TRUE(log.contains(u"CRT: certificate [pbx.crt] not trusted, the user declined"_qs));

    // Accepted: what was shown is installed, even if the file changed while the question was open.
    drop(authority);
    ASSERT_EQ(host.certificateQuestions.size(), 2u);
    drop(server);  // a second question for the changed file; the first stays as it was
    ASSERT_EQ(host.certificateQuestions.size(), 3u);
    // The dropped file now holds the server certificate, yet the authority's bytes get installed:
    // the answer uses what its question captured and does not read the path again.
    host.certificateQuestions[1].answer(true);
    EXPECT_EQ(fileBytes(installed), authority);
    EXPECT_EQ(manager.extraAuthorities(), QList<QSslCertificate>{certificates->authority});

    // Replacing asks the same way, and says it replaces.
    EXPECT_FALSE(host.certificateQuestions[2].offer.replaces);
    drop(server);
    ASSERT_EQ(host.certificateQuestions.size(), 4u);
    EXPECT_TRUE(host.certificateQuestions[3].offer.replaces);
    // One question is answered twice: declining leaves the installed authority untouched, and
    // accepting afterwards still installs the server certificate.
    host.certificateQuestions[3].answer(false);
    EXPECT_EQ(fileBytes(installed), authority);
    host.certificateQuestions[3].answer(true);
    EXPECT_EQ(fileBytes(installed), server);
}

TEST_F(CertificateTest, AnAnswerAfterTheManagerIsGoneDoesNothing) {
    FakeAccountsHost host;
    const QString dropped = write(QStringLiteral("sub/late.crt"), certificates->authority.toPem());
    {
        // The inner scope destroys the manager while the host, which outlives it, still holds the
        // unanswered question.
        SIPAccountsManager manager(&host, dir.filePath(QStringLiteral("Profiles")), certs());
        offer(manager, dropped);
    }
    ASSERT_EQ(host.certificateQuestions.size(), 1u);
    host.certificateQuestions[0].answer(true);
    EXPECT_FALSE(QFile::exists(QDir(certs()).filePath(QStringLiteral("late.crt"))));

    // A read that comes back after the manager is gone asks nothing.
    {
        SIPAccountsManager manager(&host, dir.filePath(QStringLiteral("Profiles")), certs());
        // Called directly because offer() would run the event loop and let the read finish while
        // the manager still exists.
        manager.checkImportCertificate(dropped);
    }
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(qp::test::msecs(qp::test::kStepBound)));
    // The pool has finished, but a queued result would still be waiting for this thread;
    // delivering it here makes the unchanged count meaningful.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host.certificateQuestions.size(), 1u);
}

// A certificate handed in that is past its cap or cannot be read is refused with its reason (a notice for
// the cap) and nobody is asked; the read happens while the event loop goes on.
TEST_F(CertificateTest, AnOversizeOrUnreadableCertificateIsRefusedWithItsReason) {
    FakeAccountsHost host;
    SIPAccountsManager manager(&host, dir.filePath(QStringLiteral("Profiles")), certs());
    QTemporaryDir desktop;
    const QString big = desktop.filePath(QStringLiteral("big.crt"));
    QFile sparse(big);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64{1} << 30));  // no disk used
    sparse.close();
    ASSERT_TRUE(QDir(desktop.path()).mkdir(QStringLiteral("folder.crt")));
    // A null notice means that the host must receive no call at all for that file.
    struct Case {
        const char* file;
        const char* logged;
        const char* notice;
    };
    const Case cases[] = {
        {"big.crt", "is larger than 65536 bytes", "certificateFileTooLarge big.crt"},
        {"folder.crt", "cannot be accessed: not a regular file", nullptr},
        {"missing.crt", "cannot be accessed: No such file or directory", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        host.calls.clear();
        log.clear();
        const QString path = desktop.filePath(QString::fromLatin1(c.file));
        offer(manager, path);
        // Compares the whole log, so a second line for the same refusal would fail too.
        EXPECT_EQ(log, QStringList({QStringLiteral("CRT: Error, certificate [%1] ").arg(path) +
                                    QString::fromLatin1(c.logged)}));
        EXPECT_EQ(host.calls, c.notice ? QStringList({QString::fromLatin1(c.notice)}) : QStringList());
    }
    EXPECT_TRUE(host.certificateQuestions.empty());
}

TEST_F(CertificateTest, TheQuestionShowsWhatTheCertificateIsAndDefaultsToCancel) {
    certstore::Offer offer;
    // The line break must show up as U+FFFD, so that a file name cannot add lines of its own to
    // the question.
    offer.fileName = QStringLiteral("pbx\n.crt");
    offer.certificate = certificates->server;
    offer.pem = certificates->server.toPem();
    offer.replaces = true;
    // The translator returns most keys unchanged, which lets the checks look for the keys
    // themselves; only the validity text needs a real pattern with places for two dates.
    std::unique_ptr<QMessageBox> box(certificateQuestion(
        offer, [](const QString& k) { return k == u".crt.valid" ? QStringLiteral("%1 - %2") : k; }));
    // The fingerprint's two lines read as one when the break is taken for the byte separator.
    const QString text = box->text() + u'\n' + box->text().replace(u'\n', u':');
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    for (const QString& shown :
         {certificates->server.subjectInfo(QSslCertificate::CommonName).value(0),
          certificates->authority.subjectInfo(QSslCertificate::CommonName).value(0),
          certstore::sha256Fingerprint(certificates->server), u"pbx\uFFFD.crt"_qs, u".crt.replaces"_qs})
        EXPECT_TRUE(text.contains(shown)) << shown.toStdString() << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(kelvo::localDateTimeText(certificates->server.expiryDate().toLocalTime())));
    // 32 digest bytes give 64 hex digits and 31 separators, 95 characters in all.
    EXPECT_EQ(certstore::sha256Fingerprint(certificates->server).size(), 32 * 3 - 1);

    // Enter answers with the default: Cancel.
    box->open();
    QTest::keyClick(box.get(), Qt::Key_Return);
    EXPECT_FALSE(box->isVisible());
    EXPECT_FALSE(isTrustAnswer(box.get()));
    EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::Cancel));
    box->open();
    QTest::keyClick(box.get(), Qt::Key_Escape);
    EXPECT_FALSE(isTrustAnswer(box.get()));
    box->open();
    // The accepting button is found by its label, which is the bare key because the translator
    // echoes it.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == u".crt.trust")
            b->click();
    EXPECT_TRUE(isTrustAnswer(box.get()));
}

// Any host on the office network can answer discovery: Enter and Escape must not install its account.
TEST(DiscoveredProfileQuestion, NamesTheHostAndDefaultsToNo) {
    // The URL carries a query so the test can check that the address is shown while the token's
    // value is not.
    std::unique_ptr<QMessageBox> box(discoveredProfileQuestion(
        QStringLiteral("pbx.example\n"), QStringLiteral("https://pbx.example/prov?token=secret"),
        [](const QString& k) { return k; }));
    EXPECT_TRUE(box->text().contains(u".pnp.confirm"));
    EXPECT_TRUE(box->text().contains(u"https://pbx.example/prov"));
    EXPECT_FALSE(box->text().contains(u"secret"));
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        box->open();
        QTest::keyClick(box.get(), Qt::Key(key));
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::No)) << key;
    }
    box->open();
    box->button(QMessageBox::Yes)->click();
    EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::Yes));
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), u".yes");
}

// Adds a manager with one active account, whose password "old" shows whether a download replaced
// it.
class ReprovisionTest : public CertificateTest {
protected:
    void SetUp() override {
        CertificateTest::SetUp();
        // The HTTPS client needs an authority that the test server's certificate chains to, so the
        // file is in place before the manager is created.
        write(QStringLiteral("test-authority.crt"), certificates->authority.toPem());
        manager =
            std::make_unique<SIPAccountsManager>(&host, dir.filePath(QStringLiteral("Profiles")), certs());
        SIPAccountProfile p;
        p.m_name = QStringLiteral("Alpha");
        p.m_user = p.m_id = QStringLiteral("101");
        p.m_password = QStringLiteral("old");
        p.m_pbxpublicip = QStringLiteral("pbx.example.com");
        p.m_enabled = true;
        // The profile has to be on disk before loadAccounts() reads the folder; the tests then
        // work on the manager's loaded account, not on this local one.
        ASSERT_TRUE(p.save2());
        manager->loadAccounts();
    }
    // Starts the engine through the gate with a pending re-provisioning from url; waits for its end.
    bool reprovisionFrom(const QString& url) {
        SIPAccountProfile* p = manager->getCurrentActiveAccount();
        p->m_prvurl = p->m_prvurlextern = url;
        p->m_pbxlocalip.clear();
        p->buildQKConnections();
        p->m_reprovisionPending = true;
        // True means the engine started at once, without a download. The tests expect false, which
        // says that re-provisioning took this pass.
        if (manager->abbaStartSipEngine(true, 0))
            return true;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (host.calls.contains(u"reprovisionComplete 0"_qs))
                loop.quit();
        });
        poll.start(10);
        // Bounds the wait. A timeout also returns false, so callers check the log and the password
        // to learn how the download ended.
        QTimer::singleShot(qp::test::msecs(qp::test::kSessionBound), &loop, &QEventLoop::quit);
        loop.exec();
        return false;
    }
    // Declared before the manager so that it is destroyed after it; the manager is given a pointer
    // to this host.
    FakeAccountsHost host;
    std::unique_ptr<SIPAccountsManager> manager;
};

TEST_F(ReprovisionTest, ADownloadedFileIsImportedAndSavedThenTheEngineStarts) {
    TestHttpsServer server(*certificates);
    server.routes[u"/prov/101.qorconfig"_qs] = {
        200,
        "<Provisioning><Extension>101</Extension><AuthPass>new</AuthPass><PBXPublicAddr>pbx.example.com"
        "</PBXPublicAddr></Provisioning>",
        false};
    EXPECT_FALSE(reprovisionFrom(server.url(u"/prov/101.qorconfig"_qs)));
    EXPECT_TRUE(log.contains(u"RPV: provisioning OK"_qs));
    EXPECT_EQ(manager->getCurrentActiveAccount()->m_password, u"new");
    // Reading the file into a fresh profile proves that the new password was saved, not merely
    // changed in memory.
    SIPAccountProfile saved;
    ASSERT_TRUE(saved.loadFromFile(manager->getCurrentActiveAccount()->m_path, false));
    EXPECT_EQ(saved.m_password, u"new");
    // Nothing pending any more: the next pass starts the engine.
    EXPECT_TRUE(manager->abbaStartSipEngine(true, 0));
}

TEST_F(ReprovisionTest, AFailedDownloadKeepsTheProfileAndStillStarts) {
    // No route is registered, so the requested path has nothing to serve and the download fails.
    TestHttpsServer server(*certificates);
    EXPECT_FALSE(reprovisionFrom(server.url(u"/prov/none.qorconfig"_qs)));
    EXPECT_TRUE(log.contains(u"RPV: provisioning failed"_qs));
    EXPECT_TRUE(log.contains(u"RPV: starting SIP engine"_qs));
    EXPECT_EQ(manager->getCurrentActiveAccount()->m_password, u"old");
    // The failure also clears the pending state; otherwise this pass would return false again.
    EXPECT_TRUE(manager->abbaStartSipEngine(true, 0));
}

}  // namespace
