#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "stack/media/ConferenceBridge.h"
#include "stack/media/Resampler.h"
#include "stack/media/ToneGenerator.h"
#include "stack/media/WavPorts.h"
#include "stack/media/tests/MediaTestUtil.h"

namespace qp::stack::media {
namespace {

// A port that plays a constant value and records what it is sent.
class ProbePort : public MediaPort {
public:
    ProbePort(unsigned rate, int16_t value) : MediaPort("probe", rate, rate / 100), value(value) {}
    bool getFrame(int16_t* s, unsigned n) override {
        std::fill(s, s + n, value);
        return true;
    }
    void putFrame(const int16_t* s, unsigned n) override { last.assign(s, s + n); }
    int16_t value;
    std::vector<int16_t> last;
};

TEST(ConferenceBridge, DirectedConnectionsMixAndSaturate) {
    ConferenceBridge bridge;
    EXPECT_EQ(bridge.samplesPerFrame(), 441u);
    auto a = std::make_shared<ProbePort>(44100, 20000);
    auto b = std::make_shared<ProbePort>(44100, 15000);
    auto c = std::make_shared<ProbePort>(44100, -100);
    int sa, sb, sc;
    ASSERT_EQ(bridge.addPort(a, &sa), kOk);
    ASSERT_EQ(bridge.addPort(b, &sb), kOk);
    ASSERT_EQ(bridge.addPort(c, &sc), kOk);
    EXPECT_EQ(sa, 1);
    ASSERT_EQ(bridge.connect(sa, sc), kOk);
    ASSERT_EQ(bridge.connect(sb, sc), kOk);
    ASSERT_EQ(bridge.connect(sc, 0), kOk);
    EXPECT_TRUE(bridge.isConnected(sa, sc));
    EXPECT_FALSE(bridge.isConnected(sc, sa));  // directed

    std::vector<int16_t> playback(441);
    bridge.tick(nullptr, playback.data());
    EXPECT_EQ(c->last.front(), 32767);                     // 20000 + 15000 saturates instead of wrapping
    EXPECT_TRUE(a->last.empty() || a->last.front() == 0);  // a hears nobody
    EXPECT_EQ(playback.front(), -100);

    ASSERT_EQ(bridge.disconnect(sb, sc), kOk);
    EXPECT_EQ(bridge.disconnect(sb, sc), kENotFound);
    bridge.tick(nullptr, playback.data());
    EXPECT_EQ(c->last.front(), 20000);

    // Removing a port drops its connections both ways.
    ASSERT_EQ(bridge.removePort(sa), kOk);
    bridge.tick(nullptr, playback.data());
    EXPECT_EQ(c->last.front(), 0);
    EXPECT_EQ(bridge.removePort(0), kEInvalidArg);
    EXPECT_EQ(bridge.connect(sa, sc), kEInvalidArg);
}

// The clock walks the slots only up to the highest in use: removing ports in any order must leave every
// remaining one clocked, and a port added afterwards (at the lowest free slot) is clocked too.
TEST(ConferenceBridge, PortsStayClockedWhateverOrderOthersAreRemovedIn) {
    struct Case {
        std::vector<int> removed;  // of the ports in slots 1, 2 and 3 (playing 100, 200 and 300)
        int16_t left;              // what the device hears afterwards
        int newSlot;               // where a port added then goes
    };
    const Case cases[] = {
        {{2}, 400, 2}, {{3}, 300, 3}, {{3, 2}, 100, 2}, {{2, 3}, 100, 2}, {{1, 2, 3}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.removed));
        ConferenceBridge bridge;
        std::vector<std::shared_ptr<ProbePort>> ports;
        for (int16_t v : {100, 200, 300}) {
            ports.push_back(std::make_shared<ProbePort>(44100, v));
            int slot;
            ASSERT_EQ(bridge.addPort(ports.back(), &slot), kOk);
            ASSERT_EQ(bridge.connect(slot, 0), kOk);
        }
        for (int slot : c.removed) {
            ASSERT_EQ(bridge.removePort(slot), kOk);
        }
        std::vector<int16_t> playback(441);
        bridge.tick(nullptr, playback.data());
        EXPECT_EQ(playback.front(), c.left);

        auto added = std::make_shared<ProbePort>(44100, 1000);
        int slot;
        ASSERT_EQ(bridge.addPort(added, &slot), kOk);
        EXPECT_EQ(slot, c.newSlot);
        ASSERT_EQ(bridge.connect(slot, 0), kOk);
        ASSERT_EQ(bridge.connect(0, slot), kOk);
        bridge.tick(std::vector<int16_t>(441, 7).data(), playback.data());
        EXPECT_EQ(playback.front(), c.left + 1000);
        ASSERT_FALSE(added->last.empty());
        EXPECT_EQ(added->last.front(), 7);  // and it hears the device
    }
}

TEST(ConferenceBridge, LevelsAndSignalLevel) {
    ConferenceBridge bridge;
    auto a = std::make_shared<ProbePort>(44100, 10000);
    int sa;
    ASSERT_EQ(bridge.addPort(a, &sa), kOk);
    ASSERT_EQ(bridge.connect(sa, 0), kOk);
    ASSERT_EQ(bridge.connect(0, sa), kOk);
    std::vector<int16_t> capture(441, 1000), playback(441);

    struct Case {
        float tx0, rxA;
        int16_t expectPlayback;
    } cases[] = {{1.0f, 1.0f, 10000}, {0.5f, 1.0f, 5000}, {1.0f, 0.0f, 0}, {4.0f, 1.0f, 32767}};
    for (const Case& c : cases) {
        ASSERT_EQ(bridge.adjustTxLevel(0, c.tx0), kOk);
        ASSERT_EQ(bridge.adjustRxLevel(sa, c.rxA), kOk);
        bridge.tick(capture.data(), playback.data());
        EXPECT_EQ(playback.front(), c.expectPlayback) << c.tx0 << " " << c.rxA;
    }
    unsigned tx = 0, rx = 0;
    ASSERT_EQ(bridge.getSignalLevel(0, &tx, &rx), kOk);
    EXPECT_EQ(tx, 255u);
    EXPECT_EQ(rx, 1000u * 255 / 32767);
    EXPECT_EQ(a->last.front(), 1000);
    EXPECT_EQ(bridge.adjustTxLevel(0, -1.0f), kEInvalidArg);
}

TEST(ConferenceBridge, EightKilohertzPortIsResampled) {
    ConferenceBridge bridge;
    auto tone = std::make_shared<ToneGenerator>("t", 8000, 160, true);
    ASSERT_EQ(tone->play({{1000, 0, 1000, 0, 16000}}), kOk);
    int slot;
    ASSERT_EQ(bridge.addPort(tone, &slot), kOk);
    ASSERT_EQ(bridge.connect(slot, 0), kOk);
    std::vector<int16_t> out;
    std::vector<int16_t> frame(441);
    for (int i = 0; i < 30; ++i) {
        bridge.tick(nullptr, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    std::vector<int16_t> tail(out.end() - 4410, out.end());
    EXPECT_GT(testutil::goertzel(tail, 44100, 1000), 0.1);
}

// A port that plays a sine and keeps everything it is sent.
class SinePort : public MediaPort {
public:
    SinePort(unsigned rate, double hz) : MediaPort("sine", rate, rate / 100), rate(rate), hz(hz) {}
    bool getFrame(int16_t* s, unsigned n) override {
        for (unsigned i = 0; i < n; ++i, ++t) {
            s[i] = int16_t(12000 * std::sin(2 * M_PI * hz * double(t) / rate));
        }
        return true;
    }
    void putFrame(const int16_t* s, unsigned n) override { heard.insert(heard.end(), s, s + n); }
    unsigned rate;
    double hz;
    uint64_t t = 0;
    std::vector<int16_t> heard;
};

// A port added after another was removed reuses its resamplers: it must hear and send exactly what a port on
// a fresh bridge would, with nothing of the earlier call's audio left in the filters.
TEST(ConferenceBridge, PortAfterRemovedPortBehavesAsOnFreshBridge) {
    struct Case {
        unsigned firstRate, secondRate;
    } cases[] = {{8000, 8000}, {16000, 16000}, {8000, 16000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstRate) + " then " + std::to_string(c.secondRate));
        ConferenceBridge fresh, reused;
        std::vector<int16_t> capture(441), playback(441);
        for (unsigned i = 0; i < capture.size(); ++i) {
            capture[i] = int16_t(9000 * std::sin(2 * M_PI * 700 * i / 44100.0));
        }
        {
            auto first = std::make_shared<SinePort>(c.firstRate, 2500);
            int slot;
            ASSERT_EQ(reused.addPort(first, &slot), kOk);
            ASSERT_EQ(reused.connect(slot, 0), kOk);
            ASSERT_EQ(reused.connect(0, slot), kOk);
            for (int i = 0; i < 20; ++i) {
                reused.tick(capture.data(), playback.data());
            }
            ASSERT_EQ(reused.removePort(slot), kOk);
        }
        std::vector<int16_t> played[2];
        std::shared_ptr<SinePort> second[2];
        ConferenceBridge* bridges[2] = {&fresh, &reused};
        for (int b = 0; b < 2; ++b) {
            second[b] = std::make_shared<SinePort>(c.secondRate, 1000);
            int slot;
            ASSERT_EQ(bridges[b]->addPort(second[b], &slot), kOk);
            ASSERT_EQ(bridges[b]->connect(slot, 0), kOk);
            ASSERT_EQ(bridges[b]->connect(0, slot), kOk);
            for (int i = 0; i < 10; ++i) {
                bridges[b]->tick(capture.data(), playback.data());
                played[b].insert(played[b].end(), playback.begin(), playback.end());
            }
        }
        EXPECT_EQ(played[0], played[1]);
        EXPECT_EQ(second[0]->heard, second[1]->heard);
        EXPECT_GT(testutil::goertzel(played[1], 44100, 1000), 0.1);
    }
}

// 44.1 kHz -> 8 kHz keeps tones in the telephone band and pushes what lies above 4 kHz at least 40 dB down.
TEST(Resampler, DownsamplingKeepsToneAndRejectsAliases) {
    struct Case {
        double freq;
        double probe;  // where the output is measured
        bool pass;
    } cases[] = {{1000, 1000, true},  {3000, 3000, true}, {6000, 2000, false},
                 {5000, 3000, false}, {7500, 500, false}, {11000, 3000, false}};
    for (const Case& c : cases) {
        Resampler rs(44100, 8000, 441, 80);
        auto in = testutil::sine(44100, c.freq, 441 * 50, 16000);
        std::vector<int16_t> out(80 * 50);
        for (int f = 0; f < 50; ++f) {
            rs.process(in.data() + f * 441, out.data() + f * 80);
        }
        std::vector<int16_t> tail(out.begin() + 800, out.end());
        const double ref = testutil::goertzel(testutil::sine(8000, 1000, tail.size(), 16000), 8000, 1000);
        const double got = testutil::goertzel(tail, 8000, c.probe);
        if (c.pass) {
            EXPECT_GT(testutil::db(got / ref), -1.0) << c.freq;
        } else {
            EXPECT_LT(testutil::db(got / ref), -40.0) << c.freq;
        }
    }
}

// 8 kHz -> 44.1 kHz keeps the tone and leaves its images (8 kHz minus and plus the tone) 40 dB down.
TEST(Resampler, UpsamplingRejectsImages) {
    for (unsigned rate : {8000u, 16000u}) {
        const unsigned frame = rate / 100;
        Resampler rs(rate, 44100, frame, 441);
        auto in = testutil::sine(rate, 1000, frame * 50, 16000);
        std::vector<int16_t> out(441 * 50);
        for (int f = 0; f < 50; ++f) {
            rs.process(in.data() + f * frame, out.data() + f * 441);
        }
        std::vector<int16_t> tail(out.begin() + 4410, out.end());
        const double ref = testutil::goertzel(testutil::sine(44100, 1000, tail.size(), 16000), 44100, 1000);
        EXPECT_GT(testutil::db(testutil::goertzel(tail, 44100, 1000) / ref), -1.0) << rate;
        for (double image : {double(rate) - 1000, double(rate) + 1000}) {
            EXPECT_LT(testutil::db(testutil::goertzel(tail, 44100, image) / ref), -40.0)
                << rate << " " << image;
        }
    }
}

// Exact 2:1 steps (the engine's 16 kHz bridge against narrow-band calls) run on the half-band filter: the
// telephone band passes within 0.3 dB and what folds into it (halving) or mirrors out of it (doubling) is
// 70 dB down. Every frequency below makes whole cycles in the measured stretch, so a tone leaks nothing into
// the bin of its alias or image.
TEST(Resampler, HalvingAndDoublingKeepTheTelephoneBandAndRejectAliasesAndImages) {
    struct Case {
        unsigned inRate, outRate;
        double freq;   // played in at inRate
        double probe;  // measured out at outRate
        bool pass;
    } cases[] = {
        {16000, 8000, 300, 300, true},    {16000, 8000, 1000, 1000, true},    {16000, 8000, 3200, 3200, true},
        {16000, 8000, 5000, 3000, false}, {16000, 8000, 6000, 2000, false},   {16000, 8000, 7500, 500, false},
        {8000, 16000, 300, 300, true},    {8000, 16000, 1000, 1000, true},    {8000, 16000, 3200, 3200, true},
        {8000, 16000, 3200, 4800, false}, {8000, 16000, 1000, 7000, false},   {8000, 16000, 300, 7700, false},
        {32000, 16000, 6000, 6000, true}, {32000, 16000, 10000, 6000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inRate) + " -> " + std::to_string(c.outRate) + ", " +
                     std::to_string(int(c.freq)) + " Hz at " + std::to_string(int(c.probe)) + " Hz");
        const unsigned inFrame = c.inRate / 100, outFrame = c.outRate / 100;
        Resampler rs(c.inRate, c.outRate, inFrame, outFrame);
        EXPECT_TRUE(rs.halfband());
        constexpr unsigned kFrames = 60;
        const auto in = testutil::sine(c.inRate, c.freq, size_t(inFrame) * kFrames, 16000);
        std::vector<int16_t> out(size_t(outFrame) * kFrames);
        for (unsigned f = 0; f < kFrames; ++f) {
            rs.process(in.data() + f * inFrame, out.data() + f * outFrame);
        }
        const std::vector<int16_t> tail(out.begin() + 10 * outFrame, out.end());  // the filter has filled
        const double ref =
            testutil::goertzel(testutil::sine(c.outRate, c.probe, tail.size(), 16000), c.outRate, c.probe);
        const double got = testutil::db(testutil::goertzel(tail, c.outRate, c.probe) / ref);
        if (c.pass) {
            EXPECT_NEAR(got, 0.0, 0.3);
        } else {
            EXPECT_LT(got, -70.0);
        }
    }
}

TEST(ToneGenerator, CadenceBySampleCount) {
    ToneGenerator tg("ringback", 8000, 160, true);
    ASSERT_EQ(tg.play({{400, 450, 400, 200, 0}, {400, 450, 400, 2000, 0}}), kOk);
    // Two cadence cycles; count the on/off runs (a run is a stretch of silent or non-silent 10 ms blocks).
    std::vector<int16_t> s(8000 * 6);
    ASSERT_TRUE(tg.getFrame(s.data(), unsigned(s.size())));
    std::vector<std::pair<bool, size_t>> runs;
    for (size_t i = 0; i < s.size(); i += 80) {
        bool on = false;
        for (size_t k = i; k < i + 80; ++k) {
            on = on || s[k] != 0;
        }
        if (runs.empty() || runs.back().first != on) {
            runs.emplace_back(on, 0);
        }
        runs.back().second += 80;
    }
    const std::vector<std::pair<bool, size_t>> expected = {{true, 3200},   {false, 1600}, {true, 3200},
                                                           {false, 16000}, {true, 3200},  {false, 1600},
                                                           {true, 3200},   {false, 16000}};
    EXPECT_EQ(runs, expected);

    // Rewind starts again with the first 400 ms tone.
    tg.rewind();
    std::vector<int16_t> again(3200);
    tg.getFrame(again.data(), 3200);
    EXPECT_EQ(std::vector<int16_t>(s.begin(), s.begin() + 3200), again);
}

// Read frame by frame, a dual tone stays on its closed form to within rounding: the phase carries across
// frame edges and does not drift over a minute of samples.
TEST(ToneGenerator, FramesFollowTheSineWithoutDrift) {
    struct Case {
        unsigned f1, f2;
        double amp;  // a pair shares the volume
    } cases[] = {{350, 440, 10000}, {440, 0, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.f1) + " + " + std::to_string(c.f2) + " Hz");
        ToneGenerator tg("dial", 16000, 320, false);
        ASSERT_EQ(tg.play({{c.f1, c.f2, 60000, 0, 20000}}), kOk);
        std::vector<int16_t> frame(77);  // not a divisor of the rate: every edge falls at another phase
        int worst = 0;
        uint64_t pos = 0;
        while (pos + frame.size() <= 16000 * 60) {
            ASSERT_TRUE(tg.getFrame(frame.data(), unsigned(frame.size())));
            for (int16_t v : frame) {
                const double ph = 2 * M_PI * double(pos++) / 16000;
                const double want = c.amp * (std::sin(ph * c.f1) + std::sin(ph * c.f2));
                worst = std::max(worst, std::abs(int(v) - int(std::lround(want))));
            }
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(ToneGenerator, DigitsAreDtmfPairsThenIdle) {
    ToneGenerator tg("dtmf", 8000, 160, false);
    EXPECT_EQ(tg.playDigits({{'e', 100, 0, 0}}), kEInvalidArg);
    ASSERT_EQ(tg.playDigits({{'5', 100, 50, 0}, {'#', 100, 0, 0}}), kOk);
    EXPECT_TRUE(tg.isBusy());
    std::vector<int16_t> s(2000);
    ASSERT_TRUE(tg.getFrame(s.data(), 2000));
    EXPECT_GT(testutil::goertzel(s.data(), 800, 8000, 770), 0.03);  // '5' = 770 + 1336
    EXPECT_GT(testutil::goertzel(s.data(), 800, 8000, 1336), 0.03);
    EXPECT_LT(testutil::goertzel(s.data(), 800, 8000, 941), 0.001);
    EXPECT_EQ(std::count(s.begin() + 800, s.begin() + 1200, 0), 400);      // the 50 ms gap
    EXPECT_GT(testutil::goertzel(s.data() + 1200, 800, 8000, 941), 0.03);  // '#' = 941 + 1477
    std::vector<int16_t> rest(80, 1);
    tg.getFrame(rest.data(), 80);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), 0), 80);
    EXPECT_FALSE(tg.isBusy());
    EXPECT_FALSE(tg.getFrame(s.data(), 80));
}

class WavTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("qp_media_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(WavTest, LoopAndEndOfFile) {
    const std::string path = (dir / "a.wav").string();
    std::vector<int16_t> samples(400);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = int16_t(i + 1);
    }
    ASSERT_EQ(writeWavFile(path, 8000, samples), kOk);

    for (bool loop : {false, true}) {
        std::shared_ptr<WavPlayerPort> p;
        ASSERT_EQ(WavPlayerPort::create(path, loop, 0, &p), kOk);
        EXPECT_EQ(p->clockRate(), 8000u);
        EXPECT_EQ(p->sampleCount(), 400u);
        int eofs = 0;
        p->setEofCallback([&] { ++eofs; });
        std::vector<int16_t> out(1000);
        p->getFrame(out.data(), 1000);
        if (loop) {
            EXPECT_EQ(eofs, 2);
            EXPECT_EQ(out[400], 1);  // starts over
            EXPECT_EQ(out[999], 200);
        } else {
            EXPECT_EQ(eofs, 1);
            EXPECT_EQ(out[399], 400);
            EXPECT_EQ(out[400], 0);
            EXPECT_FALSE(p->getFrame(out.data(), 80));
        }
        // A removed callback is not called again.
        p->setEofCallback(nullptr);
        p->rewind();
        p->getFrame(out.data(), 1000);
        EXPECT_EQ(eofs, loop ? 2 : 1);
    }
}

TEST_F(WavTest, RefusesWhatItCannotPlay) {
    std::shared_ptr<WavPlayerPort> p;
    EXPECT_EQ(WavPlayerPort::create((dir / "missing.wav").string(), false, 0, &p), kENotFound);
    const std::string junk = (dir / "junk.wav").string();
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("RIFF\x10\0\0\0WAVEjunk", f);
    std::fclose(f);
    EXPECT_NE(WavPlayerPort::create(junk, false, 0, &p), kOk);
}

}  // namespace
}  // namespace qp::stack::media
