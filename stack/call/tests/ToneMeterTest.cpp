// The audio agents' ear: what it counts as having heard a tone, when the tone comes late, in pieces or not
// at all, and that a cleared meter judges only what came after.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "stack/call/tests/ToneMeter.h"

namespace {

using qp::stack::test::ToneMeter;

// A stretch of sound: `hz` for `ms` milliseconds (0 Hz: silence).
struct Stretch {
    unsigned hz;
    unsigned ms;
};

// Feeds the meter its settling frames, then the stretches, frame by frame as the bridge does.
void feed(ToneMeter& meter, const std::vector<Stretch>& stretches) {
    std::vector<int16_t> frame(ToneMeter::kFrame);
    for (int i = 0; i < 30; ++i) {
        meter.putFrame(frame.data(), ToneMeter::kFrame);
    }
    unsigned n = 0;
    for (const Stretch& s : stretches) {
        for (unsigned f = 0; f < s.ms * ToneMeter::kRate / 1000 / ToneMeter::kFrame; ++f) {
            for (auto& x : frame) {
                x = s.hz == 0 ? 0 : int16_t(8000 * std::sin(2 * M_PI * s.hz * n / ToneMeter::kRate));
                ++n;
            }
            meter.putFrame(frame.data(), ToneMeter::kFrame);
        }
    }
}

struct HeardCase {
    const char* name;
    std::vector<Stretch> stretches;
    bool heard440;
};

TEST(ToneMeter, HeardWantsASecondOfTheTone) {
    const HeardCase cases[] = {
        {"a second and more", {{440, 1200}}, true},
        {"too short", {{440, 600}}, false},
        {"after a long silence", {{0, 3000}, {440, 1100}}, true},
        {"in pieces", {{440, 520}, {0, 1000}, {440, 520}}, true},
        {"another tone", {{1000, 1500}}, false},
        {"mostly another tone", {{440, 1000}, {1000, 1500}}, false},
        {"nothing", {{0, 2000}}, false},
    };
    for (const auto& c : cases) {
        ToneMeter meter;
        feed(meter, c.stretches);
        EXPECT_EQ(meter.heard(440), c.heard440) << c.name;
        // Asked again as the agents do, nothing counts twice.
        EXPECT_EQ(meter.heard(440), c.heard440) << c.name;
    }
}

TEST(ToneMeter, AClearedMeterJudgesOnlyWhatCameAfter) {
    ToneMeter meter;
    feed(meter, {{440, 1500}});
    ASSERT_TRUE(meter.heard(440));
    meter.clear();
    feed(meter, {{1000, 1500}});
    EXPECT_FALSE(meter.heard(440));
    EXPECT_LT(meter.share(440), 0.1);
    EXPECT_GT(meter.share(1000), 0.9);
}

}  // namespace
