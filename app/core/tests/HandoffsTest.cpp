#include "app/core/LaunchCommand.h"
#include "app/core/Tools.h"
#include "app/core/tests/HubFixture.h"
#include "testing/TestTiming.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>

namespace {

class HandoffsTest : public HubTest {
protected:
    void SetUp() override {
        startAll();
        loop.advance(1s);  // past the start-up steps
        log.clear();
    }
    // Registered default account and a network: SIP can be used.
    void sipUsable() {
        engine->registered = true;
        network.network = true;
    }
};

}  // namespace

TEST_F(HandoffsTest, LinkDuringStartUpWaitsForTheFirstRegistrationThenFillsTheDialField) {
    ASSERT_FALSE(hub.m_bNetworkKnown);
    hub.onAppGotURLNumber("123");
    EXPECT_EQ(hub.m_strPendingURLNumber, "123");
    EXPECT_EQ(log.count("display.dialField 123"), 0);

    sipUsable();
    hub.onSIPRegistered();
    EXPECT_EQ(log.count("display.dialField 123"), 1);
    EXPECT_TRUE(hub.m_strPendingURLNumber.isNull());
    EXPECT_TRUE(log.calls.filter("lines.openNewLineAndCall").isEmpty()) << "a link never dials by itself";
    loop.runPending();
    EXPECT_EQ(log.count("accounts.saveSuccessfulNetwork"), 1);
}

TEST_F(HandoffsTest, LinkAfterStartUp) {
    struct Row {
        const char* number;
        bool sip;
        bool freeLine;
        bool shown;
    } rows[] = {
        {"123", true, true, true},   {"+44 20 7946 0000", true, true, true},
        {"123", false, true, false},  // SIP unusable after start-up: dropped, not kept
        {"123", true, false, false},  // no free line
        {"", true, true, false},     {" ;;; ", true, true, false},
    };
    hub.m_bNetworkKnown = true;
    for (const Row& r : rows) {
        log.clear();
        engine->registered = r.sip;
        lines->available = r.freeLine;
        hub.onAppGotURLNumber(r.number);
        EXPECT_EQ(log.count(QString("display.dialField ") + r.number), r.shown ? 1 : 0) << r.number;
        EXPECT_TRUE(hub.m_strPendingURLNumber.isNull()) << r.number;
        EXPECT_EQ(log.count("display.gdMakeFirstResponder"), r.shown ? 2 : 1) << r.number;
    }
}

TEST_F(HandoffsTest, LinkDecodingToControlCharactersIsRefused) {
    sipUsable();
    for (bool started : {false, true}) {
        hub.m_bNetworkKnown = started;
        for (const char* link : {"tel:1%0D%0A2", "tel:12%00", "dial:1%092", "sip:%7F1", "tel:1%C2%852"}) {
            log.clear();
            logLines.clear();
            const QString number = tools::stringFromLink(QString::fromLatin1(link));
            ASSERT_FALSE(number.isEmpty()) << link;
            hub.onAppGotURLNumber(number);
            EXPECT_TRUE(log.calls.filter("display.dialField").isEmpty()) << link;
            EXPECT_TRUE(hub.m_strPendingURLNumber.isNull()) << link;
            EXPECT_EQ(logLines, QStringList{"APP: got URL number refused, it holds control characters"})
                << link;
        }
    }
    // The same digits without them still fill the field.
    hub.onAppGotURLNumber(tools::stringFromLink("tel:1%202"));
    EXPECT_EQ(log.count("display.dialField 1 2"), 1);
}

