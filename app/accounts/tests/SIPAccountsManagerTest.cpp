#include "app/accounts/ProvisioningKeys.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"

#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/tests/PListShapes.h"
#include "app/core/tests/XmlShapes.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

namespace {

const QString kQorconfig = QStringLiteral(QP_SOURCE_DIR "/app/accounts/tests/fixtures/alice.qorconfig");

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("Profiles/sub"));
        QDir(dir.path()).mkpath(QStringLiteral("Certificates"));
        corelog::setSink([this](const QString& line) { log << line; });
        manager = std::make_unique<SIPAccountsManager>(&host, profiles(),
                                                       dir.filePath(QStringLiteral("Certificates")));
    }
    void TearDown() override {
        manager.reset();
        provisioning::applyKeySettings(QString(), QString());
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
    }
    QString profiles() const { return dir.filePath(QStringLiteral("Profiles")); }
    // The desktop's import reads on the thread pool and hands the file back through the event loop.
    void importFile(const QString& path) {
        manager->importFromDocuments(path);
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(qp::test::msecs(qp::test::kStepBound)));
        QCoreApplication::sendPostedEvents();
    }
    // A complete profile file; answers its path.
    QString account(const char* file, const char* name, bool enabled, const char* extGuid = "") {
        SIPAccountProfile p;
        p.m_name = QString::fromLatin1(name);
        p.m_user = QStringLiteral("101");
        p.m_id = QStringLiteral("101");
        p.m_password = QStringLiteral("pw");
        p.m_pbxpublicip = QStringLiteral("pbx.example.com");
        p.m_enabled = enabled;
        p.m_extguid = QString::fromLatin1(extGuid);
        p.m_path = QDir(profiles()).filePath(QString::fromLatin1(file));
        EXPECT_TRUE(p.save2());
        return p.m_path;
    }
    QStringList enabledFiles() {
        QStringList out;
        for (const QString& f : manager->profileFiles()) {
            QVariant v;
            plist::readFile(f, &v);
            if (v.toMap().value(QStringLiteral("account.enabled")).toBool())
                out << QFileInfo(f).fileName();
        }
        return out;
    }

    QTemporaryDir dir;
    FakeAccountsHost host;
    std::unique_ptr<SIPAccountsManager> manager;
    QStringList log;
};

