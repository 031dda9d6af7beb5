// The stack runtime: SIP stack, calls and media brought up and down together; the sound device follows
// the call streams and whatever else plays into it or records from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "stack/StackRuntime.h"
#include "stack/call/tests/CallTestSupport.h"
#include "stack/media/AudioCodecs.h"
#include "stack/media/ToneGenerator.h"
#include "stack/media/WavPorts.h"

namespace qp::stack::call::test {
namespace {

// The loudest 10 ms of a WAV file at 44,100 Hz (the device also heard silence before and after).
unsigned loudestFrame(const std::string& path) {
    std::shared_ptr<media::WavPlayerPort> wav;
    if (media::WavPlayerPort::create(path, false, 0, &wav) != media::kOk) {
        return 0;
    }
    std::vector<int16_t> all(wav->sampleCount());
    wav->getFrame(all.data(), unsigned(all.size()));
    unsigned loudest = 0;
    for (size_t i = 0; i + 441 <= all.size(); i += 441) {
        loudest = std::max(loudest, media::signalLevel(all.data() + i, 441));
    }
    return loudest;
}

TEST(StackRuntimeTest, SoundOpensWithTheFirstCallStreamAndClosesWhenIdle) {
    qp::stack::test::LogCapture logs;
    StackRuntime rt;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CallRecorder rec;
        rt.setCallbacks(&rec, &rec);
        StackRuntime::Config cfg;
        cfg.sip.logLevel = 2;
        cfg.soundIdleMs = 100;
        ASSERT_TRUE(rt.start(cfg));
        ASSERT_EQ(media::registerAudioCodecs(rt.media()->codecManager()), media::kOk);
        rec.mgr = rt.calls();
        rt.calls()->setAccountLookup([](AccountId) {
            CallAccount a;
            a.fromUri = "sip:alice@127.0.0.1";
            a.contact = "alice";
            a.mediaIp = "127.0.0.1";
            return std::optional<CallAccount>(a);
        });
        TransportSpec spec;
        spec.bindHost = "127.0.0.1";
        ASSERT_NE(onWorker([&] { return rt.sip().addTransport(spec); }), kInvalidId);
        EXPECT_FALSE(rt.media()->isSoundOpen()) << "nothing to play yet";

        SippPeer sipp;
        SippOptions o;
        o.scenario = "call/uas_answer_bye_in.xml";
        ASSERT_TRUE(sipp.start(o));
        ASSERT_TRUE(sipp.waitListening());
        CallId id = kInvalidId;
        ASSERT_EQ(onWorker([&] {
                      return rt.calls()->makeCall(0, "sip:bob@127.0.0.1:" + std::to_string(sipp.port()),
                                                  CallSetting{}, nullptr, MsgData{}, &id);
                  }),
                  0);
        ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
        EXPECT_TRUE(rt.media()->isSoundOpen()) << "the first stream opened the sound device";
        EXPECT_EQ(rt.activeStreams(), 1);
        ASSERT_EQ(onWorker([&] { return rt.calls()->hangup(id); }), 0);
        ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
        EXPECT_EQ(rt.activeStreams(), 0);
        EXPECT_TRUE(eventually([&] { return !rt.media()->isSoundOpen(); })) << "closed after the idle time";
        rt.stop();
        EXPECT_FALSE(rt.isRunning());
        EXPECT_EQ(rt.calls(), nullptr);
    }
    EXPECT_EQ(logs.all().find("without the stack lock"), std::string::npos) << logs.all();
}

// Without a call, a port connected to the sound device's slot (the ringback, a tone, a recorder of the
// microphone) opens the device, reaches it, and lets it close after the idle time once disconnected.
TEST(StackRuntimeTest, SoundOpensForWhatIsConnectedToItsSlotAndClosesWhenIdle) {
    using namespace qp::stack::media;
    const std::string dir = ::testing::TempDir() + "runtime_sound_" + std::to_string(getpid());
    const std::string mic = dir + "_mic.wav";
    ASSERT_EQ(writeWavFile(mic, 44100, std::vector<int16_t>(44100, 8000)), kOk);
    struct Case {
        const char* name;
        bool toDevice;  // a tone played into the device, else the device's capture recorded
    } cases[] = {{"tone to the speaker", true}, {"microphone to a recorder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string speaker = dir + "_speaker.wav";
        const std::string recorded = dir + "_recorded.wav";
        auto wav = std::make_shared<WavFileAudioFactory>(mic, speaker, false);
        auto& registry = AudioDeviceRegistry::instance();
        ASSERT_EQ(registry.registerFactory(wav), kOk);
        int dev = -1;
        for (unsigned i = 0; i < registry.devCount(); ++i) {
            AudioDeviceInfo info;
            if (registry.devInfo(int(i), &info) == kOk && info.driver == "wavfile") {
                dev = int(i);
            }
        }
        ASSERT_GE(dev, 0);

        StackRuntime rt;
        StackRuntime::Config cfg;
        cfg.sip.logLevel = 2;
        cfg.soundIdleMs = 100;
        ASSERT_TRUE(rt.start(cfg));
        rt.media()->setSoundDevice(dev, dev);
        ConferenceBridge& bridge = rt.media()->bridge();
        std::shared_ptr<MediaPort> port;
        if (c.toDevice) {
            auto tone = std::make_shared<ToneGenerator>("tone", 8000, 80, true);
            ASSERT_EQ(tone->play({ToneDesc{440, 0, 1000, 0, 0}}), kOk);
            port = tone;
        } else {
            std::shared_ptr<WavWriterPort> writer;
            ASSERT_EQ(WavWriterPort::create(recorded, 8000, 80, &writer), kOk);
            port = writer;
        }
        int slot = -1;
        ASSERT_EQ(bridge.addPort(port, &slot), kOk);
        EXPECT_FALSE(rt.media()->isSoundOpen()) << "a port on the bridge alone wants no device";

        ASSERT_EQ(c.toDevice ? bridge.connect(slot, 0) : bridge.connect(0, slot), kOk);
        ASSERT_TRUE(eventually([&] { return rt.media()->isSoundOpen(); })) << "nothing opened the device";
        EXPECT_FALSE(rt.media()->isNullSound());
        if (c.toDevice) {
            ASSERT_TRUE(eventually([&] {
                unsigned tx = 0;
                bridge.getSignalLevel(0, &tx, nullptr);
                return tx > 10;
            }));
        } else {
            auto writer = std::static_pointer_cast<WavWriterPort>(port);
            ASSERT_TRUE(eventually([&] { return writer->samplesWritten() >= 800; }));
        }

        ASSERT_EQ(c.toDevice ? bridge.disconnect(slot, 0) : bridge.disconnect(0, slot), kOk);
        EXPECT_TRUE(eventually([&] { return !rt.media()->isSoundOpen(); })) << "closed after the idle time";
        if (!c.toDevice) {
            std::static_pointer_cast<WavWriterPort>(port)->close();
        }
        bridge.removePort(slot);
        // The device is let go on the worker, which finishes that before it stops: its file is complete.
        rt.stop();
        EXPECT_GT(loudestFrame(c.toDevice ? speaker : recorded), 10u) << "what reached the other side";
        ASSERT_EQ(registry.unregisterFactory(wav.get()), kOk);
        ::unlink(speaker.c_str());
        ::unlink(recorded.c_str());
    }
    ::unlink(mic.c_str());
}

}  // namespace
}  // namespace qp::stack::call::test
