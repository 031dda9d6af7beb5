// The fake the engine's tests drive calls with: its table must behave like the real one.
#include <gtest/gtest.h>

#include <optional>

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

// Like the real stack: the id is free while Disconnected is reported, so a call placed from the report at
// the limit gets it; until then info() still describes the ended call.
TEST(FakeCallControl, DisconnectedReportRunsWithTheIdFree) {
    struct Redial : CallCallbacks {
        FakeCallControl* fake = nullptr;
        std::optional<CallInfo> seen;
        CallId placed = kInvalidId;
        int err = -1;
        void onCallState(CallId id, const CallEvent&) override {
            auto i = fake->info(id);
            if (i && i->state == InviteState::Disconnected) {
                seen = i;
                err = fake->makeCall(0, "sip:again@x", {}, nullptr, {}, &placed);
            }
        }
    } redial;
    FakeCallControl fake;
    redial.fake = &fake;
    fake.setCallbacks(&redial);
    std::vector<CallId> ids(kMaxCalls);
    for (auto& id : ids) {
        ASSERT_EQ(fake.makeCall(0, "sip:bob@x", {}, nullptr, {}, &id), 0);
    }
    fake.fireState(ids[3], InviteState::Disconnected, 486, "Busy Here");
    ASSERT_TRUE(redial.seen);
    EXPECT_EQ(redial.seen->lastStatus, 486);
    EXPECT_EQ(redial.err, 0);
    EXPECT_EQ(redial.placed, ids[3]);
    EXPECT_EQ(fake.info(ids[3])->state, InviteState::Calling) << "the new call holds the id now";
    EXPECT_EQ(fake.callCount(), kMaxCalls);
}

}  // namespace
}  // namespace qp::stack::call
