// Structure of the compiled schema, read from the descriptor set protoc writes at build time, against the
// layout table in schema_layout.tsv and the totals and shapes the API is known to have. A missing, renumbered
// or relabelled field anywhere fails here.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace gp = google::protobuf;

namespace {

// Fixture shared by the whole suite: one pool, filled once from the descriptor file and then only
// read, so the tests do not depend on their order. The descriptors belong to the pool. Within one
// pool a type has a single descriptor object, which lets the tests compare types by pointer.
class SchemaDescriptor : public testing::Test {
protected:
    // Runs once before the first test. The steps build on one another: open the file, decode it,
    // build it into the pool. A failed ASSERT leaves the function before the next step can use a
    // bad result.
    static void SetUpTestSuite() {
        std::ifstream in(QP_SCHEMA_DESCRIPTOR, std::ios::binary);
        ASSERT_TRUE(in.good()) << QP_SCHEMA_DESCRIPTOR;
        gp::FileDescriptorSet set;
        ASSERT_TRUE(set.ParseFromIstream(&in));
        // Only file(0) is built below, so a further file in the set would go unchecked.
        ASSERT_EQ(set.file_size(), 1);
        pool_ = new gp::DescriptorPool;
        // The pool makes its own copy of the definitions, so the local set may go out of scope.
        // BuildFile returns null when the definitions do not fit together.
        file_ = pool_->BuildFile(set.file(0));
        ASSERT_NE(file_, nullptr);
    }
    // Deleting the pool frees the descriptors in it, file_ included, so both pointers are reset.
    static void TearDownTestSuite() {
        delete pool_;
        pool_ = nullptr;
        file_ = nullptr;
    }

