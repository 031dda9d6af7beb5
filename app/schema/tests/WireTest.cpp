// Parsing and serialising rules of the wire helpers: what is accepted, what is refused and how.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/schema/EnumText.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/SchemaLog.h"
#include "app/schema/Wire.h"
#include "app/schema/tests/Hex.h"
#include "app/schema/tests/LogCapture.h"
#include "base/LogLine.h"
#include "testing/StderrCapture.h"

namespace kn = Kelvo::Notifications;
using google::protobuf::MessageLite;
using schema::ParseStatus;
using schematest::fromHex;
using schematest::toHex;

namespace {

// Collects the library's log lines for the duration of a test.
class SchemaWireTest : public testing::Test {
protected:
    // Takes over the log sink when the fixture is built and gives it back when the fixture is
    // destroyed, so each test starts with no lines.
    schematest::LogCapture log;
    // Bound to the member above, and members are initialised in order of declaration, so log has
    // to stay first.
    std::vector<std::string>& lines = log.lines;
};

// A presence update whose one member carries one call leg; `legId` false leaves the leg's required Id out.
kn::GenericMessage groupsWithLeg(bool legId) {
    kn::GenericMessage e;
    e.set_messageid(kn::GenericMessage::kGroupsInfoFieldNumber);
    kn::Groups* groups = e.mutable_groupsinfo();
    // An action is set at every level and an id on the group and the member, so with legId true
    // the envelope is complete, and with false the leg's missing Id is the one thing that makes it
    // fail.
    groups->set_action(kn::Updated);
    groups->set_fromlocalpbx(true);
    kn::Group* group = groups->add_items();
    group->set_action(kn::Updated);
    group->set_id(1);
    group->mutable_members()->set_action(kn::Updated);
    kn::GroupMember* member = group->mutable_members()->add_items();
    member->set_action(kn::Updated);
    member->set_id(2);
    member->mutable_connections()->set_action(kn::Updated);
    // The leg sits six messages below the envelope: groups, group, members, member, connections,
    // leg. A completeness check that stopped at the upper levels would miss it.
    kn::LocalConnection* leg = member->mutable_connections()->add_items();
    leg->set_action(kn::FullUpdate);
    if (legId) {
        leg->set_id(3);
    }
    leg->set_state(kn::LegRinging);
    return e;
}

// One input for the parser. The check may be empty; where it is given, it runs whatever the
// status, so a row can also state what a failed parse leaves in the message.
struct ParseCase {
    const char* name;
    std::function<std::unique_ptr<MessageLite>()> make;
    std::string bytes;
    ParseStatus expected;
    std::function<void(const MessageLite&)> check;
};

// Returns a factory and not a message, so the loop gets a fresh object for each row.
template <typename M>
std::function<std::unique_ptr<MessageLite>()> type() {
    return [] { return std::make_unique<M>(); };
}

// The static_cast is unchecked, so M must be the same type that the row names in type<M>().
template <typename M>
std::function<void(const MessageLite&)> expect(std::function<void(const M&)> f) {
    return [f](const MessageLite& m) { f(static_cast<const M&>(m)); };
}

// Three outcomes are told apart: Ok, Uninitialised for readable bytes that lack a required field,
// and Malformed for bytes that cannot be decoded. An enum value outside its set is treated as if
// the field were absent. It therefore fails the message only where the field is required: Action 5
// inside 208's payload gives Uninitialised, while status 7 of a participant still gives Ok.
std::vector<ParseCase> parseCases() {
    return {
        {"envelope with MessageId alone", type<kn::GenericMessage>(), fromHex("08 66"), ParseStatus::Ok,
         nullptr},
        {"envelope without MessageId", type<kn::GenericMessage>(), fromHex("EA 06 00"),
         ParseStatus::Uninitialised,
         expect<kn::GenericMessage>([](const auto& e) { EXPECT_TRUE(e.has_getextensions()); })},
        {"zero bytes as an envelope", type<kn::GenericMessage>(), "", ParseStatus::Uninitialised, nullptr},
        {"zero bytes as a type without required fields", type<kn::DateTime>(), "", ParseStatus::Ok, nullptr},
        {"Login without User keeps what it read", type<kn::Login>(), fromHex("1A 03 31 2E 39"),
         ParseStatus::Uninitialised, expect<kn::Login>([](const auto& l) {
             // The bytes hold field 3 alone. An unset string reads as empty, and the version that
             // was read stays available although the parse reports failure.
             EXPECT_EQ(l.user(), "");
             EXPECT_EQ(l.clientversion(), "1.9");
         })},
        {"Login.User with wire type 0 is skipped", type<kn::Login>(), fromHex("08 05"),
         ParseStatus::Uninitialised, expect<kn::Login>([](const auto& l) { EXPECT_FALSE(l.has_user()); })},
        {"record Action 5 is dropped and fails the envelope", type<kn::GenericMessage>(),
         fromHex("08 D0 01 82 0D 04 08 05 18 01"), ParseStatus::Uninitialised,
         expect<kn::GenericMessage>([](const auto& e) { EXPECT_EQ(e.messageid(), 208); })},
        {"record Action 9 is dropped and fails the envelope", type<kn::GenericMessage>(),
         fromHex("08 D0 01 82 0D 04 08 09 18 01"), ParseStatus::Uninitialised, nullptr},
        {"leg without Id deep inside a presence update", type<kn::GenericMessage>(),
         schema::serialize(groupsWithLeg(false)), ParseStatus::Uninitialised,
         expect<kn::GenericMessage>([](const auto& e) { EXPECT_EQ(e.messageid(), 208); })},
        {"complete presence update", type<kn::GenericMessage>(), schema::serialize(groupsWithLeg(true)),
         ParseStatus::Ok, nullptr},
        {"required enum outside its set", type<kn::RequestBargeInCall>(), fromHex("08 05 10 03"),
         ParseStatus::Uninitialised, nullptr},
        {"optional enum outside its set stays unset", type<kn::ConferenceParticipant>(),
         fromHex("08 01 10 03 28 07"), ParseStatus::Ok,
         expect<kn::ConferenceParticipant>([](const auto& p) { EXPECT_FALSE(p.has_status()); })},
        {"one-based enum given 0 stays unset and reads 1", type<kn::RequestLookupContact>(), fromHex("28 00"),
         ParseStatus::Ok, expect<kn::RequestLookupContact>([](const auto& r) {
             // 28 00 is field 5 with the value 0, which is not a member of the enum. The value is
             // dropped, and the getter falls back to 1.
             EXPECT_FALSE(r.has_sortby());
             EXPECT_EQ(r.sortby(), kn::SortContactsBy1);
         })},
        {"DnType accepts 256", type<kn::ExtensionInfo>(), fromHex("08 01 10 01 18 80 02"), ParseStatus::Ok,
         expect<kn::ExtensionInfo>([](const auto& x) { EXPECT_EQ(x.type(), kn::DnSpecialMenu); })},
        {"DnType rejects 3", type<kn::ExtensionInfo>(), fromHex("08 01 10 01 18 03"), ParseStatus::Ok,
         expect<kn::ExtensionInfo>([](const auto& x) { EXPECT_FALSE(x.has_type()); })},
        {"unknown field 19 of MyExtensionInfo is skipped", type<kn::MyExtensionInfo>(),
         fromHex("08 01 10 01 98 01 05 C0 01 09"), ParseStatus::Ok,
         expect<kn::MyExtensionInfo>([](const auto& m) { EXPECT_EQ(m.missedcallscount(), 9); })},
        {"unknown field 31 of LocalConnection is skipped", type<kn::LocalConnection>(),
         fromHex("08 01 10 01 FA 01 01 41 82 02 01 78"), ParseStatus::Ok,
         expect<kn::LocalConnection>([](const auto& l) { EXPECT_EQ(l.sipdialogid(), "x"); })},
        {"unknown envelope fields 155 and 225 are skipped", type<kn::GenericMessage>(),
         fromHex("08 66 DA 09 00 8A 0E 00"), ParseStatus::Ok, nullptr},
        {"unknown fixed-width and group fields are skipped", type<kn::DateTime>(),
         fromHex("08 01 39 01 02 03 04 05 06 07 08 45 01 02 03 04 4B 08 01 4C 10 02"), ParseStatus::Ok,
         expect<kn::DateTime>([](const auto& d) { EXPECT_EQ(d.month(), 2); })},
        {"declared field with another wire type is skipped", type<kn::DateTime>(), fromHex("0A 01 05 10 03"),
         ParseStatus::Ok, expect<kn::DateTime>([](const auto& d) {
             // 0A is field 1 with wire type 2, where a varint is declared. Its length and one byte
             // of content are stepped over, and reading goes on at 10 03.
             EXPECT_FALSE(d.has_year());
             EXPECT_EQ(d.month(), 3);
         })},
        {"packed IntRefs", type<kn::RequestContactsByRef>(), fromHex("0A 03 01 02 03"), ParseStatus::Ok,
         expect<kn::RequestContactsByRef>([](const auto& r) {
             // 0A 03 announces three bytes of packed values. The parser takes this form although
             // the encoder writes one tag per value.
             EXPECT_EQ(std::vector<int>(r.intrefs().begin(), r.intrefs().end()), (std::vector<int>{1, 2, 3}));
         })},
        {"packed and unpacked IdList append", type<kn::RequestDeleteCallHistory>(),
         fromHex("08 03 12 02 05 06 10 07"), ParseStatus::Ok,
         expect<kn::RequestDeleteCallHistory>([](const auto& r) {
             // 12 02 05 06 is a packed pair and 10 07 a single value of the same field. Both forms
             // add to one list in the order they arrive.
             EXPECT_EQ(std::vector<int>(r.idlist().begin(), r.idlist().end()), (std::vector<int>{5, 6, 7}));
         })},
        {"packed bulk IdList", type<kn::RequestSetQueueCallDataBulk>(), fromHex("0A 02 01 02"),
         ParseStatus::Ok,
         expect<kn::RequestSetQueueCallDataBulk>([](const auto& r) { EXPECT_EQ(r.idlist_size(), 2); })},
        {"packed chat Items", type<kn::RequestSetChatReceived>(), fromHex("0A 02 07 08"), ParseStatus::Ok,
         expect<kn::RequestSetChatReceived>([](const auto& r) { EXPECT_EQ(r.items_size(), 2); })},
        {"a singular message given twice merges", type<kn::RequestChangeStatus>(),
         fromHex("6A 02 08 07 6A 02 10 03"), ParseStatus::Ok,
         expect<kn::RequestChangeStatus>([](const auto& r) {
             // Field 13 comes twice, first with only the year and then with only the month. If the
             // second replaced the first, the year 7 would be lost.
             EXPECT_EQ(r.overrideexpiresatutctime().year(), 7);
             EXPECT_EQ(r.overrideexpiresatutctime().month(), 3);
         })},
        {"a scalar given twice keeps the last", type<kn::DateTime>(), fromHex("08 01 08 02"), ParseStatus::Ok,
         expect<kn::DateTime>([](const auto& d) { EXPECT_EQ(d.year(), 2); })},
        {"ten-byte varint of -1", type<kn::ResponseConnectionAccessRights>(),
         fromHex("08 FF FF FF FF FF FF FF FF FF 01"), ParseStatus::Ok,
         expect<kn::ResponseConnectionAccessRights>(
             [](const auto& r) { EXPECT_EQ(r.connectioncapabilities(), -1); })},
        {"eleven-byte varint", type<kn::DateTime>(), fromHex("08 FF FF FF FF FF FF FF FF FF FF 01"),
         ParseStatus::Malformed, nullptr},
        {"zero tag before the end", type<kn::DateTime>(), fromHex("08 01 00 08 02"), ParseStatus::Malformed,
         nullptr},
        {"end-group tag before the end", type<kn::DateTime>(), fromHex("08 01 0C 08 02"),
         ParseStatus::Malformed, nullptr},
        {"length past the end", type<kn::Login>(), fromHex("0A 05 31 32"), ParseStatus::Malformed, nullptr},
        {"input ends inside a tag", type<kn::DateTime>(), fromHex("08 01 98"), ParseStatus::Malformed,
         nullptr},
        {"invalid wire type", type<kn::DateTime>(), fromHex("08 01 0E 00"), ParseStatus::Malformed, nullptr},
        {"empty message skips well-formed content", type<kn::RequestMyInfo>(), fromHex("08 01 12 02 41 42"),
         ParseStatus::Ok, nullptr},
        {"empty message still rejects garbage", type<kn::RequestMyInfo>(), fromHex("FF"),
         ParseStatus::Malformed, nullptr},
        {"drop request without its leg id", type<kn::GenericMessage>(), fromHex("08 73 9A 07 02 10 00"),
         ParseStatus::Uninitialised,
         expect<kn::GenericMessage>([](const auto& e) { EXPECT_EQ(e.messageid(), 115); })},
        {"two payloads both parse", type<kn::GenericMessage>(), fromHex("08 68 C2 06 00 EA 06 00"),
         ParseStatus::Ok, expect<kn::GenericMessage>([](const auto& e) {
             // MessageId 104 names only the first of the two, but the parser does not hold the
             // payloads against the id; choosing one is left to payloadOf().
             EXPECT_TRUE(e.has_lookupcontact());
             EXPECT_TRUE(e.has_getextensions());
         })},
    };
}

// A line that quotes what the server sent is one bounded line, to the application's sink or to stderr.
TEST(SchemaLogTest, EveryLineIsOneBoundedLine) {
    // Holds a line feed followed by text that looks like a log line of its own, then a carriage
    // return, escape, delete, the two Unicode line breaks U+0085 and U+2028, and ten mebibytes of
    // line feeds. Written raw, these would split the line or act on a terminal.
    const std::string huge =
        "field\nschema error: forged\r\x1b\x7f\xC2\x85\xE2\x80\xA8" + std::string(10 * 1024 * 1024, '\n');
    // Each of those characters must come out as a visible escape; the last \n here is the first of
    // the long run.
    const std::string head = "field\\nschema error: forged\\r\\x1b\\x7f\\u0085\\u2028\\n";
    // The end of the line reports the length before shortening: 34 + 10485760 gives "(10485794
    // bytes)".
    const std::string told = "(" + std::to_string(huge.size()) + " bytes)";
    std::vector<std::string> lines;
    {
        schematest::LogCapture capture;
        schema::log(schema::LogLevel::Error, huge);
        schema::log(schema::LogLevel::Error, "again");
        schema::log(schema::LogLevel::Error, "again");
        schema::log(schema::LogLevel::Error, "done");
        // Copied out because the capture ends with this block. Its destructor also brings back the
        // default sink, which the second half needs.
        lines = capture.lines;
    }
    // On stderr, where the application's lines go, repeats are folded.
    testkit::StderrCapture err;
    schema::log(schema::LogLevel::Error, huge);
    schema::log(schema::LogLevel::Error, "again");
    schema::log(schema::LogLevel::Error, "again");
    schema::log(schema::LogLevel::Error, "done");
    const std::string out = err.text();
    // The first line feed must be the one that ends the long line. If one from the text got
    // through, the split would fall too early and the comparison below would fail.
    const size_t end = out.find('\n');
    ASSERT_NE(end, std::string::npos);
    // The second "again" is replaced by a count on stderr, while the custom sink received both as
    // they were.
    EXPECT_EQ(out.substr(end + 1),
              "schema error: again\nschema error: last line repeated 1 times\nschema error: done\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "again");
    EXPECT_EQ(lines[2], "again");
    for (const std::string& line : {lines[0], out.substr(0, end)}) {
        EXPECT_NE(line.find(head), std::string::npos) << line.substr(0, 80);
        // The 14 allows for the prefix "schema error: ", which the stderr line has and the sink's
        // line lacks.
        EXPECT_LE(line.size(), qp::logline::kMaxBytes + 14);
        // The size note must be the very end of the line, so shortening has to leave room for it.
        EXPECT_EQ(line.substr(line.size() - told.size()), told);
    }
}

TEST_F(SchemaWireTest, ParseRules) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MessageLite> msg = c.make();
        // The row's name and its bytes are both printed on failure, since all rows share this one
        // test.
        EXPECT_EQ(schema::parse(c.bytes, *msg), c.expected) << toHex(c.bytes);
        if (c.check) {
            c.check(*msg);
        }
    }
}

