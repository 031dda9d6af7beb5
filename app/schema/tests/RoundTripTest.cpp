// Envelopes written as text and encoded by protoc at build time (full runtime) are read by our lite classes
// and written back byte for byte: one fully populated representative per message group.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/schema/Envelope.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"
#include "app/schema/tests/Hex.h"

namespace kn = Kelvo::Notifications;

namespace {

// Reads encoded envelopes from the fixture directory, parses each into a GenericMessage and
// demands the same bytes back, also from copies. The later tests read single values out of three
// of the fixtures, which catches a field that survives the round trip but sits under the wrong
// accessor. A file that cannot be opened fails the expectation with its path and gives an empty
// string; the callers then stop, because they refuse empty input or the parse lacks the required
// MessageId.
std::string readFixture(const std::string& name) {
    const std::string path = std::string(QP_SCHEMA_FIXTURE_DIR) + "/" + name + ".bin";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name serves both as the file name without .bin and, unchanged, as the test name, so it may
// hold only letters, digits and underscores. The id is the expected MessageId and also the number
// of the one payload present.
struct Fixture {
    const char* name;
    int id;
};

// Keeps ctest's test names readable (and free of addresses).
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

const Fixture kFixtures[] = {
    {"session", 200},
    {"forwarding", 108},
    {"presence", 208},
    {"own_extension", 201},
    {"conferences", 219},
    {"schedule", 133},
    {"web_meetings", 224},
    {"contacts", 202},
    {"history", 204},
    {"chat", 209},
    {"acknowledge", 207},
    {"call_control", 116},
    {"system_parameters", 210},
    {"server_time", 218},
    {"webrtc", 227},
    {"wakeup_calls", 230},
    {"queues", 211},
};

class RoundTrip : public testing::TestWithParam<Fixture> {};

TEST_P(RoundTrip, ParsesCompleteAndWritesTheSameBytes) {
    const Fixture& f = GetParam();
    const std::string bytes = readFixture(f.name);
    ASSERT_FALSE(bytes.empty());

    kn::GenericMessage e;
    // Ok means more than readable bytes: every required field down the tree has to be there too.
    ASSERT_EQ(schema::parse(bytes, e), schema::ParseStatus::Ok);
    EXPECT_EQ(e.messageid(), f.id);
    ASSERT_NE(schema::payloadOf(e), nullptr);
    EXPECT_EQ(schema::presentPayloadIds(e), std::vector<int>{f.id});
    // Compared as hex so that a mismatch prints as readable text.
    EXPECT_EQ(schematest::toHex(schema::serialize(e)), schematest::toHex(bytes));

    // Copies, including a copy onto itself, keep every field.
    kn::GenericMessage copy(e);
    // A copy that clears its target before reading the source would empty the message here, so
    // CopyFrom has to notice that both are the same object.
    copy.CopyFrom(copy);
    EXPECT_EQ(schema::serialize(copy), bytes);
}

INSTANTIATE_TEST_SUITE_P(Schema, RoundTrip, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             return std::string(info.param.name);
                         });

// The received fields the client relies on, read from the fixtures' known values.
TEST(SchemaRoundTripValues, OwnExtensionRecord) {
    kn::GenericMessage e;
    ASSERT_EQ(schema::parse(readFixture("own_extension"), e), schema::ParseStatus::Ok);
    const kn::MyExtensionInfo& me = e.myinfo();
    EXPECT_EQ(me.missedcallscount(), 3);
    EXPECT_TRUE(me.hascurrentprofileoverride());
    EXPECT_EQ(me.currentprofileoverride(), 3);
    EXPECT_EQ(me.overrideexpiresatutctime().day(), 2);
    EXPECT_EQ(me.overrideattacheddata(), "60");
    EXPECT_TRUE(me.allowcontrolownrecordings());
    // Stops the test if there is no leg, because items(0) below must not be called on an empty
    // list.
    ASSERT_EQ(me.connections().items_size(), 1);
    const kn::LocalConnection& leg = me.connections().items(0);
    EXPECT_TRUE(leg.recording());
    EXPECT_EQ(leg.tagqor(), "a1b2c3");
    // Present and false is a different state from absent, so both the presence and the value are
    // checked.
    EXPECT_TRUE(leg.has_recordingpaused());
    EXPECT_FALSE(leg.recordingpaused());
    EXPECT_EQ(leg.sipdialogid(), "dlg-1");
    EXPECT_EQ(me.voicemailbox().items(0).receivedat().second(), 9);
}

TEST(SchemaRoundTripValues, PresenceAndQueues) {
    kn::GenericMessage e;
    ASSERT_EQ(schema::parse(readFixture("presence"), e), schema::ParseStatus::Ok);
    EXPECT_TRUE(e.groupsinfo().has_fromlocalpbx());
    EXPECT_FALSE(e.groupsinfo().fromlocalpbx());
    EXPECT_EQ(e.groupsinfo().bridgenumber(), "10001");
    EXPECT_TRUE(e.groupsinfo().isallowed());
    EXPECT_EQ(e.groupsinfo().items(0).members().items(0).chatstatus(), kn::ChatOffline4);

    // Parsing clears e first, so the presence data is gone from here on and no reference into it
    // may be used.
    ASSERT_EQ(schema::parse(readFixture("queues"), e), schema::ParseStatus::Ok);
    const kn::QueueAgent& agent = e.queuesinfo().items(0).agents().items(0);
    // Such times and durations arrive as text and are compared as text; this one would not fit the
    // int32 fields used elsewhere.
    EXPECT_EQ(agent.stat().lastloginutc(), "639028224000000000");
    EXPECT_EQ(e.queuesinfo().items(0).stat().longestwaitingtime(), "3725");
}

}  // namespace
