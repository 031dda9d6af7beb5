// The line bar of the running program in each colour scheme, end to end under Xvfb: a call to a SIPp far
// end is open on line 1 when a caller rings on line 2, then held when the user opens line 2; after it ends,
// a second far end refuses the next call as busy. Every two line states seen (free, open, held, ringing,
// failed) are told apart in greyscale, as read from the screen: by the bands of a ringing line, the frame
// of a line with a call or the cross of a failed one, or else by fills 3:1 apart in lightness. The
// pictures go to screenshots/lines-ringing-*.png, lines-held-*.png and lines-failed-*.png, for each
// scheme.
#include "app/main/tests/E2eLinesFixture.h"

namespace {

using namespace e2e_lines;

struct Scheme {
    const char* name;
    int theme;  // pref.theme
};

struct E2eLineSchemes : E2eLines, ::testing::WithParamInterface<Scheme> {
    void SetUp() override { start(GetParam().theme); }
};

// A caller rings on line 2 while the call on line 1 is open, the call is held when the user opens line 2,
// and a later call is refused: every state shows apart from every other without its hue, in both schemes.
TEST_P(E2eLineSchemes, EveryLineStateStandsApartInGreyscale) {
    ASSERT_TRUE(first.start()) << first.sip.errors();
    std::string seen;
    ASSERT_TRUE(call(QStringLiteral("sip:301@127.0.0.1:%1").arg(first.sip.port()))) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}}, &seen)) << seen << diagnostics();

    SippPeer caller;
    ASSERT_TRUE(ring(caller)) << caller.errors() << registrar.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}, {2, Look::Ringing}}, &seen)) << seen << diagnostics();
    shoot(QStringLiteral("lines-ringing-%1").arg(QLatin1String(GetParam().name)));
    EXPECT_EQ(caller.wait(qp::test::kSessionBound), 0) << caller.errors() << caller.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}}, &seen)) << seen << diagnostics();

    // Line 2 opened: the call on line 1 is held.
    ASSERT_TRUE(clickLine(2)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}}, &seen)) << seen << diagnostics();
    shoot(QStringLiteral("lines-held-%1").arg(QLatin1String(GetParam().name)));

    // Back on line 1, the call is open again and ends.
    ASSERT_TRUE(clickLine(1)) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    key(QStringLiteral("Escape"));
    EXPECT_EQ(first.sip.wait(qp::test::kSessionBound), 0) << first.sip.errors() << first.sip.messages();

    // The next call is refused as busy: line 1 shows the failure, then is free again.
    SippPeer busy;
    ASSERT_TRUE(busy.start(sippScenario("call/uas_busy.xml")) && busy.waitListening()) << busy.errors();
    e2e::typeNumber(x.display(), phone, window, QStringLiteral("sip:302@127.0.0.1:%1").arg(busy.port()));
    key(QStringLiteral("Return"));
    EXPECT_TRUE(buttonsShow({{1, Look::Failed}}, &seen)) << seen << diagnostics();
    shootLastRead(QStringLiteral("lines-failed-%1").arg(QLatin1String(GetParam().name)));
    EXPECT_TRUE(buttonsShow({}, &seen)) << "the failure stays: " << seen << diagnostics();
    EXPECT_EQ(busy.wait(qp::test::kStepBound), 0) << busy.errors() << busy.messages();

    EXPECT_EQ(shownLooks.size(), 5u) << seen;
    EXPECT_EQ(lookalikes(), "");
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Schemes, E2eLineSchemes, ::testing::Values(Scheme{"dark", 0}, Scheme{"light", 1}),
                         [](const ::testing::TestParamInfo<Scheme>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