TEST_F(HandoffsTest, FilesAreTakenByNameAndHandedOnLater) {
    struct Row {
        const char* path;
        bool profile;
        bool certificate;
    } rows[] = {
        {"/tmp/office.qorconfig", true, false},
        {"a.qorconfig", true, false},
        {".qorconfig", true, false},  // the rule is only the length (8+) and the suffix
        {"a.crt", false, true},
        {"x.cer", false, true},
        {".cer", false, false},
        {"office.pem", false, false},
        {"office.CRT", false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(hub.onAppGotFile(r.path), r.profile) << r.path;
        EXPECT_EQ(hub.onAppGotCertificate(r.path), r.certificate) << r.path;
    }
    EXPECT_TRUE(log.calls.filter("accounts.").isEmpty());
    loop.advance(200ms);
    EXPECT_EQ(log.calls.filter("accounts.importFromDocuments").size(), 3);
    EXPECT_EQ(log.count("accounts.checkImportCertificate a.crt"), 1);
    EXPECT_EQ(log.count("accounts.checkImportCertificate x.cer"), 1);
}

TEST(LaunchCommand, CallerTextStaysInsideItsArgument) {
    struct Row {
        const char* templ;
        const char* number;
        const char* name;
        QStringList args;
    } rows[] = {
        {"%CallerNumber% %CallerDisplayName%", "201", "O'Brien; rm -rf ~", {"201", "O'Brien; rm -rf ~"}},
        {"-n --args %CallerNumber% %CallerDisplayName%", "201", "Ann", {"201", "Ann"}},
        {"--caller=%CallerNumber% \"%CallerDisplayName% (PBX)\"",
         "201",
         "$(reboot)",
         {"--caller=201", "$(reboot) (PBX)"}},
        {"%CallerNumber% %CallerDisplayName%", "", "", {}},
        {"%CallerNumber% %CallerDisplayName%", "201", "", {"201"}},
        {"--name=%CallerDisplayName%", "", "", {"--name="}},
        {"%CallerNumber%", "`id`|\"x\"", "", {"`id`|\"x\""}},
        {"", "201", "Ann", {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(launchcommand::arguments(r.templ, r.number, r.name), r.args) << r.templ << " / " << r.name;
}

TEST_F(HandoffsTest, IncomingCallLaunchesTheProgramOnceWithoutAShell) {
    const QString program = dir.path() + "/notify-crm";
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    hub.m_prefs->setM_bLaunchApp(true);
    hub.m_prefs->setM_strLaunchAppPath(program);
    hub.m_prefs->setM_strLaunchAppParams("%CallerNumber% %CallerDisplayName%");

    IncomingCallInfo call;
    call.m_bIsIncoming = true;
    call.m_nVCECallStatus = 2;  // connected, but the preference says ringing
    call.m_remoteExt = "201";
    call.m_remoteName = "O'Brien; rm -rf ~";
    hub.onRequireUserAttentionForIncomingCall(call);
    EXPECT_TRUE(launcher.starts.empty());
    call.m_nVCECallStatus = 4;
    hub.onRequireUserAttentionForIncomingCall(call);
    hub.onRequireUserAttentionForIncomingCall(call);
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].program, program);
    EXPECT_EQ(launcher.starts[0].args, (QStringList{"201", "O'Brien; rm -rf ~"}));
    EXPECT_TRUE(call.m_bAppLaunched);

    IncomingCallInfo other = call;
    other.m_bAppLaunched = false;
    hub.m_prefs->setM_strLaunchAppPath(dir.path() + "/missing");
    hub.onRequireUserAttentionForIncomingCall(other);
    EXPECT_EQ(launcher.starts.size(), 1u);
    EXPECT_TRUE(other.m_bAppLaunched);  // marked even when nothing could start
}

TEST_F(HandoffsTest, BrowserGetsOnlyWebLinksAfterTheEndOfOptions) {
    launcher.chrome = "/usr/bin/google-chrome";
    struct Row {
        const char* address;
        bool result;
        int starts;
    } rows[] = {
        {"https://meet.example.com/r/1", true, 1},
        {"http://meet.example.com", true, 1},
        {"--utility-cmd-prefix=/bin/sh", false, 0},
        {"-https://meet.example.com", false, 0},
        {"file:///etc/passwd", false, 0},
        {"javascript:alert(1)", false, 0},
        {"https://", false, 0},
    };
    for (const Row& r : rows) {
        launcher.starts.clear();
        EXPECT_EQ(hub.openChromeURL(r.address), r.result) << r.address;
        ASSERT_EQ(int(launcher.starts.size()), r.starts) << r.address;
        if (r.starts) {
            EXPECT_EQ(launcher.starts[0].args.value(0), "--");
            EXPECT_EQ(launcher.starts[0].args.size(), 2);
        }
    }
    launcher.chrome.clear();
    EXPECT_FALSE(hub.openChromeURL("https://meet.example.com"));
    EXPECT_EQ(launcher.opened, QStringList{"https://meet.example.com"});
}

TEST_F(HandoffsTest, StoredFilePathsStayInTheirFolder) {
    QFile f(hub.m_strRecordingsFolder + "/vm1.wav");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    struct Row {
        const char* name;
        bool mustExist;
        bool found;
    } rows[] = {
        {"vm1.wav", true, true},  {"vm2.wav", true, false},
        {"vm2.wav", false, true}, {"../settings.xml", false, false},
        {"..", false, false},     {"a/b.wav", false, false},
        {"", false, false},
    };
    for (const Row& r : rows) {
        const QString path = hub.pathForRecordingsFile(r.name, r.mustExist);
        EXPECT_EQ(!path.isNull(), r.found) << r.name;
        if (r.found) {
            EXPECT_EQ(path, hub.m_strRecordingsFolder + '/' + r.name);
        }
    }
    EXPECT_EQ(hub.pathForProfileFile("a.macprof", false), hub.m_strProfilesFolder + "/a.macprof");
    EXPECT_TRUE(hub.pathForUpdateFile("../../.bashrc", false).isNull());
}

TEST_F(HandoffsTest, TransferAndDivertModes) {
    hub.UIEnterDivertCallMode(0);
    hub.UIEnterDivertCallMode(0);
    EXPECT_EQ(log.count("sound.ringingStop"), 2);
    EXPECT_EQ(log.count("lines.UIEnterDivertCallMode"), 1);
    EXPECT_EQ(hub.m_nTransferMode, 2);

    log.clear();
    hub.UIEnterTransferCallMode(1, false);  // attended: a second line is opened
    EXPECT_EQ(hub.m_nTransferMode, 1);
    EXPECT_EQ(hub.m_nAttTransferLine, 1);
    EXPECT_EQ(log.count("lines.UIEnterTransferCallMode hold=0"), 1);

    DialPick pick;
    pick.number = "202";
    lines->idle2 = false;
    hub.UISendNumberAndMakeCall(pick);  // an attended transfer holds a line: dial on a new line
    EXPECT_EQ(log.count("lines.openNewLineAndCall 202"), 1);
    EXPECT_EQ(log.count("display.pick 202 after 0.4"), 1);

    hub.UIEnterTransferCallMode(1, false);  // again while under way: leave the mode
    EXPECT_EQ(hub.m_nTransferMode, 0);
    EXPECT_EQ(hub.m_nAttTransferLine, -1);
    EXPECT_EQ(log.count("lines.UIExitTransferCallMode keep=0"), 1);

    log.clear();
    hub.UIEnterTransferCallMode(1, true);  // blind: the display takes the pick, nothing is dialled
    hub.UISendNumberAndMakeCall(pick);
    EXPECT_EQ(log.calls.filter("lines.openNewLineAndCall").size(), 0);
    EXPECT_EQ(log.count("display.pick 202 after 0"), 1);
    EXPECT_EQ(log.count("sound.dialtoneStop"), 1);

    lines->attendedLine = -1;
    hub.UIExitTransferCallMode(1, true);
    hub.UIEnterTransferCallMode(1, false);
    EXPECT_EQ(hub.m_nTransferMode, 0) << "no second line, no mode";

    hub.m_nTransferMode = 1;
    hub.m_nAttTransferLine = 3;
    hub.UIClearTransferCallMode(2, true);
    EXPECT_EQ(hub.m_nTransferMode, 1);
    hub.UIClearTransferCallMode(3, true);
    EXPECT_EQ(hub.m_nTransferMode, 0);
}

TEST_F(HandoffsTest, HotKeyDigitFallsBackToThree) {
    struct Row {
        const char* pref;
        const char* install;
    } rows[] = {{"5", "hotkey.install 5"}, {"0", "hotkey.install 3"}, {"10", "hotkey.install 3"},
                {"x", "hotkey.install 3"}, {"", "hotkey.install 3"},  {"9", "hotkey.install 9"}};
    for (const Row& r : rows) {
        log.clear();
        hub.m_prefs->setM_strHotKey(r.pref);
        hub.installHotKey();
        EXPECT_EQ(log.calls.filter("hotkey.install"), QStringList{r.install}) << r.pref;
    }
    EXPECT_EQ(log.count("hotkey.uninstall"), 1) << "each install replaces the previous";

    hotKey.error = 2;
    logLines.clear();
    hub.installHotKey();
    EXPECT_EQ(logLines.filter("APP: Failed to install HotKey, error 2").size(), 1);
    hub.m_prefs->setM_bUseHotKey(false);
    hub.installHotKey();
    EXPECT_EQ(logLines.filter("APP: HotKey will not be installed, disabled by preferences").size(), 1);
}

TEST_F(HandoffsTest, HotKeyCopiesTheFrontSelectionIntoTheDialField) {
    QString clipboard;
    hub.setClipboardText = [&clipboard](const QString& text) { clipboard = text; };
    hub.appCopySel();
    EXPECT_EQ(log.count("display.gdOnPasteFromHotkey"), 0);
    loop.advance(100ms);
    EXPECT_EQ(clipboard, "+44 20 7946 0000");
    EXPECT_EQ(log.count("display.gdOnPasteFromHotkey"), 1);
}

TEST_F(HandoffsTest, WindowsOpenOnceThenComeForward) {
    hub.switchToSettingsWindow(2);
    hub.switchToSettingsWindow(-1);
    hub.switchToSwitchboardWindow(1);
    EXPECT_EQ(log.calls, (QStringList{"open.SettingsWindowVCE 2", "open.SettingsWindowVCE",
                                      "open.SwitchboardWindow 1"}));

    log.clear();
    FakeView settings(log, "settings");
    hub.m_settingsWindow.set(&settings);
    hub.switchToSettingsWindow(3);
    hub.switchToSettingsWindow(-1);
    EXPECT_EQ(log.calls, QStringList{"settings.switchToTab 3"});

    log.clear();
    hub.makePrivateConference = [](const QVariantList& who) { return QVariant(who.size()); };
    hub.switchToV15PrivateConferenceWindow({QString("201"), QString("202")});
    EXPECT_TRUE(log.calls.isEmpty()) << "no session";
    hub.m_session.set(&session_);
    hub.switchToV15PrivateConferenceWindow({QString("201"), QString("202")});
    EXPECT_EQ(log.calls, QStringList{"open.V15NewConferenceWindow 2"});

    log.clear();
    session_.chat = false;
    hub.m_session.set(&session_);
    hub.switchToChatComposerWindow();
    EXPECT_TRUE(log.calls.isEmpty());
}

TEST_F(HandoffsTest, WaitingPostFromAnotherThreadRunsOnTheMainThread) {
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        hub.UIPostEvent([&] { ranOn = std::this_thread::get_id(); }, true);
        returned = true;
    });
    // The loop always holds later timers, so poll for the post instead of waiting for any work.
    const auto deadline = std::chrono::steady_clock::now() + qp::test::kStepBound;
    while (!returned && std::chrono::steady_clock::now() < deadline) {
        loop.runPending();
        std::this_thread::sleep_for(1ms);
    }
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}
