// The envelope's id <-> payload table, checked both ways against the generated class.
#include <gtest/gtest.h>

#include <set>

#include "app/schema/Envelope.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"
#include "app/schema/tests/Hex.h"
#include "app/schema/tests/LogCapture.h"

namespace kn = Kelvo::Notifications;
using schematest::fromHex;
using schematest::toHex;

namespace {

// Walks the payload table and checks each entry against the generated GenericMessage: the lookups
// by id and by type must lead back to the same entry, and setPayload() must set just that field.
// varint() and expectedIds() give the expected bytes and numbers without asking the library, so a
// mistake in the table cannot confirm itself. The later tests cover ids and types that name no
// payload, and how payloadOf() picks one by MessageId.
std::string varint(unsigned value) {
    std::string out;
    while (value >= 0x80) {
        // The low seven bits go out first, with the top bit set to say that more follow: 200 gives
        // C8, then 01.
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

// The range 100 to 231 holds 132 numbers; leaving out 155, 156, 177 to 199 and 225 removes 26,
// which gives the 106 entries the table must have.
std::set<int> expectedIds() {
    std::set<int> ids;
    for (int id = 100; id <= 231; ++id) {
        if (id != 155 && id != 156 && (id <= 176 || id >= 200) && id != 225) {
            ids.insert(id);
        }
    }
    return ids;
}

TEST(SchemaEnvelope, TableCoversExactlyThePayloadNumbers) {
    std::set<int> ids;
    int previous = 0;
    for (const schema::PayloadField& f : schema::payloadFields()) {
        // A strict rise also rules out a repeated id, which the set below would silently absorb.
        EXPECT_GT(f.id, previous) << "ascending";
        previous = f.id;
        ids.insert(f.id);
    }
    EXPECT_EQ(ids, expectedIds());
    EXPECT_EQ(schema::payloadFields().size(), 106u);
}

TEST(SchemaEnvelope, EveryEntryMatchesTheGeneratedFieldBothWays) {
    schematest::LogCapture quiet;  // most empty payloads lack required fields
    std::set<std::string_view> types;
    for (const schema::PayloadField& f : schema::payloadFields()) {
        SCOPED_TRACE(f.field);
        const std::string fullName = std::string("Kelvo.Notifications.").append(f.type);
        // These compare addresses, so both lookups must return the table's own element and not a
        // copy. A type is found with or without its package prefix.
        EXPECT_EQ(schema::payloadFieldForId(f.id), &f);
        EXPECT_EQ(schema::payloadFieldForType(f.type), &f);
        EXPECT_EQ(schema::payloadFieldForType(fullName), &f);
        EXPECT_TRUE(types.insert(f.type).second) << "one envelope field per payload type";

        kn::GenericMessage e;
        EXPECT_FALSE(f.has(e));
        EXPECT_EQ(f.get(e).GetTypeName(), fullName);

        // Besides creating the payload this writes MessageId, without which payloadOf() below
        // would find nothing.
        google::protobuf::MessageLite* payload = schema::setPayload(e, f.id);
        ASSERT_NE(payload, nullptr);
        EXPECT_TRUE(f.has(e));
        EXPECT_EQ(schema::payloadOf(e), payload);
        EXPECT_EQ(schema::presentPayloadIds(e), std::vector<int>{f.id});
        // The accessor really is field number `id`: MessageId, then a two-byte tag of wire type 2, length 0.
        const std::string tag = varint(static_cast<unsigned>(f.id) * 8 + 2);
        // Ids 100 to 231 give tags from 802 to 1850, all within the two-byte varint range of 128
        // to 16383.
        EXPECT_EQ(tag.size(), 2u);
        // For id 109 the tag is 109 * 8 + 2 = 874, so the whole envelope is 08 6D EA 06 00. The
        // final zero is appended by count because a "\0" literal would add nothing.
        EXPECT_EQ(toHex(schema::serialize(e)),
                  toHex(std::string("\x08").append(varint(f.id)).append(tag).append(1, '\0')));
    }
}

TEST(SchemaEnvelope, DirectionsOfThePayloads) {
    for (const schema::PayloadField& f : schema::payloadFields()) {
        const schema::PayloadDirection expected = (f.id == 133 || f.id == 153)
                                                      ? schema::PayloadDirection::Both
                                                  : f.id < 200 ? schema::PayloadDirection::ToPbx
                                                               : schema::PayloadDirection::FromPbx;
        EXPECT_EQ(f.direction, expected) << f.id;
    }
}

TEST(SchemaEnvelope, NumbersWithoutAPayloadField) {
    // Covers both neighbours of the range, numbers from each gap inside it, and 1, which is
    // MessageId's own field number.
    for (int id : {-1, 0, 1, 2, 99, 155, 156, 177, 199, 225, 232, 1000}) {
        EXPECT_EQ(schema::payloadFieldForId(id), nullptr) << id;
        kn::GenericMessage e;
        EXPECT_EQ(schema::setPayload(e, id), nullptr) << id;
        // A refused id must leave the envelope untouched, not half set with a number that has no
        // payload.
        EXPECT_FALSE(e.has_messageid());
    }
    EXPECT_EQ(schema::payloadFieldForType("DateTime"), nullptr) << "nested-only type";
    EXPECT_EQ(schema::payloadFieldForType("CallParticipants"), nullptr);
    EXPECT_EQ(schema::payloadFieldForType("NoSuchMessage"), nullptr);
}

TEST(SchemaEnvelope, PayloadOfFollowsMessageIdOnly) {
    kn::GenericMessage e;
    // Phone-book entries under the acknowledge's number: parses, but 207's own payload is absent.
    ASSERT_EQ(schema::parse(fromHex("08 CF 01 D2 0C 00"), e), schema::ParseStatus::Ok);
    EXPECT_TRUE(e.has_lookupresult());
    EXPECT_EQ(schema::payloadOf(e), nullptr);
    EXPECT_EQ(schema::presentPayloadIds(e), std::vector<int>{202});

    // An id alone: a valid request, no payload to hand on.
    ASSERT_EQ(schema::parse(fromHex("08 83 01"), e), schema::ParseStatus::Ok);
    EXPECT_EQ(e.messageid(), 131);
    EXPECT_EQ(schema::payloadOf(e), nullptr);

    // An id that names no payload field at all.
    ASSERT_EQ(schema::parse(fromHex("08 E1 01"), e), schema::ParseStatus::Ok);
    // E1 01 is 225, one of the gaps in the table, and the parser still accepts it as a MessageId.
    EXPECT_EQ(schema::payloadOf(e), nullptr);

    // Without MessageId nothing is named, whatever is present.
    kn::GenericMessage noId;
    noId.mutable_getextensions();
    EXPECT_EQ(schema::payloadOf(noId), nullptr);

    // The named payload among two.
    ASSERT_EQ(schema::parse(fromHex("08 6D C2 06 00 EA 06 00"), e), schema::ParseStatus::Ok);
    // 6D is 109, so the second payload is chosen although 104's comes first in the bytes.
    EXPECT_EQ(schema::payloadOf(e), &e.getextensions());
}

}  // namespace