TEST_F(SchemaWireTest, ParseStartsFromAClearedMessage) {
    kn::DateTime d;
    // Set beforehand and absent from the bytes, so it can only disappear if parse() clears the
    // message before reading.
    d.set_second(30);
    ASSERT_EQ(schema::parse(fromHex("08 01"), d), ParseStatus::Ok);
    EXPECT_FALSE(d.has_second());
}

TEST_F(SchemaWireTest, MissingRequiredFieldIsLoggedWithTheEnvelopesPayload) {
    kn::GenericMessage e;
    // 9A 07 is the tag of payload 115. Its two bytes hold only field 2, so the required leg id in
    // field 1 is missing.
    ASSERT_EQ(schema::parse(fromHex("08 73 9A 07 02 10 00"), e), ParseStatus::Uninitialised);
    ASSERT_EQ(lines.size(), 1u);
    // The line gives the envelope's type with its MessageId as well as the payload's type, so the
    // request can be identified from the log alone.
    EXPECT_NE(lines[0].find("Kelvo.Notifications.GenericMessage 115"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("RequestDropCall"), std::string::npos) << lines[0];
}

// Nesting is limited by unknown groups: no message type of the schema nests itself.
std::string envelopeWithNestedGroups(int depth) {
    // 13 hex is 2 * 8 + 3, the start of a group with field number 2, and 14 hex is its end. All
    // groups are opened first and then closed, so depth 3 gives 13 13 13 14 14 14.
    return fromHex("08 66") + std::string(depth, '\x13') + std::string(depth, '\x14');
}

TEST_F(SchemaWireTest, NestingLimit) {
    kn::GenericMessage e;
    // As many groups as the limit still pass and one more does not, so the envelope itself does
    // not count as a level.
    EXPECT_EQ(schema::parse(envelopeWithNestedGroups(schema::kMaxNestingDepth), e), ParseStatus::Ok);
    EXPECT_EQ(schema::parse(envelopeWithNestedGroups(schema::kMaxNestingDepth + 1), e),
              ParseStatus::Malformed);
}

TEST_F(SchemaWireTest, SizeLimit) {
    // A file answer whose envelope is exactly at the limit, then one byte over it.
    kn::GenericMessage e;
    e.set_messageid(kn::GenericMessage::kFileResultFieldNumber);
    std::string* content = e.mutable_fileresult()->mutable_content();
    // Leaves 16 bytes spare for ids, tags and length prefixes. This must be at least what they
    // take, or the unsigned subtraction in the next line would wrap around.
    content->assign(schema::kMaxMessageBytes - 16, 'a');
    // ByteSizeLong() measures the envelope with its real overhead, and the rest is filled up to
    // the limit. That is exact as long as the added bytes do not make a length prefix longer,
    // which the size assertion below confirms.
    content->append(schema::kMaxMessageBytes - e.ByteSizeLong(), 'a');
    std::string bytes = schema::serialize(e);
    ASSERT_EQ(bytes.size(), schema::kMaxMessageBytes);

    kn::GenericMessage back;
    EXPECT_EQ(schema::parse(bytes, back), ParseStatus::Ok);
    EXPECT_EQ(back.fileresult().content().size(), content->size());

    // content still points into e, so one more character makes the same envelope one byte larger.
    content->push_back('a');
    bytes = schema::serialize(e);
    ASSERT_EQ(bytes.size(), schema::kMaxMessageBytes + 1);
    EXPECT_EQ(schema::parse(bytes, back), ParseStatus::Malformed);
}

TEST_F(SchemaWireTest, EveryTruncationOfAnEnvelopeIsMalformed) {
    const std::string full = schema::serialize(groupsWithLeg(true));
    kn::GenericMessage e;
    ASSERT_EQ(schema::parse(full, e), ParseStatus::Ok);
    // After MessageId (3 bytes) every cut falls inside the length-delimited payload.
    for (std::size_t n = 4; n < full.size(); ++n) {
        // The loop leaves out a cut after 3 bytes because an envelope with MessageId alone is
        // complete and would parse as Ok.
        EXPECT_EQ(schema::parse(std::string_view(full).substr(0, n), e), ParseStatus::Malformed) << n;
    }
}

TEST_F(SchemaWireTest, CorruptedInputNeverCrashes) {
    const std::string full = schema::serialize(groupsWithLeg(true));
    // The fixed seed gives the same 3000 inputs on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    kn::GenericMessage e;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = full;
        // Between one and four bytes are overwritten. A new byte may equal the old one, so some
        // inputs stay intact.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
        }
        const ParseStatus status = schema::parse(bytes, e);
        // No particular status is expected, since damage may hit a value, a tag or a length. Only
        // an Ok result carries a promise that can be checked.
        if (status == ParseStatus::Ok) {
            // Whatever was accepted encodes again.
            EXPECT_TRUE(e.IsInitialized());
            EXPECT_FALSE(schema::serialize(e).empty());
        }
    }
}

