// The sound manager's device side over a fake audio system: resolution with fall-back, device lists, the
// quiet period after changes, preference changes, maxima, speaker mode and levels.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/core/Preferences.h"
#include "app/core/ToolsDurations.h"
#include "app/lines/SIPSoundManager.h"
#include "testing/FakeMainLoop.h"

using namespace std::chrono_literals;

namespace {

// Checks the sound manager against a scripted audio system whose devices, defaults, volumes and
// jack each test sets by hand. The fixture wires the manager's hooks to counters and lists, and
// start() builds the manager once the preferences and devices are in place. Notices enter through
// notify() on a second thread, and their effects are looked for after the fake main loop has run.
// Time passes only through loop.advance(), so the delays of 100 ms and 3 s are tested without
// waiting.
class FakeAudioSystem : public IAudioSystem {
public:
    // The initializer of list has already run when this body starts, so indices 2 and 3 exist and
    // are the two USB headset entries. Reordering the list would mark the wrong devices as worn.
    FakeAudioSystem() { list[2].worn = list[3].worn = true; }  // the headset
    // Fills the list even when it reports failure, so a caller that ignored the result would still
    // see devices and fail the tests with readable set to false.
    bool devices(std::vector<AudioDevice>& out) override {
        out = list;
        return readable;
    }
    QString defaultOutput() override { return defOut; }
    QString defaultInput() override { return defIn; }
    bool volume(const QString& uid, bool, double* v) override {
        // Checked with count() first, because operator[] would insert an unknown device with
        // volume 0. Devices without an entry report failure and leave *v untouched.
        if (!volumes.count(uid))
            return false;
        *v = volumes[uid];
        return true;
    }
    bool setVolume(const QString& uid, bool, double v) override {
        // The level is logged as a whole percentage, cut off and not rounded: 0.4 becomes 40. It
        // shares one log with setMute(), which is what lets a test check the order of the two.
        calls.push_back("volume:" + uid.toStdString() + "=" + std::to_string(int(v * 100)));
        volumes[uid] = v;
        return true;
    }
    bool setMute(const QString& uid, bool, bool m) override {
        calls.push_back("mute:" + uid.toStdString() + "=" + std::to_string(m));
        return true;
    }
    bool jackConnected() override { return jack; }
    void setListener(std::function<void(Change, const QString&)> l) override { listener = std::move(l); }

    // Fires a notice from another thread, as the audio system does.
    void notify(Change c, const QString& uid = QString()) {
        // The join ends the call before notify() returns, so the captured references stay valid
        // and the test needs no lock. A listener must be set by then: an empty std::function would
        // throw inside the thread and end the process.
        std::thread t([&] { listener(c, uid); });
        t.join();
    }

    // The third flag marks an aggregate, which keeps "combined" out of the device lists. Tests
    // append further devices at the end so that the worn indices stay right.
    std::vector<AudioDevice> list = {
        {"alsa_output.pci.analog", "Built-in Audio", false, true, false, true},
        {"alsa_input.pci.analog", "Built-in Mic", true, false, false, true},
        {"usb_headset_out", "USB Headset", false, true, false, false},
        {"usb_headset_in", "USB Headset Mic", true, false, false, false},
        {"combined", "Combined", false, true, true, false},
    };
    bool readable = true;
    QString defOut = "alsa_output.pci.analog";
    QString defIn = "alsa_input.pci.analog";
    bool jack = false;
    // Only these two outputs have a readable level at first. The 0.5 is the starting point for the
    // ringing level and for the step down in the level tests.
    std::map<QString, double> volumes = {{"alsa_output.pci.analog", 0.5}, {"usb_headset_out", 0.7}};
    std::vector<std::string> calls;
    std::function<void(Change, const QString&)> listener;
};

// The hooks read the fixture's fields at the moment they are called, so a test can change
// engineStarted or prefsOpen after start() and the next hook call sees it.
struct SoundFixture : ::testing::Test {
    SoundFixture() {
        hooks.audioDeviceChanged = [this] { ++viewsTold; };
        hooks.engineStarted = [this] { return engineStarted; };
        hooks.preferencesWindowOpen = [this] { return prefsOpen; };
        hooks.preferencesAudioSystemChanged = [this] { ++prefsTold; };
        hooks.preferencesVolumeChanged = [this](int which, float level) {
            volumes.push_back({which, level});
        };
        hooks.engineAudioSystemChanged = [this] { ++engineTold; };
        hooks.playersRebuilt = [this](const QString& s, const QString& r, const QString& c) {
            // Each pair holds the speaker device and the ringing device. The chat sound goes to a
            // list of its own, apart from chats, which records rebuilds of the chat sound alone.
            rebuilds.push_back({s, r});
            rebuiltChats.push_back(c);
        };
        hooks.notificationsRebuilt = [this](const QString& c) { chats.push_back(c); };
    }
    void start() {
        // On a repeated call the new manager is constructed first, then the old one is destroyed,
        // and init() runs only after that. Table tests rely on this to begin each row with a
        // manager that has read the row's settings.
        manager = std::make_unique<SIPSoundManager>(prefs, audio, hooks);
        manager->init();
    }

