/*
 * Tests the settings window: what it shows on opening, what each control stores, and which effects
 * wait until it closes. The fixture replaces the sound devices and the application hooks with
 * recorders, so a restart, a hot key installation or a change of scheme becomes a line of text
 * that a test can compare, order included. Values are stored in the preferences of a real engine
 * object, with a temporary directory as data directory. Port and hot key changes take effect
 * through closeSettings, so tests of those go through closeNow.
 */
#include <gtest/gtest.h>
#include <QGroupBox>
#include <QLayout>

#include <QTemporaryDir>

#include "app/core/LaunchCommand.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/model/FwProfileManager.h"
#include "app/windows/SettingsWindow.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/WindowsSoundDevices.h"
#include "app/windows/tests/FakeWindowsSession.h"
#include "app/windows/tests/WindowsTestKit.h"
#include "testing/FakeMainLoop.h"

namespace {

// Stands in for the sound manager. The lists can be changed during a test to mimic devices coming
// and going, and the level and show calls are written down in order.
class FakeSound : public WindowsSoundDevices {
public:
    std::vector<DriverInfo> outputs{
        {DriverInfo::kDefaultId, "Default output device", ""}, {3, "Speakers", "spk"}, {4, "Headset", "hs"}};
    std::vector<DriverInfo> inputs{{DriverInfo::kDefaultId, "Default input device", ""}, {5, "Mic", "mic"}};
    QStringList calls;
    // Fills the list and returns the row to select. With the default outputs "hs" gives 2, an
    // empty or unknown uid falls back to 0, and an empty list gives -1.
    int audioEnumDevices2(bool output, std::vector<DriverInfo>& list, const QString& uid) override {
        list = output ? outputs : inputs;
        for (size_t i = 0; i < list.size(); ++i)
            if (!uid.isEmpty() && list[i].m_uuid == uid)
                return int(i);
        return list.empty() ? -1 : 0;
    }
    void audioSetMicLevel(double l) override { calls << QStringLiteral("mic %1").arg(l); }
    void audioSetSoundsLevel(double l) override { calls << QStringLiteral("sounds %1").arg(l); }
    void audioSetRingLevel(double l) override { calls << QStringLiteral("ring %1").arg(l); }
    void showMicVolume() override { calls << QStringLiteral("showMic"); }
    void showSpeakerVolume() override { calls << QStringLiteral("showSpeaker"); }
    void showRingingVolume() override { calls << QStringLiteral("showRinging"); }
};

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the data directory at a temporary one, so that a test's stored values stay apart
        // from the user's own.
        qputenv("QORPHONE_DATA_DIR", QFile::encodeName(dir.path()));
        registerConfigurationWindows();
        WindowsEnv& env = WindowsEnv::instance();
        env.sound = &sound;
        // The hooks capture the fixture and sit in a shared object, so TearDown has to reset them
        // before the fixture's members are gone.
        env.profiles = [this] { return &manager; };
        env.controlledRestart = [this](int mode) { hubCalls << QStringLiteral("restart %1").arg(mode); };
        env.installHotKey = [this] { hubCalls << QStringLiteral("hotkey"); };
        env.setScheme = [this](int theme) { hubCalls << QStringLiteral("scheme %1").arg(theme); };
        env.quitApp = [this](bool relaunch) { hubCalls << QStringLiteral("quit %1").arg(relaunch); };
        // Both values are set before any window opens. The uid "hs" matches the headset of
        // FakeSound, and "12" is a hot key the window cannot offer, which makes it choose a
        // replacement.
        prefs().setM_strSpeakerAudioDriverUID(QStringLiteral("hs"));
        prefs().setM_strHotKey(QStringLiteral("12"));
    }
    void TearDown() override {
        // The window goes first, while the sound object and the hooks it was opened with still
        // exist.
        if (w)
            w->closeImmediately();
        WindowsEnv::instance().reset();
        qunsetenv("QORPHONE_DATA_DIR");
    }
    Preferences& prefs() { return *hub.m_prefs; }
    SettingsWindow* open(const QVariant& tab = QVariant()) {
        w = openWindow<SettingsWindow>(QStringLiteral("SettingsWindowVCE"), tab);
        return w.data();
    }
    // Closes the way a user does, applying pending changes, then lets 200 ms of fake time pass so
    // that the delayed close is done.
    void closeNow() {
        w->closeSettings();
        loop.advance(std::chrono::milliseconds(200));
    }

    QTemporaryDir dir;
    FakeMainLoop loop;
    FakeWindowsSession session;
    PhoneEngine hub;
    FakeSound sound;
    FwProfileManager manager;
    QStringList hubCalls;
    QPointer<SettingsWindow> w;
};

}  // namespace