TEST_F(SchemaWireTest, SerialisingAnIncompleteMessageLogsAndLeavesTheFieldOut) {
    // The schedule request with no PIN: PinCode is required but left unset by its sender.
    kn::GenericMessage e;
    e.set_messageid(kn::GenericMessage::kGetScheduleFieldNumber);
    e.mutable_getschedule()->set_id(7);
    std::string bytes;
    // serialize() reports success in spite of the missing field. The bytes hold MessageId 134 and
    // a payload of two bytes, 08 07, and the gap is reported only in the log.
    ASSERT_TRUE(schema::serialize(e, bytes));
    EXPECT_EQ(toHex(bytes), "08 86 01 B2 08 02 08 07");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("134 RequestGetConferenceSchedule"), std::string::npos) << lines[0];

    // The captured lines pile up during a test, so the first message must go before the check that
    // no further one was logged.
    lines.clear();
    // An empty string counts as set: 12 00 is added, the payload length grows from 2 to 4, and
    // nothing is logged.
    e.mutable_getschedule()->set_pincode("");
    ASSERT_TRUE(schema::serialize(e, bytes));
    EXPECT_EQ(toHex(bytes), "08 86 01 B2 08 04 08 07 12 00");
    EXPECT_TRUE(lines.empty());
}

TEST_F(SchemaWireTest, SerialiseReplacesTheOutput) {
    // Old content must be replaced and not appended to, or a reused buffer would send stale bytes
    // in front of the message.
    std::string out = "stale";
    kn::GenericMessage e;
    e.set_messageid(102);
    ASSERT_TRUE(schema::serialize(e, out));
    EXPECT_EQ(toHex(out), "08 66");
}

