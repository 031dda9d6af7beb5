// The fake the engine's tests drive calls with: its table must behave like the real one.
#include <gtest/gtest.h>

#include "stack/call/FakeCallControl.h"
#include "stack/media/MediaStatus.h"

namespace qp::stack::call {
namespace {

struct Seen : CallCallbacks {
    void onCallState(CallId id, const CallEvent&) override { states.push_back(id); }
    void onIncomingCall(AccountId, CallId id, const SipMessage&) override { incoming.push_back(id); }
    std::vector<CallId> states, incoming;
};

TEST(FakeCallControl, TableFollowsWhatTheTestFires) {
    FakeCallControl fake;
    Seen seen;
    fake.setCallbacks(&seen);
    CallId a = kInvalidId, b = kInvalidId;
    ASSERT_EQ(fake.makeCall(0, "sip:bob@x", {}, nullptr, {}, &a), 0);
    EXPECT_EQ(seen.states, std::vector<CallId>{a});  // CALLING is reported inside makeCall
    SipMessage invite;
    invite.fromUri = "sip:carol@y";
    b = fake.fireIncoming(0, invite);
    EXPECT_EQ(seen.incoming, std::vector<CallId>{b});
    EXPECT_EQ(fake.info(b)->role, CallRole::Uas);

    // Hang-up frees nothing until Disconnected is fired; then the lowest id is reused.
    EXPECT_EQ(fake.hangup(a, 486), 0);
    EXPECT_TRUE(fake.isActive(a));
    fake.fireState(a, InviteState::Disconnected, 486, "Busy Here");
    EXPECT_FALSE(fake.isActive(a));
    CallId c = kInvalidId;
    ASSERT_EQ(fake.makeCall(0, "sip:dave@z", {}, nullptr, {}, &c), 0);
    EXPECT_EQ(c, a);

    fake.failNext("setHold", EINVAL);
    EXPECT_EQ(fake.setHold(c), EINVAL);
    EXPECT_EQ(fake.setHold(c), 0);
    EXPECT_EQ(fake.dialDtmf(c, "1"), media::kERemoteNoRfc2833);
    fake.setTelephoneEvent(c, true);
    EXPECT_EQ(fake.dialDtmf(c, "1"), media::kOk);
    EXPECT_EQ(fake.operations(),
              (std::vector<std::string>{"makeCall 0 sip:bob@x", "hangup 0 486", "makeCall 0 sip:dave@z",
                                        "setHold 0", "setHold 0", "dialDtmf 0 1", "dialDtmf 0 1"}));
}

}  // namespace
}  // namespace qp::stack::call
