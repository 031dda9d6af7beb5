// Our encodings checked byte for byte against encodings the PBX is known to send and accept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/schema/Envelope.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"
#include "app/schema/tests/Hex.h"

namespace kn = Kelvo::Notifications;
using google::protobuf::MessageLite;
using schematest::fromHex;
using schematest::toHex;

namespace {

// Pairs a builder for a message with the hex text its encoding must equal, and checks each pair in
// both directions: build and serialise, then parse the hex into a fresh message and serialise that
// again. make() and envelope() wrap a lambda that sets the fields, so rows of different message
// types share one MessageLite pointer type. The expected text is compared as a string, so it must
// have toHex()'s form of upper-case pairs with single spaces between. Two plain tests at the end
// cover default values and type names.
struct KnownBytes {
    const char* name;
    std::function<std::unique_ptr<MessageLite>()> build;
    const char* hex;
};

// M has to be named at the call, since it cannot be deduced from a lambda. Once it is named, the
// rows' generic lambdas convert to the std::function.
template <typename M>
std::unique_ptr<MessageLite> make(const std::function<void(M&)>& fill) {
    auto m = std::make_unique<M>();
    fill(*m);
    return m;
}

std::unique_ptr<MessageLite> envelope(const std::function<void(kn::GenericMessage&)>& fill) {
    return make<kn::GenericMessage>(fill);
}

// Sets fields 1, 3, 4 and 5 and leaves field 2 unset, so the tags run 0A, 1A, 22, 2A. For user
// "101" they take 5 + 5 + 3 + 6 = 19 bytes, the length 13 hex in the login row.
kn::Login firstLoginStep(const std::string& user) {
    kn::Login login;
    login.set_user(user);
    login.set_clientversion("1.9");
    login.set_clientinfo("x");
    login.set_protocolversion("1.10");
    return login;
}

// To read the hex, a tag is the field number times 8 plus the wire type, written as a varint.
// Payload 163 gives 163 * 8 + 2 = 1306, which is 9A 0A, followed by the payload's length.
const KnownBytes kKnownBytes[] = {
    {"request 102 as MessageId alone", [] { return envelope([](auto& e) { e.set_messageid(102); }); },
     "08 66"},
    {"answer id 207 alone", [] { return envelope([](auto& e) { e.set_messageid(207); }); }, "08 CF 01"},
    {"request 151 as MessageId alone", [] { return envelope([](auto& e) { e.set_messageid(151); }); },
     "08 97 01"},
    {"request 109 with its empty payload present",
     [] {
         return envelope([](auto& e) {
             e.set_messageid(109);
             // Calling the mutable accessor is enough to make the empty message present, which
             // adds its tag and a zero length.
             e.mutable_getextensions();
         });
     },
     "08 6D EA 06 00"},
    {"request 146 with its empty payload present",
     [] {
         return envelope([](auto& e) {
             e.set_messageid(146);
             e.mutable_getqueuecallscount();
         });
     },
     "08 92 01 92 09 00"},
    {"register WebRTC false keeps the default-valued required field",
     [] {
         return envelope([](auto& e) {
             e.set_messageid(163);
             // The accessor ends in an underscore because register is a C++ keyword. An explicit
             // false is still a set field, so 08 00 is written.
             e.mutable_registerwebrtc()->set_register_(false);
         });
     },
     "08 A3 01 9A 0A 02 08 00"},
    {"drop of leg 17",
     [] {
         return envelope([](auto& e) {
             e.set_messageid(115);
             // Leg 17 is 11 hex. The second field's explicit false adds 10 00, which makes the
             // payload four bytes long.
             e.mutable_dropcall()->set_localconnectionid(17);
             e.mutable_dropcall()->set_islocal(false);
         });
     },
     "08 73 9A 07 04 08 11 10 00"},
    {"phone-book lookup as the client sends it",
     [] {
         return envelope([](auto& e) {
             e.set_messageid(104);
             e.mutable_lookupcontact()->set_extincluded(true);
             e.mutable_lookupcontact()->set_sortby(kn::SortContactsBy1);
         });
     },
     "08 68 C2 06 04 20 01 28 01"},
    {"MessageId is written first even when set last",
     [] {
         return envelope([](auto& e) {
             // The lookup's own two fields are set in reverse as well, yet the bytes equal those
             // of the row above, since fields are written by number and not in the order of the
             // calls.
             e.mutable_lookupcontact()->set_sortby(kn::SortContactsBy1);
             e.mutable_lookupcontact()->set_extincluded(true);
             e.set_messageid(104);
         });
     },
     "08 68 C2 06 04 20 01 28 01"},
    {"pause the recording of leg 5 with an empty folder present",
     [] {
         return envelope([](auto& e) {
             auto* r = e.mutable_recordingcontrol();
             e.set_messageid(167);
             r->set_localconnectionid(5);
             r->set_islocal(true);
             r->set_recaction(kn::RecordingPause);
             // Setting an empty string still marks the field as present, which gives the closing
             // 22 00; without this call the payload would be six bytes and not eight.
             r->set_folder("");
         });
     },
     "08 A7 01 BA 0A 08 08 05 10 01 18 02 22 00"},
    {"first login step for user 101",
     [] {
         return envelope([](auto& e) {
             e.set_messageid(100);
             *e.mutable_loginrequest() = firstLoginStep("101");
         });
     },
     "08 64 A2 06 13 0A 03 31 30 31 1A 03 31 2E 39 22 01 78 2A 04 31 2E 31 30"},
    {"negative int32 takes ten bytes",
     [] {
         // A negative int32 is sign-extended to 64 bits before encoding, so -1 fills nine bytes of
         // FF and a last 01.
         return make<kn::ResponseConnectionAccessRights>([](auto& m) { m.set_connectioncapabilities(-1); });
     },
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"int32 127 takes one byte", [] { return make<kn::DateTime>([](auto& m) { m.set_year(127); }); },
     "08 7F"},
    {"int32 128 takes two bytes", [] { return make<kn::DateTime>([](auto& m) { m.set_year(128); }); },
     "08 80 01"},
    {"LocalConnection field 32 follows 2 with a two-byte tag",
     [] {
         return make<kn::LocalConnection>([](auto& m) {
             // Field 32 gives the tag 32 * 8 + 2 = 258, written 82 02. It is set first here but
             // comes out last.
             m.set_sipdialogid("x");
             m.set_id(5);
             m.set_action(kn::FullUpdate);
         });
     },
     "08 01 10 05 82 02 01 78"},
    {"MyExtensionInfo field 42 has the tag D0 02",
     [] {
         return make<kn::MyExtensionInfo>([](auto& m) {
             m.set_action(kn::FullUpdate);
             m.set_id(7);
             // 42 * 8 + 0 = 336, whose low seven bits are 50 hex; with the continuation bit that
             // is D0, and the remaining 2 follows.
             m.set_allowcontrolownrecordings(true);
         });
     },
     "08 01 10 07 D0 02 01"},
    {"Call skips its missing field 3",
     [] {
         return make<kn::Call>([](auto& m) {
             // Set from the highest field to the lowest, yet written as 1, 2, 4, 7. The nested
             // date is two bytes long, so it appears as 3A 02 08 01.
             m.mutable_startedat()->set_year(1);
             m.set_owner("a");
             m.set_id(9);
             m.set_action(kn::FullUpdate);
         });
     },
     "08 01 10 09 22 01 61 3A 02 08 01"},
    {"repeated int32 is never packed",
     [] {
         return make<kn::RequestContactsByRef>([](auto& m) {
             // Each value carries its own tag 08. The packed form would be 0A 03 01 02 03, which
             // the parser also accepts but the encoder must not write.
             m.add_intrefs(1);
             m.add_intrefs(2);
             m.add_intrefs(3);
         });
     },
     "08 01 08 02 08 03"},
    {"acknowledge with Success false",
     [] { return make<kn::ResponseAcknowledge>([](auto& m) { m.set_success(false); }); }, "08 00"},
    {"ending an override sends only OverrideProfileAction 1",
     [] {
         // OverrideEnd is also what the unset field reads as, so without this explicit call
         // nothing at all would be sent.
         return make<kn::RequestChangeStatus>([](auto& m) { m.set_overrideprofileaction(kn::OverrideEnd); });
     },
     "60 01"},
    {"override of 60 minutes",
     [] {
         return make<kn::RequestChangeStatus>([](auto& m) {
             m.set_profileid(2);
             m.set_overrideprofileaction(kn::OverrideSet);
             // 3600 is 28 * 128 + 16, hence 90 1C. The attached text carries the same span in
             // minutes.
             m.set_overrideexpiresseconds(60 * 60);
             m.set_overrideattacheddata("60");
         });
     },
     "08 02 60 02 70 90 1C 7A 02 36 30"},
    {"override that never ends",
     [] {
         return make<kn::RequestChangeStatus>([](auto& m) {
             m.set_profileid(2);
             m.set_overrideprofileaction(kn::OverrideSet);
             // The low seven bits of -60 are 44 hex, so the ten bytes begin with C4. The text
             // beside it is "-1", in the same ratio of 60 as in the row above.
             m.set_overrideexpiresseconds(-60);
             m.set_overrideattacheddata("-1");
         });
     },
     "08 02 60 02 70 C4 FF FF FF FF FF FF FF FF 01 7A 02 2D 31"},
    {"Away greeting set back to its fallback",
     [] { return make<kn::RequestSetGreetings>([](auto& m) { m.set_away(""); }); }, "1A 00"},
    {"delete all call history",
     [] { return make<kn::RequestDeleteCallHistory>([](auto& m) { m.set_type(kn::DeleteAllHistory); }); },
     "08 01"},
    {"delete listed call-history entries",
     [] {
         return make<kn::RequestDeleteCallHistory>([](auto& m) {
             m.set_type(kn::DeleteListedHistory);
             m.add_idlist(4);
             m.add_idlist(5);
         });
     },
     "08 03 10 04 10 05"},
    {"delete a company contact",
     [] {
         return make<kn::RequestUpdateContact>([](auto& m) {
             m.set_action(kn::Deleted);
             auto* c = m.mutable_newcontact();
             // Deleted is set on the request and again on the contact inside it. The contact's
             // action is field 18, tag 90 01, so it is written after the id and the type.
             c->set_id(42);
             c->set_contacttype(kn::ContactCompany);
             c->set_action(kn::Deleted);
         });
     },
     "08 04 12 07 08 2A 30 01 90 01 04"},
    {"mute participant 12 of a conference with a PIN",
     [] {
         return make<kn::RequestChangeConference>([](auto& m) {
             // Number and flag travel as text in this request: participant "12" is 31 32 and the
             // mute flag "1" is 31.
             m.set_method("mute");
             m.set_member("12");
             m.set_mute("1");
             m.set_pin("4711");
         });
     },
     "0A 04 6D 75 74 65 12 02 31 32 1A 01 31 2A 04 34 37 31 31"},
    {"delete a scheduled conference",
     [] {
         return make<kn::RequestChangeConference>([](auto& m) {
             // Member and mute stay unset and leave no trace, so the tags go from 0A straight to
             // 22.
             m.set_method("delete");
             m.set_hold("0");
             m.set_pin("4711");
         });
     },
     "0A 06 64 65 6C 65 74 65 22 01 30 2A 04 34 37 31 31"},
};

// Keeps ctest's test names readable (and free of addresses).
void PrintTo(const KnownBytes& c, std::ostream* os) {
    *os << c.name;
}

class KnownBytesTest : public testing::TestWithParam<KnownBytes> {};

TEST_P(KnownBytesTest, EncodesAndDecodesExactly) {
    const KnownBytes& c = GetParam();
    const std::unique_ptr<MessageLite> msg = c.build();
    EXPECT_EQ(toHex(schema::serialize(*msg)), c.hex);

    // The same bytes read back into an equal message.
    std::unique_ptr<MessageLite> back(msg->New());
    // New() gave an empty message of the same run-time type, so one test body serves every row. Ok
    // also demands all required fields, so a new row must set them.
    ASSERT_EQ(schema::parse(fromHex(c.hex), *back), schema::ParseStatus::Ok);
    EXPECT_EQ(toHex(schema::serialize(*back)), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Schema, KnownBytesTest, testing::ValuesIn(kKnownBytes),
                         [](const testing::TestParamInfo<KnownBytes>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 // GoogleTest allows only letters, digits and underscores here and
                                 // insists on unique names, so two rows must differ in more than
                                 // punctuation.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(SchemaKnownBytes, UnsetFieldsReadAsDefaultsAndOneBasedEnumsAsOne) {
    kn::GenericMessage e;
    // The lookup payload is present but empty, so its enum field is unset and reads as the first
    // declared value, 1, since 0 is not a member.
    ASSERT_EQ(schema::parse(fromHex("08 68 C2 06 00"), e), schema::ParseStatus::Ok);
    EXPECT_FALSE(e.lookupcontact().has_sortby());
    EXPECT_EQ(e.lookupcontact().sortby(), kn::SortContactsBy1);
    EXPECT_EQ(kn::RequestChangeStatus().overrideprofileaction(), kn::OverrideEnd);
    EXPECT_EQ(kn::CallHistoryParty().viarole(), kn::ViaForwardedBy);
    EXPECT_EQ(kn::OfficeHoursRule().rulehourstype(), kn::HoursType1);
    EXPECT_EQ(kn::RequestJoinCallParticipantsToConference().participants(), kn::OptConnectParticipant1);
    // An unset message field reads as its type's default instance, down to the leaves.
    EXPECT_EQ(e.myinfo().connections().action(), kn::NoUpdates);
    // Reading through the const accessors created nothing. Only has_action() can tell an absent
    // action from one that was sent as NoUpdates.
    EXPECT_FALSE(e.myinfo().connections().has_action());
}

TEST(SchemaKnownBytes, TypeNamesCarryThePackage) {
    // The C++ namespace separators become dots, the form that the payload table's lookup by full
    // name takes.
    EXPECT_EQ(kn::Login().GetTypeName(), "Kelvo.Notifications.Login");
    EXPECT_EQ(kn::GenericMessage().GetTypeName(), "Kelvo.Notifications.GenericMessage");
}

}  // namespace