TEST_F(ManagerTest, LoadSetsBadFilesAsideAndTheFirstEnabledProfileIsActive) {
    account("a.macprof", "Alpha", true);
    account("sub/b.macprof", "Beta", true);
    account("c.macprof", "Gamma", false);
    QFile junk(QDir(profiles()).filePath(QStringLiteral("junk.macprof")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a plist");
    junk.close();
    // A binary list whose root is the UTF-16 string "a\0b": once an abort at every start.
    QFile binary(QDir(profiles()).filePath(QStringLiteral("binary.macprof")));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    binary.write(
        QByteArray("bplist00\x63\x00\x61\x00\x00\x00\x62\x08"
                   "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x01"
                   "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0f",
                   48));
    binary.close();
    const QString nameless = account("d.macprof", " ", false);

    manager->loadAccounts();
    EXPECT_EQ(manager->profileCount(), 2);  // any number of enabled files, no fixed slots
    ASSERT_NE(manager->getCurrentActiveAccount(), nullptr);
    EXPECT_EQ(manager->getCurrentAccountName(false), u"Alpha");
    EXPECT_FALSE(QFile::exists(junk.fileName()));
    EXPECT_TRUE(QFile::exists(junk.fileName() + QStringLiteral(".bad")));
    EXPECT_TRUE(QFile::exists(nameless + QStringLiteral(".bad")));
    EXPECT_TRUE(QFile::exists(binary.fileName() + QStringLiteral(".bad")));
    EXPECT_EQ(manager->profileFiles().size(), 3);

    // Activation leaves exactly the chosen file enabled and notes the change of account.
    manager->activateAccountFilenameByFilename(QDir(profiles()).filePath(QStringLiteral("c.macprof")), true);
    EXPECT_EQ(enabledFiles(), QStringList({"c.macprof"}));
    EXPECT_TRUE(manager->hasCurrentAccountChanged());
    manager->activateAccountFilenameByFilename(QString(), false);
    EXPECT_TRUE(enabledFiles().isEmpty());

    // A reload works in place on the first slot.
    manager->activateAccountFilenameByFilename(QDir(profiles()).filePath(QStringLiteral("c.macprof")), true);
    SIPAccountProfile* before = manager->getCurrentActiveAccount();
    manager->loadAccounts();
    EXPECT_EQ(manager->getCurrentActiveAccount(), before);
    EXPECT_EQ(manager->getCurrentAccountName(false), u"Gamma");
    manager->activateAccountFilenameByFilename(QString(), false);
    manager->loadAccounts();
    EXPECT_EQ(manager->getCurrentActiveAccount(), nullptr);
    EXPECT_EQ(manager->getCurrentAccountName(true), u"T.accounts");
}

// Profiles that once crashed every start (arrays behind a comment or CDATA section starting in a quoted
// attribute value), built a tree 65,000 deep (behind quoted slashes) or took seconds at each of the several
// reads of a profile (keys of one bucket of the library's key table): the first three are set aside, the
// last is read like any other.
TEST_F(ManagerTest, HostileProfilesAreSetAsideOrReadLikeAnyOthers) {
    using namespace plistshapes;
    const QList<std::pair<QString, QByteArray>> aside = {
        {"comment.macprof", hiddenArrays(200000)},
        {"cdata.macprof", hiddenArrays(200000, true)},
        {"slashes.macprof", slashQuotedArrays(65000)},
    };
    for (const auto& [name, bytes] : aside) {
        QFile f(QDir(profiles()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString keys = account("keys.macprof", "Keys", true);
    QFile f(keys);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    const QByteArray dict = collidingKeysDict(1536, 478);
    ASSERT_TRUE(text.contains("<dict>"));
    text.replace(text.indexOf("<dict>"), 6, dict.left(dict.size() - qsizetype(strlen("</dict>"))));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();

    manager->loadAccounts();
    for (const auto& [name, bytes] : aside) {
        const QString path = QDir(profiles()).filePath(name);
        EXPECT_FALSE(QFile::exists(path)) << name.toStdString();
        EXPECT_TRUE(QFile::exists(path + QStringLiteral(".bad"))) << name.toStdString();
    }
    EXPECT_EQ(manager->profileCount(), 1);
    EXPECT_EQ(manager->getCurrentAccountName(false), u"Keys");
    EXPECT_TRUE(QFile::exists(keys));
}

// Profiles of every shape that cost the XML reader minutes at each of the several reads of a profile
// (thousands of attributes or namespace declarations on one tag, a DTD's attribute defaults) or might (the
// others), at 8 MB: each is read, or set aside as bad, in about the time of a plain file.
TEST_F(ManagerTest, ProfilesOfEveryCostlyXmlShapeAreReadOrSetAside) {
    QStringList paths;
    for (const xmlshapes::Shape& shape : xmlshapes::kShapes) {
        paths << QDir(profiles()).filePath(QStringLiteral("%1.macprof").arg(QLatin1String(shape.name)));
        QFile f(paths.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(shape.make(xmlshapes::kProfile, 8'000'000));
    }
    manager->loadAccounts();
    int kept = 0;
    for (const QString& path : paths) {
        EXPECT_NE(QFile::exists(path), QFile::exists(path + QStringLiteral(".bad"))) << path.toStdString();
        kept += QFile::exists(path) ? 1 : 0;
    }
    EXPECT_EQ(manager->profileCount(), kept);
    EXPECT_GE(kept, 1);  // the plain one at least
}

TEST_F(ManagerTest, ImportFromDocumentsCreatesOrOverwritesTheSameExtension) {
    importFile(kQorconfig);
    ASSERT_EQ(manager->profileFiles().size(), 1);
    const QString first = manager->profileFiles().front();
    EXPECT_EQ(host.calls, QStringList({"profileInstalled", "restartWholeEngine 0"}));
    EXPECT_EQ(enabledFiles().size(), 1);

    SIPAccountProfile p;
    ASSERT_TRUE(p.loadFromFile(first, false));
    const QString key = p.m_key;
    p.blockChatUser(QStringLiteral("202"), true, true);
    p.saveSwitchboardBridges({QVariantMap{{"vex", "9001"}}});

    importFile(kQorconfig);
    ASSERT_EQ(manager->profileFiles(), QStringList({first}));
    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(first, false));
    EXPECT_EQ(back.m_key, key);
    EXPECT_TRUE(back.isChatBlocked(QStringLiteral("202")));
    EXPECT_EQ(back.loadSwitchboardBridges().size(), 1);

    // Without an extension GUID every import is a new account.
    QTemporaryDir other;
    QFile src(kQorconfig);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    QByteArray xml = src.readAll();
    xml.replace("<EXTGUID>0f8fad5b-d9cb-469f-a165-70867728950e</EXTGUID>", "");
    const QString noGuid = other.filePath(QStringLiteral("bob.qorconfig"));
    QFile out(noGuid);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(xml);
    out.close();
    importFile(noGuid);
    importFile(noGuid);
    EXPECT_EQ(manager->profileFiles().size(), 3);
    EXPECT_EQ(enabledFiles().size(), 1);

    // A file that does not import changes nothing.
    host.calls.clear();
    importFile(other.filePath(QStringLiteral("missing.qorconfig")));
    EXPECT_TRUE(host.calls.isEmpty());
}

// A file past the cap is refused before it is read, with a notice naming it; one that is no regular file
// (a pipe nobody writes would hold the reader for ever) is refused too. Nothing is installed.
TEST_F(ManagerTest, ImportRefusesAFilePastItsCapOrNoRegularFile) {
    QTemporaryDir other;
    const QString huge = other.filePath(QStringLiteral("huge.qorconfig"));
    QFile sparse(huge);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64{1} << 30));  // no disk used
    sparse.close();
    const QString pipe = other.filePath(QStringLiteral("pipe.qorconfig"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    importFile(huge);
    EXPECT_EQ(host.calls, QStringList({"accountFileTooLarge huge.qorconfig"}));
    host.calls.clear();
    importFile(pipe);
    EXPECT_TRUE(host.calls.isEmpty()) << host.calls.join(u'\n').toStdString();
    EXPECT_TRUE(manager->profileFiles().isEmpty());
    EXPECT_TRUE(log.filter(u"not a regular file"_qs).size() == 1) << log.join(u'\n').toStdString();
}

TEST_F(ManagerTest, DownloadedProfileIsInstalledAndActivated) {
    QFile src(kQorconfig);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    manager->onGotDownloadedProfile(src.readAll());
    EXPECT_EQ(enabledFiles().size(), 1);
    EXPECT_EQ(host.calls, QStringList({"downloadedProfileInstalled"}));
    host.calls.clear();
    manager->onGotDownloadedProfile("<html>error page</html>");
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(manager->profileFiles().size(), 1);
}

TEST_F(ManagerTest, AccountsMenuTable) {
    auto kinds = [](const std::vector<AccountMenuEntry>& entries) {
        QStringList out;
        for (const auto& e : entries)
            out << (e.kind == AccountMenuEntry::Separator ? u"-"_qs
                    : e.kind == AccountMenuEntry::Configure
                        ? e.title
                        : QStringLiteral("%1:%2").arg(e.title).arg(e.tag));
        return out;
    };
    manager->loadAccounts();
    EXPECT_TRUE(manager->accountsMenu().empty());

    account("a.macprof", "Alpha", false);
    account("b.macprof", "Beta", false);
    manager->loadAccounts();
    EXPECT_EQ(kinds(manager->accountsMenu()), QStringList({"Alpha:0", "Beta:0", "-", "T.configaccounts..."}));

    QTemporaryDir only;
    FakeAccountsHost host2;
    SIPAccountsManager single(&host2, only.path(), QString());
    SIPAccountProfile p;
    p.m_name = QStringLiteral("Solo");
    p.m_user = p.m_id = p.m_password = QStringLiteral("1");
    p.m_pbxpublicip = QStringLiteral("h");
    p.m_enabled = true;
    ASSERT_TRUE(p.save2());
    single.loadAccounts();
    const auto entries = single.accountsMenu();
    EXPECT_EQ(kinds(entries), QStringList({"Solo:1", "-", "T.configaccounts..."}));
    EXPECT_TRUE(entries.front().path.isEmpty());
    single.onAccountMenu(entries.front());
    single.onAccountMenu(entries.back());
    EXPECT_EQ(host2.calls, QStringList({"openAccountsWindow"}));
}

TEST_F(ManagerTest, ReprovisioningIsLaunchedOnlyOnTheFirstRestartWithANetwork) {
    account("a.macprof", "Alpha", true);
    SIPAccountProfile* p = nullptr;
    manager->loadAccounts();
    p = manager->getCurrentActiveAccount();
    ASSERT_NE(p, nullptr);
    p->m_prvurl = QStringLiteral("https://pbx.example.com/p.qorconfig");

    host.net.kind = 0;
    manager->launchReprovision(3);
    EXPECT_FALSE(p->m_reprovisionPending);
    EXPECT_TRUE(host.firstProvisioning);
    host.net.kind = 1;
    manager->launchReprovision(3);
    EXPECT_TRUE(p->m_reprovisionPending);
    p->m_reprovisionPending = false;
    manager->launchReprovision(4);
    EXPECT_FALSE(p->m_reprovisionPending);
    EXPECT_EQ(host.calls,
              QStringList({"reprovisionComplete 3", "reprovisionComplete 3", "reprovisionComplete 4"}));
}

TEST_F(ManagerTest, EngineAskedProvisioningRestartsOnlyForAUsableUrl) {
    account("a.macprof", "Alpha", true);
    manager->loadAccounts();
    manager->onAccountNeedProvision(u"  "_qs);
    EXPECT_TRUE(host.calls.isEmpty());
    manager->onAccountNeedProvision(u"https://pbx.example.com/x"_qs);
    EXPECT_EQ(host.calls, QStringList({"controlledRestart 0"}));
    // First start of an account tells the hub its start-up screen setting once.
    host.calls.clear();
    manager->abbaStartSipEngine(false, 0);
    manager->abbaStartSipEngine(false, 0);
    EXPECT_EQ(host.calls.count(u"startupMode 0"_qs), 1);
}

}  // namespace

namespace {

// The settings' password keys are taken at start-up: empty keeps the built-in key, a malformed one is
// logged without its value and makes the imports that need it fail.
TEST_F(ManagerTest, StartUpTakesThePasswordKeysFromTheSettings) {
    const std::string builtInSip = provisioning::keyHex(false);
    const std::string builtInTunnel = provisioning::keyHex(true);
    const QString other(64, u'c');

    host.passwordKeys[1] = other;
    manager->init();
    EXPECT_EQ(provisioning::keyHex(false), builtInSip);
    EXPECT_EQ(provisioning::keyHex(true), other.toStdString());
    EXPECT_EQ(provisioning::key(true)[0], 0xcc);
    EXPECT_TRUE(log.filter(QStringLiteral("password key")).isEmpty());

    host.passwordKeys[0] = QStringLiteral("secret-but-not-hex");
    host.passwordKeys[1].clear();
    manager->init();
    EXPECT_THROW(provisioning::key(false), std::runtime_error);
    EXPECT_EQ(provisioning::keyHex(true), builtInTunnel);
    EXPECT_EQ(log.filter(QStringLiteral("SIP password key setting")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("secret-but-not-hex")).isEmpty());
}

}  // namespace