    // Looks up a top-level message by its short name. An unknown name records a failure and still
    // returns null, because the fatal ASSERT macros work only in functions that return void.
    static const gp::Descriptor* message(const std::string& name) {
        const gp::Descriptor* d = file_->FindMessageTypeByName(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    // Visits the fields of top-level messages only. That covers the schema because
    // NoNestingDefaultsOrPackedFields demands that no message is nested in another.
    template <typename F>
    static void forEachField(F f) {
        for (int m = 0; m < file_->message_type_count(); ++m) {
            const gp::Descriptor* d = file_->message_type(m);
            for (int i = 0; i < d->field_count(); ++i) {
                f(d->field(i));
            }
        }
    }

    static inline gp::DescriptorPool* pool_ = nullptr;
    static inline const gp::FileDescriptor* file_ = nullptr;
};

// A proto2 field here has one of three labels, so what is neither required nor repeated counts as
// optional.
std::string labelName(const gp::FieldDescriptor* f) {
    return f->is_required() ? "required" : f->is_repeated() ? "repeated" : "optional";
}

// Gives the short name of a message or enum type, or the proto keyword of a scalar, such as
// "int32". The two pointer tests come first because type_name() would answer just "message" or
// "enum" for those.
std::string typeName(const gp::FieldDescriptor* f) {
    if (f->message_type())
        return f->message_type()->name();
    if (f->enum_type())
        return f->enum_type()->name();
    return f->type_name();
}

// The proto2 syntax is what allows required fields, and LITE_RUNTIME is why the suite reads a
// descriptor file: generated lite classes carry no descriptors. Envelope.cpp strips this same
// package name from type names.
TEST_F(SchemaDescriptor, FileOptions) {
    EXPECT_EQ(file_->name(), "GenericMessage.proto");
    EXPECT_EQ(file_->package(), "Kelvo.Notifications");
    EXPECT_EQ(file_->syntax(), gp::FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(file_->options().optimize_for(), gp::FileOptions::LITE_RUNTIME);
    EXPECT_EQ(file_->dependency_count(), 0);
    EXPECT_EQ(file_->service_count(), 0);
    EXPECT_EQ(file_->extension_count(), 0);
}

// Writes the schema out as tab-separated lines in the format of the layout table and compares the
// two sets. MessageId, for example, becomes field, GenericMessage, 1, required, int32, MessageId,
// so a change to any of these parts turns up as a different line.
TEST_F(SchemaDescriptor, MatchesTheLayoutTableBothWays) {
    std::ifstream in(QP_SCHEMA_LAYOUT);
    ASSERT_TRUE(in.good()) << QP_SCHEMA_LAYOUT;
    std::set<std::string> expected;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and # comments are skipped. Other lines are compared byte for byte, so a
        // stray space counts as a difference.
        if (!line.empty() && line[0] != '#') {
            expected.insert(line);
        }
    }

    std::set<std::string> actual;
    for (int e = 0; e < file_->enum_type_count(); ++e) {
        const gp::EnumDescriptor* d = file_->enum_type(e);
        actual.insert("enum\t" + d->name());
        for (int v = 0; v < d->value_count(); ++v) {
            actual.insert("value\t" + d->name() + "\t" + std::to_string(d->value(v)->number()) + "\t" +
                          d->value(v)->name());
        }
    }
    for (int m = 0; m < file_->message_type_count(); ++m) {
        const gp::Descriptor* d = file_->message_type(m);
        actual.insert("message\t" + d->name());
        for (int i = 0; i < d->field_count(); ++i) {
            const gp::FieldDescriptor* f = d->field(i);
            actual.insert("field\t" + d->name() + "\t" + std::to_string(f->number()) + "\t" + labelName(f) +
                          "\t" + typeName(f) + "\t" + f->name());
        }
    }

    // set_difference needs sorted input, which std::set provides. A renumbered field shows up in
    // both lists, its old line as missing and its new one as extra.
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    for (const std::string& s : missing)
        ADD_FAILURE() << "not in the schema: " << s;
    for (const std::string& s : extra)
        ADD_FAILURE() << "not in the layout table: " << s;
    // Messages, enums, enum values and fields, 1127 lines in all. The fixed sum catches an entry
    // removed from both the schema and the table, which the comparison above cannot see.
    EXPECT_EQ(expected.size(), 159u + 28u + 136u + 804u);
}

// These totals do not depend on the layout table. A deliberate change to the schema has to update
// them, the table and the sum in the test above together.
TEST_F(SchemaDescriptor, Totals) {
    EXPECT_EQ(file_->message_type_count(), 159);
    EXPECT_EQ(file_->enum_type_count(), 28);
    int values = 0;
    for (int e = 0; e < file_->enum_type_count(); ++e)
        values += file_->enum_type(e)->value_count();
    EXPECT_EQ(values, 136);

    // A field is counted once in each map, so both must add up to 804: 141 + 620 + 43 by label,
    // and 305 + 208 + 104 + 94 + 90 + 3 by type.
    std::map<std::string, int> labels, kinds;
    int fields = 0;
    forEachField([&](const gp::FieldDescriptor* f) {
        ++fields;
        ++labels[labelName(f)];
        // Message types are lumped together, and so are enum types; scalars count under their own
        // keyword. A kind not listed below, say int64, would add a key and fail the comparison.
        ++kinds[f->message_type() ? "message" : f->enum_type() ? "enum" : f->type_name()];
    });
    EXPECT_EQ(fields, 804);
    EXPECT_EQ(labels, (std::map<std::string, int>{{"required", 141}, {"optional", 620}, {"repeated", 43}}));
    EXPECT_EQ(
        kinds,
        (std::map<std::string, int>{
            {"string", 305}, {"message", 208}, {"int32", 104}, {"enum", 94}, {"bool", 90}, {"bytes", 3}}));
}

// Holds the schema to the plain form the other tests build on, since their loops visit top-level
// messages and enums only.
TEST_F(SchemaDescriptor, NoNestingDefaultsOrPackedFields) {
    for (int m = 0; m < file_->message_type_count(); ++m) {
        const gp::Descriptor* d = file_->message_type(m);
        EXPECT_EQ(
            d->nested_type_count() + d->enum_type_count() + d->extension_count() + d->oneof_decl_count(), 0)
            << d->name();
        // Numbers must rise strictly in declaration order. The start value 0 lies below the lowest
        // legal field number, 1.
        int previous = 0;
        for (int i = 0; i < d->field_count(); ++i) {
            const gp::FieldDescriptor* f = d->field(i);
            EXPECT_FALSE(f->has_default_value()) << f->full_name();
            // Tests whether the option is written at all, so an explicit packed = false fails too.
            EXPECT_FALSE(f->options().has_packed()) << f->full_name();
            EXPECT_GT(f->number(), previous) << f->full_name() << " declared out of order";
            previous = f->number();
        }
    }
    for (int e = 0; e < file_->enum_type_count(); ++e) {
        const gp::EnumDescriptor* d = file_->enum_type(e);
        // In proto2 an unset enum field without a default reads as the first value listed. Rising
        // order makes that the lowest one, and the strict comparison also rules out two names for
        // one number.
        for (int v = 1; v < d->value_count(); ++v) {
            EXPECT_GT(d->value(v)->number(), d->value(v - 1)->number()) << d->name() << " lowest value first";
        }
    }
}

// Pins which messages have no fields and which numbers are skipped below a message's highest. A
// number dropped from the end does not show as a gap, but the layout table catches it.
TEST_F(SchemaDescriptor, EmptyMessagesAndNumberingGaps) {
    std::set<std::string> empty;
    std::map<std::string, std::vector<int>> gaps;
    for (int m = 0; m < file_->message_type_count(); ++m) {
        const gp::Descriptor* d = file_->message_type(m);
        if (d->field_count() == 0)
            empty.insert(d->name());
        // The envelope jumps from 1 to 100 and has gaps of its own, which EnvelopeNumbering
        // covers.
        if (d->name() == "GenericMessage")
            continue;
        std::set<int> numbers;
        for (int i = 0; i < d->field_count(); ++i)
            numbers.insert(d->field(i)->number());
        // The emptiness test comes first because rbegin() of an empty set must not be
        // dereferenced. The loop stops short of the highest number, so QueueStatistics yielding
        // {2, 3} means that it has 1 and something above 3.
        for (int n = 1; !numbers.empty() && n < *numbers.rbegin(); ++n) {
            if (!numbers.count(n))
                gaps[d->name()].push_back(n);
        }
    }
    EXPECT_EQ(empty,
              (std::set<std::string>{
                  "Logout", "RequestGetWebMeetings", "RequestCreateConferenceScheduleTemplate",
                  "RequestMyInfo", "RequestGetSystemParameters", "RequestResetMyMissedCalls",
                  "RequestServerTime", "RequestGetMyRights", "RequestGetGreetings", "RequestWelcomeEmail",
                  "RequestUnreadMessagesCount", "RequestGetWakeupCalls", "RequestOneTimeLogin"}));
    EXPECT_EQ(gaps, (std::map<std::string, std::vector<int>>{{"Group", {4}},
                                                             {"LocalConnection", {31}},
                                                             {"Call", {3}},
                                                             {"MyExtensionInfo", {19}},
                                                             {"WebMeetingState", {15}},
                                                             {"QueueStatistics", {2, 3}},
                                                             {"QueueAgentStat", {2}}}));
}

// Names the few repeated int32 fields and the bytes fields one by one. The kinds add up to 32 + 7
// + 4 = 43, the repeated count in Totals.
TEST_F(SchemaDescriptor, RepeatedScalarsAndBytes) {
    std::map<std::string, int> repeatedKinds;
    std::set<std::string> repeatedInts, bytesFields;
    forEachField([&](const gp::FieldDescriptor* f) {
        if (f->is_repeated()) {
            ++repeatedKinds[f->message_type() ? "message" : f->type_name()];
            if (f->type() == gp::FieldDescriptor::TYPE_INT32)
                repeatedInts.insert(f->full_name());
        }
        if (f->type() == gp::FieldDescriptor::TYPE_BYTES)
            bytesFields.insert(f->full_name());
    });
    EXPECT_EQ(repeatedKinds, (std::map<std::string, int>{{"message", 32}, {"string", 7}, {"int32", 4}}));
    EXPECT_EQ(repeatedInts, (std::set<std::string>{"Kelvo.Notifications.RequestSetQueueCallDataBulk.IdList",
                                                   "Kelvo.Notifications.RequestDeleteCallHistory.IdList",
                                                   "Kelvo.Notifications.RequestSetChatReceived.Items",
                                                   "Kelvo.Notifications.RequestContactsByRef.IntRefs"}));
    EXPECT_EQ(bytesFields, (std::set<std::string>{"Kelvo.Notifications.RequestPutFile.Content",
                                                  "Kelvo.Notifications.ResponseFile.Content",
                                                  "Kelvo.Notifications.RequestUpdateContact.ImageContent"}));
}

// Checks the numbering that the table in Envelope.cpp rests on: MessageId at 1, and payloads at
// fixed numbers between 100 and 231.
TEST_F(SchemaDescriptor, EnvelopeNumbering) {
    const gp::Descriptor* env = message("GenericMessage");
    ASSERT_NE(env, nullptr);
    const gp::FieldDescriptor* id = env->FindFieldByNumber(1);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->name(), "MessageId");
    EXPECT_TRUE(id->is_required());
    EXPECT_EQ(id->type(), gp::FieldDescriptor::TYPE_INT32);

    // Four runs of 55, 20, 25 and 6 numbers make 106. The holes are 155, 156, 177 to 199 and 225,
    // for which payloadFieldForId gives null.
    std::set<int> expectedIds;
    for (int n = 100; n <= 154; ++n)
        expectedIds.insert(n);
    for (int n = 157; n <= 176; ++n)
        expectedIds.insert(n);
    for (int n = 200; n <= 224; ++n)
        expectedIds.insert(n);
    for (int n = 226; n <= 231; ++n)
        expectedIds.insert(n);

    std::set<int> ids;
    std::set<const gp::Descriptor*> payloadTypes;
    for (int i = 0; i < env->field_count(); ++i) {
        const gp::FieldDescriptor* f = env->field(i);
        if (f->number() == 1)
            continue;
        ids.insert(f->number());
        // A required payload would have to be set in every envelope, whatever its MessageId.
        EXPECT_TRUE(f->is_optional()) << f->name();
        ASSERT_NE(f->message_type(), nullptr) << f->name();
        // insert() reports false for a type already seen. payloadFieldForType returns the first
        // match, so a type carried by two fields would hide the second.
        EXPECT_TRUE(payloadTypes.insert(f->message_type()).second)
            << "payload type used twice: " << f->name();
    }
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(payloadTypes.size(), 106u);

    // Types that are never a payload; two of them are the type of no field at all.
    std::set<std::string> fieldTypes;
    forEachField([&](const gp::FieldDescriptor* f) {
        if (f->message_type())
            fieldTypes.insert(f->message_type()->name());
    });
    std::set<std::string> unused;
    int notPayload = 0;
    for (int m = 0; m < file_->message_type_count(); ++m) {
        const gp::Descriptor* d = file_->message_type(m);
        // What passes this test is 159 messages less the envelope and its 106 payload types, which
        // leaves 52.
        if (d == env || payloadTypes.count(d))
            continue;
        ++notPayload;
        if (!fieldTypes.count(d->name()))
            unused.insert(d->name());
    }
    EXPECT_EQ(notPayload, 52);
    EXPECT_EQ(unused, (std::set<std::string>{"CallParticipants", "WebRTCTransferCall"}));
}

// Finds the payloads whose whole tree has no required field, so that a missing-field result cannot
// stem from them. Logout at 101 is the simplest case, having no fields at all.
TEST_F(SchemaDescriptor, PayloadsThatCanNeverFailTheRequiredCheck) {
    std::map<const gp::Descriptor*, bool> memo;
    // True if the type has a required field, or a field of whatever label whose message type can
    // fail in turn. A result is stored only once its type is finished, so the recursion relies on
    // the path it follows not leading back to the same type.
    std::function<bool(const gp::Descriptor*)> canFail = [&](const gp::Descriptor* d) {
        if (auto it = memo.find(d); it != memo.end())
            return it->second;
        bool result = false;
        for (int i = 0; i < d->field_count() && !result; ++i) {
            const gp::FieldDescriptor* f = d->field(i);
            result = f->is_required() || (f->message_type() && canFail(f->message_type()));
        }
        return memo[d] = result;
    };
    std::set<int> safe;
    const gp::Descriptor* env = message("GenericMessage");
    for (int i = 0; i < env->field_count(); ++i) {
        const gp::FieldDescriptor* f = env->field(i);
        // MessageId has no message type and drops out here, although it is required.
        if (f->message_type() && !canFail(f->message_type()))
            safe.insert(f->number());
    }
    std::set<int> expected{101, 102, 104, 109, 112, 121, 122, 125, 128, 129, 130, 131, 133,
                           135, 149, 151, 154, 157, 158, 159, 160, 161, 162, 165, 168, 170,
                           175, 176, 200, 203, 210, 216, 218, 221, 222, 226, 229, 230};
    // The nine ids from 138 to 146 join the 38 listed above, giving 47.
    for (int n = 138; n <= 146; ++n)
        expected.insert(n);
    EXPECT_EQ(expected.size(), 47u);
    EXPECT_EQ(safe, expected);
}

// Pins two patterns: a record has Action at 1 and Id at 2, and a container has Action at 1 and its
// repeated records as Items at 2.
TEST_F(SchemaDescriptor, RecordAndContainerShapes) {
    // Accepts null, which FindFieldByNumber returns for a number not in use, so a missing field
    // becomes a failed check and not a crash.
    auto isAction = [](const gp::FieldDescriptor* f) {
        return f && f->name() == "Action" && f->is_required() && f->enum_type() &&
               f->enum_type()->name() == "ActionType";
    };
    for (const char* name : {"ForwardingProfile", "Registration", "VoiceMail", "GroupMember", "Group",
                             "GroupId", "CallParticipant", "LocalConnection", "Call", "ConferenceParticipant",
                             "WebRtcInboundRule", "MyExtensionInfo", "ConferenceState", "ExtensionInfo",
                             "QueueAgent", "QueueStat", "IVRInfo", "ParkingInfo", "WebRTCCall"}) {
        const gp::Descriptor* d = message(name);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(isAction(d->FindFieldByNumber(1))) << name;
        const gp::FieldDescriptor* id = d->FindFieldByNumber(2);
        ASSERT_NE(id, nullptr) << name;
        EXPECT_TRUE(id->name() == "Id" && id->is_required() && id->type() == gp::FieldDescriptor::TYPE_INT32)
            << name;
    }
    // Maps a container to the record type its Items must hold.
    const std::map<std::string, std::string> containers{
        {"ForwardingProfiles", "ForwardingProfile"},
        {"Registrations", "Registration"},
        {"VoiceMails", "VoiceMail"},
        {"GroupMembers", "GroupMember"},
        {"Groups", "Group"},
        {"GroupIds", "GroupId"},
        {"CallParticipants", "CallParticipant"},
        {"LocalConnections", "LocalConnection"},
        {"Calls", "Call"},
        {"ConferenceParticipants", "ConferenceParticipant"},
        {"WebRtcInboundRules", "WebRtcInboundRule"},
        {"WebMeetings", "WebMeetingState"},
        {"WebMeetingParticipants", "WebMeetingParticipant"},
        {"Conferences", "ConferenceState"},
        {"ResponseGetExtensions", "ExtensionInfo"},
        {"QueueAgents", "QueueAgent"},
        {"Queues", "QueueStat"},
        {"IVRs", "IVRInfo"},
        {"Parkings", "ParkingInfo"},
        {"RequestUpdateWebRtcInboundRules", "WebRtcInboundRule"},
        {"MyWebRTCEndpoint", "WebRTCCall"},
    };
    for (const auto& [name, record] : containers) {
        const gp::Descriptor* d = message(name);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(isAction(d->FindFieldByNumber(1))) << name;
        const gp::FieldDescriptor* items = d->FindFieldByNumber(2);
        ASSERT_NE(items, nullptr) << name;
        EXPECT_TRUE(items->name() == "Items" && items->is_repeated() && items->message_type() &&
                    items->message_type()->name() == record)
            << name;
        // The exact count rules out unexpected fields beside the pair: Groups must have 8,
        // MyWebRTCEndpoint 4 and the others 2.
        const int extra = name == "Groups" ? 6 : name == "MyWebRTCEndpoint" ? 2 : 0;
        EXPECT_EQ(d->field_count(), 2 + extra) << name;
    }
    // These start with Action but are not held to the Id or Items rule. QueueStatistics and
    // QueueAgentStat, for instance, have no field at 2.
    for (const char* name : {"WebMeetingState", "WebMeetingParticipant", "QueueStatistics", "QueueAgentStat",
                             "RequestUpdateFavorites", "RequestUpdateContact"}) {
        EXPECT_TRUE(isAction(message(name)->FindFieldByNumber(1))) << name;
    }
    EXPECT_TRUE(isAction(message("Contact")->FindFieldByNumber(18)));

    int actionFields = 0;
    forEachField([&](const gp::FieldDescriptor* f) {
        if (f->enum_type() && f->enum_type()->name() == "ActionType") {
            ++actionFields;
            EXPECT_TRUE(f->is_required()) << f->full_name();
        }
    });
    // The 19 records, 21 containers, six messages above and Contact make 47, so no ActionType
    // field is left outside those named here.
    EXPECT_EQ(actionFields, 47);
}

TEST_F(SchemaDescriptor, EnumerationValueSets) {
    std::set<std::string> startAtOne;
    for (int e = 0; e < file_->enum_type_count(); ++e) {
        const gp::EnumDescriptor* d = file_->enum_type(e);
        // The first value is also the lowest, as NoNestingDefaultsOrPackedFields checks. For an
        // enum that starts at 1, an unset field reads as 1 and not as 0.
        if (d->value(0)->number() == 1)
            startAtOne.insert(d->name());
    }
    EXPECT_EQ(startAtOne, (std::set<std::string>{"HoursType", "SortContactsBy", "FPStatusOverrideAction",
                                                 "CallHistoryViaRole", "OptConnectParticipant"}));
    // An unknown enum name gives an empty list, which fails the comparisons below without
    // dereferencing null.
    auto numbers = [&](const char* name) {
        std::vector<int> v;
        const gp::EnumDescriptor* d = file_->FindEnumTypeByName(name);
        for (int i = 0; d && i < d->value_count(); ++i)
            v.push_back(d->value(i)->number());
        return v;
    };
    EXPECT_EQ(numbers("DnType"), (std::vector<int>{0, 1, 2, 4, 8, 16, 32, 64, 128, 256}));
    EXPECT_EQ(numbers("ConnectionCapabilities"), (std::vector<int>{0, 1, 2, 4, 8, 16}));
    // Only the count is fixed here; the numbers themselves are compared through the layout table.
    EXPECT_EQ(numbers("WebRTCEndpointSDPState").size(), 11u);

    int dateTimeFields = 0;
    forEachField([&](const gp::FieldDescriptor* f) {
        if (f->message_type() && f->message_type()->name() == "DateTime") {
            ++dateTimeFields;
            // Comparing two truth values checks both ways: RequestSetWakeupCall.When must be
            // required, and the other 23 DateTime fields must not be.
            EXPECT_EQ(f->is_required(), f->full_name() == "Kelvo.Notifications.RequestSetWakeupCall.When")
                << f->full_name();
        }
    });
    EXPECT_EQ(dateTimeFields, 24);
}

}  // namespace