    FakeMainLoop loop;
    Preferences prefs;
    FakeAudioSystem audio;
    SoundManagerHooks hooks;
    // Declared after the loop, preferences, audio system and hooks it is built with, so it is
    // destroyed before them.
    std::unique_ptr<SIPSoundManager> manager;
    int viewsTold = 0, prefsTold = 0, engineTold = 0;
    bool engineStarted = true, prefsOpen = false;
    std::vector<std::pair<int, float>> volumes;
    std::vector<std::pair<QString, QString>> rebuilds;
    std::vector<QString> chats;
    std::vector<QString> rebuiltChats;  // the chat sound each players' rebuild built
};

// An empty, unknown or wrong-direction uid ends at the system default, for speaker and microphone
// alike. The choice must match both the uid and the direction: "usb_headset_in" exists, but as a
// speaker it resolves to the built-in output.
TEST_F(SoundFixture, ChoicesResolveByUidAndFallBackToTheDefaults) {
    struct Case {
        const char* speakerPref;
        const char* micPref;
        const char* speaker;
        const char* speakerName;
        const char* mic;
    } cases[] = {
        {"", "", "alsa_output.pci.analog", "Built-in Audio", "alsa_input.pci.analog"},
        {"usb_headset_out", "usb_headset_in", "usb_headset_out", "USB Headset", "usb_headset_in"},
        {"gone", "gone", "alsa_output.pci.analog", "Built-in Audio", "alsa_input.pci.analog"},
        // A device of the wrong direction is no match.
        {"usb_headset_in", "usb_headset_out", "alsa_output.pci.analog", "Built-in Audio",
         "alsa_input.pci.analog"},
    };
    for (const Case& c : cases) {
        prefs.setM_strSpeakerAudioDriverUID(c.speakerPref);
        prefs.setM_strMicAudioDriverUID(c.micPref);
        start();
        QString speaker, mic;
        EXPECT_TRUE(manager->audioGetUsableSpeakerDevice(&speaker));
        EXPECT_TRUE(manager->audioGetUsableMicDevice(&mic));
        EXPECT_EQ(speaker, QString(c.speaker)) << c.speakerPref;
        EXPECT_EQ(mic, QString(c.mic)) << c.micPref;
        // Starts as true so that the false expected for the headset must have been written by the
        // call.
        bool loud = true;
        const QString mode = manager->getSpeakerMode(&loud);
        // Only the headset's caption is its device name. The built-in output is captioned by its
        // route, so speakerName is not compared in the other rows.
        if (speaker == "usb_headset_out") {
            EXPECT_EQ(mode, QString(c.speakerName));
            EXPECT_FALSE(loud);
        }
    }
}

TEST_F(SoundFixture, NoMicrophoneAtAll) {
    // Two input devices are still listed, but without a default and without a choice in the
    // preferences none of them is picked.
    audio.defIn.clear();
    start();
    EXPECT_FALSE(manager->isMicrophonePresent());
    // The uid pointer is optional: a caller that only wants the yes or no may pass null.
    EXPECT_FALSE(manager->audioGetUsableMicDevice(nullptr));
}

TEST_F(SoundFixture, DeviceListHasTheDefaultEntryFirstAndNoAggregates) {
    start();
    std::vector<DriverInfo> list;
    EXPECT_EQ(manager->audioEnumDevices2(true, list, QString()), 0);
    // Three of the five devices are outputs. "combined" is dropped as an aggregate, and the
    // default entry is put in front of the remaining two.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].m_id, DriverInfo::kDefaultId);
    EXPECT_EQ(list[0].m_name2, QStringLiteral("Default output device"));
    EXPECT_TRUE(list[0].m_uuid.isEmpty());
    EXPECT_EQ(list[1].m_uuid, QStringLiteral("alsa_output.pci.analog"));
    EXPECT_EQ(list[2].m_uuid, QStringLiteral("usb_headset_out"));
    // The result is the index of the wanted device in the list just filled, here 2. An unknown or
    // empty uid gives 0, the default entry, so the result can be used directly as a selection.
    EXPECT_EQ(manager->audioEnumDevices2(true, list, "usb_headset_out"), 2);
    EXPECT_EQ(manager->audioEnumDevices2(true, list, "nowhere"), 0);
    EXPECT_EQ(manager->audioEnumDevices2(false, list, "usb_headset_in"), 2);
    EXPECT_EQ(list[0].m_name2, QStringLiteral("Default input device"));
    // Failure is -1, distinct from the default entry's 0, and the list must be emptied and not
    // left with the entries of the previous call.
    audio.readable = false;
    EXPECT_EQ(manager->audioEnumDevices2(false, list, QString()), -1);
    EXPECT_TRUE(list.empty());
}

TEST_F(SoundFixture, QuietPeriodAfterDeviceChangesRestartsWithEachChange) {
    start();
    // init() has already built the players once, so that entry is dropped to count only what the
    // device changes cause.
    rebuilds.clear();
    audio.list.push_back({"bt_out", "BT Speaker", false, true, false, false});
    audio.notify(IAudioSystem::Change::DeviceList);
    loop.runPending();
    EXPECT_TRUE(manager->devicesChanging());
    // The views hear of the first change 100 ms after it, while the quiet period is still running.
    loop.advance(100ms);
    EXPECT_EQ(viewsTold, 1);
    loop.advance(2s);
    // The list is back to its size at start, yet this counts as a change, because the comparison
    // is with the size at the previous notice.
    audio.list.pop_back();
    audio.notify(IAudioSystem::Change::DeviceList);  // a further change restarts the 3 s
    // The second change came 2.1 s after the first, so this is 5.0 s in. Without the restart the
    // period would have ended at 3 s and the players would already be rebuilt.
    loop.advance(2900ms);
    EXPECT_TRUE(manager->devicesChanging());
    EXPECT_TRUE(rebuilds.empty());
    EXPECT_EQ(viewsTold, 1);
    // Completes the 3 s since the second change. Two changes lead to one rebuild, and the views
    // are told again 100 ms after the period ends.
    loop.advance(100ms);
    EXPECT_FALSE(manager->devicesChanging());
    EXPECT_EQ(rebuilds.size(), 1u);
    loop.advance(100ms);
    EXPECT_EQ(viewsTold, 2);
}

TEST_F(SoundFixture, AggregateOrUnchangedCountTriggersNothing) {
    start();
    // The aggregate flag of this entry is false, so only its name can exclude it; the next entry
    // is excluded by the flag. The count of ordinary devices is therefore unchanged and the notice
    // has no effect.
    audio.list.push_back({"vp", "VPAUAggregateAudioDevice-0x1", false, true, false, false});
    audio.list.push_back({"agg", "Some aggregate", false, true, true, false});
    audio.notify(IAudioSystem::Change::DeviceList);
    loop.advance(5s);
    EXPECT_FALSE(manager->devicesChanging());
    EXPECT_EQ(viewsTold, 0);
}

TEST_F(SoundFixture, ChangesWhileTheEngineIsOffOnlyReachAnOpenPreferencesWindow) {
    // With the engine off a new default output starts no quiet period and does not reach the
    // views. The open preferences window is still told, once.
    engineStarted = false;
    prefsOpen = true;
    start();
    audio.defOut = "usb_headset_out";
    audio.notify(IAudioSystem::Change::DefaultOutput);
    loop.advance(5s);
    EXPECT_FALSE(manager->devicesChanging());
    EXPECT_EQ(prefsTold, 1);
    EXPECT_EQ(viewsTold, 0);
}

TEST_F(SoundFixture, PreferenceChanges) {
    prefs.setM_strSndIncomingChat("Default");
    start();
    // The chosen chat sound is built with the players from the start.
    EXPECT_EQ(rebuiltChats, std::vector<QString>{"Default"});
    rebuilds.clear();

    // Only the chat sound: only the chat sound is rebuilt.
    prefs.setM_strSndIncomingChat("Bell");
    manager->onPreferencesChanged(true);
    EXPECT_EQ(engineTold, 1);
    EXPECT_TRUE(rebuilds.empty());
    EXPECT_EQ(chats, std::vector<QString>{"Bell"});
    EXPECT_FALSE(manager->devicesChanging());

    // The ringing device: all players, and the chat name is not looked at.
    prefs.setM_strRingingAudioDriverUID("usb_headset_out");
    // Changed together with the ringing device on purpose. The full rebuild is given the
    // remembered "Bell", so "Chime" reaches neither the players nor chatSound() in this call.
    prefs.setM_strSndIncomingChat("Chime");
    manager->onPreferencesChanged(true);
    ASSERT_EQ(rebuilds.size(), 1u);
    EXPECT_EQ(rebuilds[0].second, QStringLiteral("usb_headset_out"));
    EXPECT_EQ(chats.size(), 1u);
    EXPECT_EQ(manager->chatSound(), QStringLiteral("Bell"));
    EXPECT_EQ(rebuiltChats.back(), QStringLiteral("Bell"));
    EXPECT_FALSE(manager->devicesChanging());  // ringing alone starts no quiet period

    // The speaker: players rebuilt and a quiet period.
    prefs.setM_strSpeakerAudioDriverUID("usb_headset_out");
    manager->onPreferencesChanged(true);
    EXPECT_EQ(rebuilds.size(), 2u);
    EXPECT_TRUE(manager->devicesChanging());
}

// Ringing and other sounds are capped separately, each by its own device. A USB ringing device
// lowers only the ringing maximum to 0.3, while a connected jack lowers both. The level check
// after the loop uses the state of the last row: a maximum of 0.3 and a device volume of 0.5 give
// 0.2 * 0.5 + 0.1 = 0.2.
TEST_F(SoundFixture, MaximaFollowJackAndDefaultDevice) {
    struct Case {
        bool jack;
        const char* ringing;
        double ringMax, soundsMax;
    } cases[] = {{false, "", 1.0, 1.0}, {false, "usb_headset_out", 0.3, 1.0}, {true, "", 0.3, 0.3}};
    for (const Case& c : cases) {
        audio.jack = c.jack;
        prefs.setM_strRingingAudioDriverUID(c.ringing);
        start();
        EXPECT_DOUBLE_EQ(manager->ringingMaximum(), c.ringMax);
        EXPECT_DOUBLE_EQ(manager->soundsMaximum(), c.soundsMax);
    }
    // The ringing level is the device's volume, 0.5.
    EXPECT_NEAR(manager->computeRinglevel(), (0.3 - 0.1) * 0.5 + 0.1, 1e-9);
}

// The in-call Speaker button's caption and whether it is drawn as the loudspeaker being off.
TEST_F(SoundFixture, SpeakerModeNamesTheRouteAndNeverComesBackEmpty) {
    // Returns each key unchanged, so the captions can be compared as keys whatever the language.
    tools::setTranslator([](const QString& k) { return k; });
    struct Case {
        const char* what;
        const char* speakerPref;
        bool jack;
        bool serverRunning;
        const char* text;
        bool loudspeaker;
    } cases[] = {
        {"built-in output", "", false, true, ".lb.audio.speaker", true},
        {"built-in output, jack in", "", true, true, ".lb.audio.earpiece", false},
        {"headset", "usb_headset_out", false, true, "USB Headset", false},
        {"external speakers", "usb_speakers", false, true, "USB Speakers", true},
        {"a sink without a description", "unnamed_sink", false, true, ".lb.audio.speaker", true},
        {"no sound server", "", false, false, ".lb.audio.speaker", true},
    };
    // Neither added output is marked as worn. That is why "USB Speakers" counts as a loudspeaker
    // while the headset, on the same kind of connection, does not.
    audio.list.push_back({"usb_speakers", "USB Speakers", false, true, false, false});
    audio.list.push_back({"unnamed_sink", "", false, true, false, false});
    for (const Case& c : cases) {
        audio.jack = c.jack;
        // A stopped sound server is played by an unreadable list together with an empty default
        // output. The caption must still fall back to the speaker key.
        audio.readable = c.serverRunning;
        audio.defOut = c.serverRunning ? "alsa_output.pci.analog" : "";
        prefs.setM_strSpeakerAudioDriverUID(c.speakerPref);
        start();
        // Starts as the opposite of the expected value, so a call that forgot to write it would
        // fail the row.
        bool loud = !c.loudspeaker;
        EXPECT_EQ(manager->getSpeakerMode(&loud), QString(c.text)) << c.what;
        EXPECT_EQ(loud, c.loudspeaker) << c.what;
    }
    // The translator is set through a free function and not held by the fixture, so it is taken
    // back before later tests run.
    tools::setTranslator(nullptr);
}

TEST_F(SoundFixture, SpeakerModeOfTheBuiltInOutput) {
    tools::setTranslator([](const QString& k) { return k; });
    start();
    bool loud = false;
    EXPECT_EQ(manager->getSpeakerMode(&loud), QStringLiteral(".lb.audio.speaker"));
    EXPECT_TRUE(loud);
    // The manager is not restarted here: the jack notice alone must switch the caption and the
    // loudspeaker flag. The views follow 100 ms later.
    audio.jack = true;
    audio.notify(IAudioSystem::Change::Jack);
    loop.runPending();
    EXPECT_EQ(manager->getSpeakerMode(&loud), QStringLiteral(".lb.audio.earpiece"));
    EXPECT_FALSE(loud);
    loop.advance(100ms);
    EXPECT_EQ(viewsTold, 1);
    tools::setTranslator(nullptr);
}

TEST_F(SoundFixture, LevelsUnmuteFirstAndVolumeNewsReachAnOpenWindow) {
    start();
    // Setting a level takes two calls in this order, unmute and then volume.
    manager->audioSetSoundsLevel(0.4);
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"mute:alsa_output.pci.analog=0",
                                                     "volume:alsa_output.pci.analog=40"}));
    // One step down from 0.5 gives 40 percent. Counted from the 0.4 just set it would give 30.
    manager->audioDecreaseSoundsLevel(true);  // from the level read at start, 0.5
    EXPECT_EQ(audio.calls.back(), "volume:alsa_output.pci.analog=40");

    prefsOpen = true;
    // Changed behind the manager's back, as another program would do it. The new level is known to
    // the manager only through the notice that follows.
    audio.volumes["alsa_output.pci.analog"] = 0.25;
    audio.notify(IAudioSystem::Change::Volume, "alsa_output.pci.analog");
    loop.runPending();
    // Speaker and ringing share the device: both sliders follow.
    const std::vector<std::pair<int, float>> expected = {{SIPSoundManager::Speaker, 0.25f},
                                                         {SIPSoundManager::Ringing, 0.25f}};
    // Exact comparison of the floats works because 0.25 has an exact binary form.
    EXPECT_EQ(volumes, expected);
}