TEST(SchemaLog, DefaultSinkIsRestoredByAnEmptyFunction) {
    std::vector<std::string> seen;
    // The sink holds a reference to the local vector, so it has to be removed before the test
    // returns.
    schema::setLogSink([&](schema::LogLevel, std::string_view t) { seen.emplace_back(t); });
    schema::log(schema::LogLevel::Info, "one");
    schema::setLogSink({});
    testing::internal::CaptureStderr();
    schema::log(schema::LogLevel::Error, "two");
    const std::string err = testing::internal::GetCapturedStderr();
    // "two" must not arrive here, which shows that the old sink was dropped and not merely joined
    // by the default one.
    EXPECT_EQ(seen, std::vector<std::string>{"one"});
    EXPECT_NE(err.find("two"), std::string::npos);
}

TEST(SchemaEnumText, ActionTypeTextFallsBackToUnknown) {
    // Includes the first numbers past the last member and a negative one, since the function takes
    // any int and must not use it as an unchecked index.
    const std::pair<int, std::string_view> cases[] = {{0, "NoUpdates"}, {1, "FullUpdate"}, {2, "Inserted"},
                                                      {3, "Updated"},   {4, "Deleted"},    {5, "Unknown"},
                                                      {7, "Unknown"},   {-1, "Unknown"},   {1000, "Unknown"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(schema::actionTypeText(value), text) << value;
    }
}

TEST(SchemaEnumText, ConferenceParticipantStatusText) {
    // 0 and 6 are the ends of the known range, and 7 and -1 lie just outside it.
    EXPECT_EQ(schema::conferenceParticipantStatusText(0), "Connected");
    EXPECT_EQ(schema::conferenceParticipantStatusText(2), "Held by conference");
    EXPECT_EQ(schema::conferenceParticipantStatusText(6), "Disconnected");
    EXPECT_EQ(schema::conferenceParticipantStatusText(7), "Unknown");
    EXPECT_EQ(schema::conferenceParticipantStatusText(-1), "Unknown");
}

TEST(SchemaEnumText, GeneratedNamesWithFallback) {
    EXPECT_EQ(schema::nameOrUnknown(kn::DnType_Name(kn::DnSpecialMenu)), "DnSpecialMenu");
    // For a number that is not a member, the generated _Name function returns an empty string,
    // which nameOrUnknown() turns into readable text.
    EXPECT_EQ(schema::nameOrUnknown(kn::DnType_Name(3)), "Unknown");
}

}  // namespace
