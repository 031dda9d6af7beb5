/*
 * Plays the ringback tone through a conference bridge and checks what the sound device would hear,
 * one 10 ms frame at a time. The tone port is shared state behind free functions, so the fixture
 * destroys it after each test, while the bridge it sits in still exists. Expected cadences are
 * written as strings of ones and zeros and compared with what listen() heard.
 */
#include "engine/Ringback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tests/EngineFakes.h"
#include "stack/media/ConferenceBridge.h"

namespace media = qp::stack::media;

namespace {

class RingbackTest : public ::testing::Test {
protected:
    void TearDown() override { DestroyRingbackPort(); }

    // "1" for each 10 ms frame the sound device hears something, "0" for silence.
    std::string listen(int frames) {
        std::string heard;
        std::vector<int16_t> playback(bridge.samplesPerFrame());
        for (int i = 0; i < frames; ++i) {
            bridge.tick(nullptr, playback.data());
            heard += media::signalLevel(playback.data(), bridge.samplesPerFrame()) > 0 ? '1' : '0';
        }
        return heard;
    }
    static std::string run(char c, int n) { return std::string(n, c); }

    media::ConferenceBridge bridge;
    const RingbackMediaConfig cfg;
};

TEST_F(RingbackTest, OnePortSilentUntilStarted) {
    enginetest::FactoryScope scope;
    ASSERT_TRUE(InitRingbackPort(bridge, cfg));
    const int slot = RingbackSlot();
    EXPECT_GT(slot, 0);
    ASSERT_TRUE(InitRingbackPort(bridge, cfg));
    EXPECT_EQ(RingbackSlot(), slot);
    EXPECT_EQ(bridge.portCount(), 2u);  // the sound device and one tone port
    // 441 samples in 10 ms make 44100 Hz.
    EXPECT_EQ(bridge.port(slot)->samplesPerFrame(), 441u);
    EXPECT_EQ(listen(10), run('0', 10));
    EXPECT_TRUE(scope.logger->contains("InitRingbackPort - success"));

    DestroyRingbackPort();
    EXPECT_EQ(RingbackSlot(), -1);
    EXPECT_EQ(bridge.portCount(), 1u);
    StartRingback();  // without a port: nothing to do
    StopRingback();
}

// 40 + 20 + 40 + 200 frames are 300, or 3 seconds. Listening for 600 shows that the pattern
// repeats without a gap.
TEST_F(RingbackTest, CadenceIs400On200Off400On2000Off) {
    ASSERT_TRUE(InitRingbackPort(bridge, cfg));
    StartRingback();
    const std::string cycle = run('1', 40) + run('0', 20) + run('1', 40) + run('0', 200);
    EXPECT_EQ(listen(600), cycle + cycle);
}

TEST_F(RingbackTest, StopRewindsSoTheNextStartBeginsWithTheFirstTone) {
    ASSERT_TRUE(InitRingbackPort(bridge, cfg));
    StartRingback();
    EXPECT_EQ(listen(15), run('1', 15));
    StopRingback();
    EXPECT_EQ(listen(5), run('0', 5));
    StartRingback();
    // Had the tone resumed after its first 15 frames, only 25 ones would come before the pause.
    EXPECT_EQ(listen(70), run('1', 40) + run('0', 20) + run('1', 10));
}

TEST_F(RingbackTest, ABridgeWithoutRoomLeavesNoPort) {
    enginetest::FactoryScope scope;
    // One slot in all, and the sound device takes it.
    media::ConferenceBridge full(media::ConferenceBridge::kDefaultClockRate, 1);
    EXPECT_FALSE(InitRingbackPort(full, cfg));
    EXPECT_EQ(RingbackSlot(), -1);
    EXPECT_TRUE(scope.logger->contains("failed with status"));
    EXPECT_TRUE(InitRingbackPort(bridge, cfg));  // a later start-up can still make it
}

}  // namespace