TEST_F(SoundFixture, NoticesAfterTheManagerIsGoneDoNothing) {
    start();
    // Keeps a copy of the callback, since the manager's end may replace the one held by the fake.
    // Calling the copy stands for a notice already under way when the manager goes, which must not
    // touch the destroyed object.
    auto listener = audio.listener;
    manager.reset();
    listener(IAudioSystem::Change::DeviceList, QString());
    loop.advance(5s);
    EXPECT_EQ(viewsTold, 0);
}

}  // namespace

namespace {

TEST_F(SoundFixture, BluetoothQueries) {
    audio.list.push_back(
        {"bluez_sink.headset", "Headset", false, true, false, false, true, "00:1A:7D:DA:71:13"});
    audio.list.push_back({"bluez_sink.unnamed", "Speaker", false, true, false, false, true, ""});
    start();
    const struct Case {
        const char* uid;
        bool bluetooth;
        const char* address;
    } cases[] = {
        {"bluez_sink.headset", true, "00:1A:7D:DA:71:13"},
        {"bluez_sink.unnamed", true, ""},  // on the bus, address unknown
        {"usb_headset_out", false, ""},
        {"gone", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // Preset so that the rows without an address prove that the call clears it, even when it
        // returns false.
        QString address = QStringLiteral("stale");
        EXPECT_EQ(manager->isBluetoothDevice(c.uid, &address), c.bluetooth) << c.uid;
        EXPECT_EQ(address, QString::fromLatin1(c.address)) << c.uid;
    }
    // Addresses are compared without regard to case: the device was listed with capital letters.
    EXPECT_TRUE(manager->isBluetoothDeviceConnected("00:1a:7d:da:71:13"));
    EXPECT_FALSE(manager->isBluetoothDeviceConnected("00:1A:7D:DA:71:14"));
    EXPECT_FALSE(manager->isBluetoothDeviceConnected(""));  // never matches a device without an address
    // Once the devices can't be read, both queries answer no, even for the headset found a moment
    // ago. The null address pointer is accepted as well.
    audio.readable = false;
    EXPECT_FALSE(manager->isBluetoothDeviceConnected("00:1A:7D:DA:71:13"));
    EXPECT_FALSE(manager->isBluetoothDevice("bluez_sink.headset", nullptr));
}

}  // namespace
