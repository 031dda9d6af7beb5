// The factory's sound-device list and choice over the stack's device registry.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/SipEngine.h"
#include "engine/tests/EngineFakes.h"
#include "stack/Worker.h"
#include "stack/media/AudioDevice.h"
#include "stack/media/MediaEndpoint.h"

namespace media = qp::stack::media;

namespace {

// Three devices: a microphone, a headset (both directions) and speakers.
class ListedDevices : public media::AudioDeviceFactory {
public:
    const char* name() const override { return "listed"; }
    media::Status refresh() override { return media::kOk; }
    unsigned devCount() const override { return 3; }
    media::Status devInfo(unsigned i, media::AudioDeviceInfo* info) const override {
        static const media::AudioDeviceInfo devs[] = {
            {"Microphone", 1, 0, 48000, "test", "mic-uid"},
            {"Headset", 1, 2, 48000, "test", "headset-uid"},
            {"Speakers", 0, 2, 48000, "test", "speakers-uid"},
        };
        // PlaybackOnly relies on this bound too, since it passes shifted indexes here.
        if (i >= 3) {
            return media::kEAudioInvalidDevice;
        }
        *info = devs[i];
        return media::kOk;
    }
    // Refuses every stream: these tests look at which device is chosen, and no sound is opened
    // through this factory.
    media::Status createStream(const media::AudioStreamParam&, media::CaptureCallback,
                               media::PlaybackCallback, std::unique_ptr<media::AudioDevStream>*) override {
        return media::kEAudioInvalidDevice;
    }
    // The callback is kept in a public member so that a test can play the part of the system and
    // announce a device change itself.
    void setChangeCallback(std::function<void()> cb) override { changed = std::move(cb); }
    std::function<void()> changed;
};

// Settings whose device GUIDs a test can change between calls; both start out empty.
class GuidGlobals : public enginetest::FakeGlobals {
public:
    std::string getCaptureDevGuid() const override { return capture; }
    std::string getPlaybackDevGuid() const override { return playback; }
    std::string capture, playback;
};

class AudioDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qp::stack::Worker::instance().start());
        // The registry is a shared instance, so devices left in it would shift the indexes 0 to 2
        // that the tests expect.
        registry.clear();
        factory = std::make_shared<ListedDevices>();
        ASSERT_EQ(registry.registerFactory(factory), media::kOk);
        globals = new GuidGlobals;
        CF()->setGlobals(globals);
        // Only the media endpoint is installed, which lets a test read back from the fixture's own
        // object what the factory chose.
        EngineStack::install(nullptr, nullptr, &endpoint);
    }
    void TearDown() override {
        SetAudioDeviceChangeHandler(nullptr);
        // The installed pointer refers to a fixture member, so it is withdrawn before the fixture
        // is destroyed.
        EngineStack::install(nullptr, nullptr, nullptr);
        registry.clear();
        qp::stack::Worker::instance().stop();
    }

    enginetest::FactoryScope scope;
    media::AudioDeviceRegistry& registry = media::AudioDeviceRegistry::instance();
    std::shared_ptr<ListedDevices> factory;
    MTObjects::THolder<GuidGlobals> globals;
    media::MediaEndpoint endpoint;
};

TEST_F(AudioDevicesTest, ListInIndexOrderWithGuidsAndDirections) {
    // The stale entry shows that the list is replaced: appending to it would give four entries.
    std::vector<AudioDeviceInfo> list{{"stale", "", true, true}};
    CF()->GetAudioDeviceList(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Microphone");
    EXPECT_EQ(list[0].guid, "mic-uid");
    EXPECT_TRUE(list[0].input);
    EXPECT_FALSE(list[0].output);
    EXPECT_TRUE(list[1].input && list[1].output);
    EXPECT_FALSE(list[2].input);
    // The log line carries the channel counts, which the list reduces to two flags.
    EXPECT_TRUE(
        scope.logger->contains("audio device #1: \"Headset\", input=1, output=2, guid='headset-uid'"));
}

TEST_F(AudioDevicesTest, ChoiceFollowsTheSettingsGuids) {
    struct Case {
        const char* capture;
        const char* playback;
        int captureDev, playbackDev;
    };
    // Indexes follow the order in ListedDevices. A GUID that matches no device and an empty one
    // both end in the negative fallback, -1 for capture and -2 for playback.
    const Case cases[] = {
        {"mic-uid", "speakers-uid", 0, 2},
        {"headset-uid", "headset-uid", 1, 1},
        {"gone-uid", "", -1, -2},
        {"", "speakers-uid", -1, 2},
    };
    for (const Case& c : cases) {
        globals->capture = c.capture;
        globals->playback = c.playback;
        EXPECT_TRUE(CF()->ApplyAudioDevices());
        // 99 is not an expected result in any case, so an output left unwritten fails the
        // comparison.
        int cap = 99, play = 99;
        endpoint.getSoundDevice(&cap, &play);
        EXPECT_EQ(cap, c.captureDev) << c.capture;
        EXPECT_EQ(play, c.playbackDev) << c.playback;
    }
}

TEST_F(AudioDevicesTest, DeviceChangesReachTheApplication) {
    std::atomic<int> notices{0};
    SetAudioDeviceChangeHandler([&] { ++notices; });
    // Setting the handler must have put a callback into the factory. This has to be an assertion
    // that stops the test, because calling an empty std::function throws.
    ASSERT_TRUE(factory->changed);
    factory->changed();
    // Checked without waiting, so the notice has to arrive before changed() returns.
    EXPECT_EQ(notices, 1);
    // The handler refers to the local counter and so must be gone before the test ends. The
    // factory's callback can still be called afterwards, but the count stays at 1.
    SetAudioDeviceChangeHandler(nullptr);
    factory->changed();
    EXPECT_EQ(notices, 1);
}

// Speakers only.
class PlaybackOnly : public ListedDevices {
public:
    unsigned devCount() const override { return 1; }
    media::Status devInfo(unsigned i, media::AudioDeviceInfo* info) const override {
        // Index 0 maps to entry 2, the speakers; index 1 maps to 3, which the base class rejects.
        return ListedDevices::devInfo(i + 2, info);
    }
};

TEST_F(AudioDevicesTest, StartUpWithoutACaptureDeviceRunsOnTheNullSoundDevice) {
    // Undoes the fixture's setup: the three devices, the endpoint and the running worker all go,
    // so that SIPInitialize brings the engine up from nothing with the speakers as the only
    // device.
    registry.clear();
    ASSERT_EQ(registry.registerFactory(std::make_shared<PlaybackOnly>()), media::kOk);
    EngineStack::install(nullptr, nullptr, nullptr);
    qp::stack::Worker::instance().stop();
    SetEngineBindAddresses("127.0.0.1", "::1");
    globals->sipPort = 0;
    ASSERT_TRUE(SIPInitialize());
    EXPECT_TRUE(scope.logger->contains("Have capture device: 0, have playback device: 1"));
    EXPECT_TRUE(scope.logger->contains("Setting null sound device"));
    int cap = 0, play = 0;
    // Asks the endpoint installed by the start-up, not the fixture's own, which was withdrawn
    // above.
    EngineStack::media()->getSoundDevice(&cap, &play);
    EXPECT_EQ(cap, media::kNoDevice);
    EXPECT_EQ(play, media::kNoDevice);
    ASSERT_TRUE(SIPShutdown());
    // Leaves the worker running as SetUp did, so TearDown's stop() meets the same state as after
    // the other tests.
    ASSERT_TRUE(qp::stack::Worker::instance().start());
}

}  // namespace