// Looks for the widget in the layout and, by recursion, in the layouts nested inside it. A null
// layout ends the loop at once and gives false, which is what an item holding a plain widget
// passes down.
static bool laidOut(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || laidOut(item->layout(), widget))
            return true;
    }
    return false;
}

// A control made inside a group but left out of its layout sits at the group's corner, over its title.
TEST_F(Settings, EveryShownControlIsLaidOut) {
    open();
    for (int tab = 0; tab < w->m_tab->count(); ++tab) {
        for (QGroupBox* group : w->m_tab->widget(tab)->findChildren<QGroupBox*>()) {
            // Deeper widgets belong to the layout of their own parent, so the group's layout
            // answers for its direct children alone.
            for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Hidden controls take no room, and a child that is a window of its own, such as a
                // popup, is not placed by the group's layout.
                if (child->isHidden() || child->isWindow())
                    continue;
                SCOPED_TRACE(qPrintable(child->objectName()));
                EXPECT_TRUE(laidOut(group->layout(), child)) << "in " << qPrintable(group->title());
            }
        }
    }
}

TEST_F(Settings, OpensWithTheStoredValues) {
    open(1);
    EXPECT_EQ(w->m_tab->currentIndex(), 1);
    EXPECT_EQ(hub.m_settingsWindow.object(), w.data());
    EXPECT_EQ(w->m_cbSpeaker->currentText(), QStringLiteral("Headset"));
    EXPECT_EQ(w->m_cbMicrophone->currentText(), QStringLiteral("Default input device"));
    EXPECT_EQ(w->m_cbHotKey->currentText(), QStringLiteral("Ctrl+3"));  // 12 is no digit key
    EXPECT_EQ(w->m_slRingVolume->value(), 25);
    EXPECT_EQ(sound.calls, (QStringList{"showMic", "showSpeaker", "showRinging"}));
    // The stored profile is compared by item data, since the row number and the profile number
    // need not agree.
    EXPECT_EQ(w->m_cbIdleProfile->currentData().toInt(), 3);
    EXPECT_EQ(w->m_cbIdleTimeout->currentData().toInt(), 10);
    EXPECT_EQ(w->m_cbIdleProfile->itemText(2), QStringLiteral(".pfws.available2"));
    w->onRingingVolumeChanged(0.5f);
    EXPECT_EQ(w->m_slRingVolume->value(), 50);
    EXPECT_EQ(sound.calls.size(), 3);  // a device report moves the slider and sets nothing
}

TEST_F(Settings, ControlsStoreTheirKeys) {
    open();
    w->m_cbSpeaker->setCurrentIndex(0);
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the test sends the
    // signal itself to reach the code that stores the value.
    emit w->m_cbSpeaker->activated(0);
    EXPECT_EQ(prefs().m_strSpeakerAudioDriverUID(), QStringLiteral(""));
    w->m_cbRinging->setCurrentIndex(1);
    emit w->m_cbRinging->activated(1);
    EXPECT_EQ(prefs().m_strRingingAudioDriverUID(), QStringLiteral("spk"));
    w->m_ckKeepAlive->click();
    EXPECT_TRUE(prefs().m_bKeepAlive());
    w->m_ckStealFocus->click();
    EXPECT_TRUE(prefs().m_bStealFocus());
    w->m_ckAutoAnswer->click();
    EXPECT_TRUE(hub.m_bAutoAnswer);
    w->m_slMicVolume->setValue(40);
    // The slider runs in percent and the sound manager takes a fraction: 40 becomes 0.4.
    EXPECT_EQ(sound.calls.back(), QStringLiteral("mic 0.4"));
    w->m_ckLaunchApp->click();
    EXPECT_TRUE(prefs().m_bLaunchApp());
    EXPECT_TRUE(w->m_edAppPath->isEnabled());
    w->m_cbAppNotify->setCurrentIndex(1);
    emit w->m_cbAppNotify->activated(1);
    EXPECT_EQ(prefs().m_nLaunchAppWhen(), 1);
    // None of these settings needs a restart or a new hot key.
    EXPECT_TRUE(hubCalls.isEmpty());

    // Re-reading the file gives the same values: they were saved.
    Preferences reread;
    ASSERT_TRUE(reread.loadFromFile2(false));
    EXPECT_TRUE(reread.m_bKeepAlive());
    EXPECT_EQ(reread.m_strRingingAudioDriverUID(), QStringLiteral("spk"));
}

