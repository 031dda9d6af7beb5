// The update check end to end: the fake PBX offers a newer version next to its API, the logged-in program
// shows the update badge in its main view, the user opens the updates window from it and asks for the
// download, and the image lands in the data folder's Updates, where the program says it is (it never opens
// it). Real X input events; the assertions read the program's UI probe, its log and the data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2ePbxThread.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

const QString kImage = QStringLiteral("QorPhone-999.1.tar.gz");
const QByteArray kImageBytes = QByteArray("an update image, ").repeated(4096);

bool clickItem(const e2e::XServer& x, const e2e::ProbeItem& item) {
    return item.found && e2e::click(x.display(), item.x + item.width / 2, item.y + item.height / 2);
}

TEST(E2eUpdate, ANewerVersionIsAnnouncedAndDownloadedIntoTheDataFolder) {
    e2e::XServer x;
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    SippPeer sip;
    ASSERT_TRUE(sip.start(e2e::registrar()) && sip.waitListening()) << sip.errors();
    e2e::PbxThread api;
    ASSERT_TRUE(api.start(e2e::kPbxFixture, &error)) << error.toStdString();
    api.run([&api] {
        api.pbx().state().rootFiles = {
            {QStringLiteral("QorPhoneforMac.xml"),
             "<update>\n  <version> 999.1 </version>\n  <file>" + kImage.toUtf8() + "</file>\n</update>\n"},
            {kImage, kImageBytes},
        };
    });

    e2e::Phone phone;
    ASSERT_TRUE(e2e::importAccount(phone, sip.port(), api.baseUrl(), &error)) << error.toStdString();
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    const auto diagnostics = [&] {
        return "\n--- screen ---\n" + phone.screen().toStdString() + "\n--- log ---\n" +
               phone.log().toStdString();
    };
    ASSERT_TRUE(
        phone.waitForLog(QStringLiteral("UPC: update available, new version 999.1"), qp::test::kSessionBound))
        << diagnostics();

    // The badge in the main view opens the updates window, whose button starts the download.
    e2e::ProbeItem badge;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            badge = e2e::probeItem(phone.screen(), QStringLiteral("updateBadge"));
            return badge.found;
        },
        qp::test::kSessionBound))
        << diagnostics();
    EXPECT_EQ(badge.text, QStringLiteral("1"));
    ASSERT_TRUE(clickItem(x, badge));
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("A new version of QorPhone is available"),
                                    qp::test::kSessionBound))
        << diagnostics();
    ASSERT_TRUE(clickItem(x, e2e::probeItem(phone.screen(), QStringLiteral("m_btnOK")))) << diagnostics();

    const QString saved = QDir(phone.dataDir()).filePath(QStringLiteral("Updates/") + kImage);
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("UPL: update done"), qp::test::kSessionBound))
        << diagnostics();
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved.toStdString() << diagnostics();
    EXPECT_EQ(file.readAll(), kImageBytes);
    // The user is told where it is; nothing else was made of it.
    EXPECT_TRUE(phone.waitForScreen(QStringLiteral("was saved as ") + saved, qp::test::kStepBound))
        << diagnostics();
    EXPECT_EQ(QDir(phone.dataDir() + QStringLiteral("/Updates")).entryList(QDir::Files), QStringList{kImage});
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