TEST_F(Settings, ThemeAppliesAtOnceAndRestartsNothing) {
    open();
    w->m_cbTheme->setCurrentIndex(1);
    emit w->m_cbTheme->activated(1);
    EXPECT_EQ(prefs().m_nTheme(), 1);
    closeNow();
    // No restart; the stored key 12 is no digit key, so closing stores "3" and reinstalls the hot key.
    EXPECT_EQ(hubCalls, (QStringList{"scheme 1", "hotkey"}));
    EXPECT_EQ(prefs().m_strHotKey(), QStringLiteral("3"));
}

TEST_F(Settings, PortChangesRestartTheEngineOnceAtClose) {
    // A usable digit is stored up front, so the "hotkey" entry expected below comes from the check
    // box and not from replacing the unusable 12.
    prefs().setM_strHotKey(QStringLiteral("3"));
    open(2);
    w->m_edLocalPort->setText(QStringLiteral("5080"));
    w->m_edFirstRTPPort->setText(QStringLiteral("41000"));
    w->m_ckHotKey->click();
    closeNow();
    // Two changed ports lead to a single restart, and it comes after the hot key has been dealt
    // with.
    EXPECT_EQ(hubCalls, (QStringList{"hotkey", "restart 0"}));
    EXPECT_EQ(prefs().m_localPort(), 5080);
    EXPECT_EQ(prefs().m_firstRTP(), 41000);
    EXPECT_FALSE(prefs().m_bUseHotKey());
    EXPECT_EQ(SettingsWindow::rememberedTab(), 2);
    // Opened without a tab, the window returns to the one remembered from the last close.
    open();
    EXPECT_EQ(w->m_tab->currentIndex(), 2);
}

TEST_F(Settings, IdleValuesAreStoredOnlyWithASession) {
    open();
    w->m_cbIdleTimeout->setCurrentIndex(w->m_cbIdleTimeout->findData(60));
    emit w->m_cbIdleTimeout->activated(w->m_cbIdleTimeout->currentIndex());
    w->m_ckUseIdle->click();
    // The box starts ticked, so one click turns idle handling off, and the profile list is
    // disabled with it.
    EXPECT_EQ(session.calls, (QStringList{"idleTimeout 60", "idleUse 0"}));
    EXPECT_FALSE(w->m_cbIdleProfile->isEnabled());
    w->closeImmediately();

    session.logged = false;
    session.calls.clear();
    open();
    EXPECT_FALSE(w->m_btnFwRules->isEnabled());
    w->m_ckUseIdle->click();
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(Settings, AVanishedDeviceStaysShownWhileChosen) {
    open();
    sound.outputs.pop_back();  // the headset is unplugged
    w->onAudioSystemChanged();
    // The missing headset is kept as an extra row ahead of the two remaining devices, which makes
    // three rows and leaves the user's choice visible.
    EXPECT_EQ(w->m_cbSpeaker->currentIndex(), 0);
    EXPECT_EQ(w->m_cbSpeaker->currentText(), QStringLiteral("Headset"));
    EXPECT_EQ(w->m_cbSpeaker->count(), 3);

    // Opening a list's menu asks the sound manager again.
    sound.inputs.push_back({6, "USB mic", "usb"});
    w->m_cbMicrophone->showPopup();
    // The two inputs known at opening plus the new one: the list was read again when its menu
    // opened.
    EXPECT_EQ(w->m_cbMicrophone->count(), 3);
    w->m_cbMicrophone->hidePopup();
}

TEST_F(Settings, TheLaunchedApplicationGetsTheCallerAsLiteralArguments) {
    open(2);
    w->m_edAppParams->setText(QStringLiteral("--caller %CallerDisplayName% %CallerNumber%"));
    closeNow();
    // Blanks, quotes and semicolons in a caller's name must not split it or be interpreted. The
    // three words of the template give exactly three arguments, whatever the values contain.
    const QString hostile = QStringLiteral("'; rm -rf ~; '");
    EXPECT_EQ(launchcommand::arguments(prefs().m_strLaunchAppParams(), QStringLiteral("201"), hostile),
              (QStringList{"--caller", hostile, "201"}));
}
