/*
 * Checks the tunnel's byte-level building blocks against fixed expected values: the login packet,
 * the password proof inside it, the growing buffer, the string helpers and the socket address
 * helpers. The login and scrambler tests follow one path, from text to 32-bit hash, to a two-word
 * proof, to packet bytes, and back through DecodePassword. Most expectations are literal bytes or
 * numbers, so a change that alters encoder and decoder alike still shows up where such literals
 * are compared. Tests that use the scripted draws share the counter g_draw and set it to 0 before
 * encoding.
 */
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "tunnel/FirstPacket.h"
#include "tunnel/MemBufferImpl.h"
#include "tunnel/PasswordScrambler.h"
#include "tunnel/ScramblerTables.h"
#include "tunnel/SocketUtils.h"
#include "tunnel/StrUtil.h"
#include "tunnel/WireFormat.h"

using namespace tunnel;

namespace {

// Index of the next scripted draw. It outlives a test, so a test must reset it before encoding, or
// the random byte and the variant could swap places.
int g_draw = 0;
int FixedDraws() {
    // First draw: random byte (bits 2-9), second: variant (bits 4-6).
    static const int draws[] = {0xFF << 2, 5 << 4};
    return draws[g_draw++ % 2];
}

}  // namespace

// The size is 32 fixed bytes plus, for each of the two strings, a length byte, the text and one
// more byte: 32 + (1+3+1) + (1+0+1) = 39. Integers go out little-endian, so 123456 (0x0001E240)
// becomes 40 E2 01 00 and word 0 of the proof becomes 44 33 22 11.
TEST(FirstPacket, LaysOutTheLoginAsTheServerReadsIt) {
    PasswordProof proof;
    proof.word[0] = 0x11223344;
    proof.word[1] = 0x55667788;
    FirstPacket packet(123456, "pc1", "", proof);
    ASSERT_EQ(packet.getSize(), 39u);
    const uint8_t* p = packet.getData();
    const uint8_t expected[] = {'Y',  'S',  'M',  'A',  0x40, 0xE2, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88,
                                0x77, 0x66, 0x55, 0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3,    'p',  'c',  '1',  0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(p, p + 39), std::vector<uint8_t>(expected, expected + 39));

    FirstPacket::Parsed parsed;
    ASSERT_TRUE(FirstPacket::parse(p, packet.getSize(), parsed));
    EXPECT_EQ(parsed.hostName, "pc1");
    EXPECT_EQ(parsed.id, 123456u);
}

// Worked out from the algorithm's description with the shared tables, apart from the library's code
// (which the fake server shares): the hash of "secret" and its proof for two fixed draws, as the first
// packet carries it (word 0 first, each little-endian).
TEST(FirstPacket, PasswordProofMatchesGoldenBytes) {
    EXPECT_EQ(resipData("").hash(), 0x2C092EB8u);
    EXPECT_EQ(resipData("secret").hash(), 0x1A3DD3E6u);
    static int draw = 0;
    // A static is initialised just once per process, so this reset keeps the draw order right when
    // the test is repeated in the same run.
    draw = 0;
    PasswordProof proof;
    EncodePassword(proof, resipData("secret").hash(), [] {
        // Bits outside the used fields are set as well: 0x16B >> 2 is 0x5A with two low bits
        // dropped, and 0x6F holds 6 in bits 4-6 above a low nibble of F. An encoder that picked
        // the wrong bits would miss the golden bytes.
        static const int draws[] = {0x16B, 0x6F};  // random byte 0x5A, variant 6
        return draws[draw++ % 2];
    });
    FirstPacket packet(123456, "pc1", "", proof);
    const uint8_t* p = packet.getData();
    // As words these are 0x3920877D and 0xD9202C44. Offset 8 follows the four tag bytes and the
    // four id bytes.
    const std::vector<uint8_t> golden = {0x7D, 0x87, 0x20, 0x39, 0x44, 0x2C, 0x20, 0xD9};
    EXPECT_EQ(std::vector<uint8_t>(p + 8, p + 16), golden);
    EXPECT_EQ(DecodePassword(proof), 0x1A3DD3E6u);
}

TEST(FirstPacket, CutsLongNamesAt255) {
    PasswordProof proof;
    FirstPacket packet(1, std::string(300, 'h'), std::string(400, 'i'), proof);
    EXPECT_EQ(packet.getSize(), 255u + 255u + 36u);
    EXPECT_EQ(packet.getData()[32], 255);
    // The second length byte sits after the 32 fixed bytes, the first length byte, 255 characters
    // and one trailing byte: 32 + 1 + 255 + 1 = 289.
    EXPECT_EQ(packet.getData()[34 + 255], 255);
}

TEST(FirstPacket, HostNameFallsBackToTheConnectionNameThenTheId) {
    BridgeConfig config;
    config.id = 77;
    config.connectionName = "PJSIPVCE";
    EXPECT_EQ(FirstPacket::chooseHostName("pc1", config), "pc1");
    EXPECT_EQ(FirstPacket::chooseHostName(nullptr, config), "PJSIPVCE");
    EXPECT_EQ(FirstPacket::chooseHostName("", config), "PJSIPVCE");
    config.connectionName.clear();
    EXPECT_EQ(FirstPacket::chooseHostName(nullptr, config), "77");
    // The machine's own name differs from host to host, so the check stops at its not being empty.
    EXPECT_FALSE(FirstPacket::localHostName(config).empty());
}

TEST(PasswordScrambler, HashIsThePearsonHashOfTheText) {
    // The empty text hashes to the first four table entries.
    uint32_t empty = resipData("").hash();
    // The first table entry lands in the most significant byte. A null pointer must hash like the
    // empty text.
    EXPECT_EQ(empty, (uint32_t(randomPermutation[0]) << 24) | (uint32_t(randomPermutation[1]) << 16) |
                         (uint32_t(randomPermutation[2]) << 8) | randomPermutation[3]);
    EXPECT_EQ(resipData(nullptr).hash(), empty);
    EXPECT_NE(resipData("secret").hash(), resipData("secreT").hash());
}

TEST(PasswordScrambler, EveryProofDecodesToItsHash) {
    // Zero is not among the hashes: DecodePassword also returns 0 for a malformed proof, so the
    // two results could not be told apart.
    for (uint32_t hash :
         {0x00000001u, 0xFFFFFFFFu, 0x12345678u, resipData("").hash(), resipData("pw").hash()}) {
        std::set<std::pair<uint32_t, uint32_t>> proofs;
        for (int i = 0; i < 40; ++i) {
            PasswordProof proof;
            EncodePassword(proof, hash);
            EXPECT_EQ(DecodePassword(proof), hash);
            proofs.insert({proof.word[0], proof.word[1]});
        }
        EXPECT_GT(proofs.size(), 1u) << "random draws must vary the proof";
    }
    // All hash bits and all random bits set.
    g_draw = 0;
    PasswordProof proof;
    EncodePassword(proof, 0xFFFFFFFFu, &FixedDraws);
    EXPECT_EQ(DecodePassword(proof), 0xFFFFFFFFu);
}

TEST(PasswordScrambler, RejectsMalformedProofs) {
    g_draw = 0;
    PasswordProof good;
    EncodePassword(good, 0xCAFEBABEu, &FixedDraws);  // variant 5
    ASSERT_EQ(DecodePassword(good), 0xCAFEBABEu);
    const ScramblerMarks& m = kScramblerMarks;
    // Flips one of the proof's 64 bits in a copy, leaving the good proof intact for the next case.
    // Positions run across both words: 37 means bit 5 of word 1.
    auto flipped = [&](unsigned pos) {
        PasswordProof p = good;
        p.word[pos / 32] ^= 1u << (pos % 32);
        return p;
    };
    struct Case {
        const char* what;
        unsigned position;
    };
    // Each case breaks one rule with a single flipped bit. A valid proof has exactly one mark set
    // in each variant pair, so flipping either position leaves both or neither. countr_zero picks
    // the lowest bit that the marker pattern requires to be set.
    const Case cases[] = {
        {"marker-clear position set", m.markerClear[2]},
        {"marker bit cleared", unsigned(std::countr_zero(m.markerPattern))},
        {"both marks of a variant pair", m.variantMark[1][0]},
        {"no mark of a variant pair", m.variantMark[0][1]},
        {"parity flipped", m.parityBit},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodePassword(flipped(c.position)), 0u) << c.what;
}

TEST(PasswordScrambler, TablesUseDistinctFreePositions) {
    const ScramblerMarks& m = kScramblerMarks;
    std::set<unsigned> reserved;
    for (unsigned pos = 0; pos < 64; ++pos) {
        if ((m.markerPattern >> pos) & 1)
            reserved.insert(pos);
    }
    ASSERT_EQ(reserved.size(), 4u);
    for (uint8_t pos : m.markerClear)
        reserved.insert(pos);
    for (auto& pair : m.variantMark)
        reserved.insert({pair[0], pair[1]});
    reserved.insert(m.parityBit);
    // A set drops duplicates, so two reserved roles sharing a position would make the count fall
    // short.
    ASSERT_EQ(reserved.size(), 15u);
    for (unsigned s = 0; s < 8; ++s) {
        std::set<unsigned> used;
        for (unsigned j = 0; j < 32; ++j)
            used.insert(sHashBitOrder[32 * s + j]);
        for (unsigned j = 0; j < 8; ++j)
            used.insert({sXorBitOrder[8 * s + j], sRandBitOrder[8 * s + j]});
        // 32 hash, 8 xor and 8 random positions make 48 only if none repeats within the variant.
        // With the 15 reserved ones that fills 63 of the 64 bits. Different variants may reuse the
        // same positions.
        EXPECT_EQ(used.size(), 48u) << "variant " << s;
        for (unsigned pos : used) {
            EXPECT_LT(pos, 64u);
            EXPECT_EQ(reserved.count(pos), 0u) << "variant " << s << " position " << pos;
        }
    }
}

TEST(MemBuffer, GrowsPastItsInlineBytesAndCopies) {
    MemBufferImpl<4> small;
    small.append(uint32_t(0x01020304));
    EXPECT_EQ(small.capacity(), 4u);
    small.append(uint16_t(0x0506));
    EXPECT_EQ(small.getSize(), 6u);
    // Six bytes no longer fit in the four inline ones, and growth leaves spare room: the capacity
    // becomes 10, not 6.
    EXPECT_EQ(small.capacity(), 4u + 2u + 4u);
    // Writing at an offset overwrites in place, so the size stays 6.
    small.write(1, uint8_t(0xAA));
    EXPECT_EQ(small.getArray()[1], 0xAA);
    EXPECT_EQ(small.getSize(), 6u);

    MemBuffer big;
    big.setReliable(false);
    std::vector<uint8_t> bytes(5000, 0x5A);
    big.append(bytes.data(), bytes.size());
    MemBufferImpl<4> copy;
    // Source and target have different inline sizes, so the copy has to grow past its four bytes.
    // It must also take over the reliable flag.
    copy = big;
    EXPECT_EQ(copy.getSize(), 5000u);
    EXPECT_FALSE(copy.isReliable());
    EXPECT_TRUE(copy.shrink(10));
    // The size is already 10, so there is nothing to cut and shrink reports false.
    EXPECT_FALSE(copy.shrink(10));
    copy.clear();
    EXPECT_EQ(copy.getSize(), 0u);
    // Clearing also returns the capacity to the inline size instead of keeping room for 5000
    // bytes.
    EXPECT_EQ(copy.capacity(), 4u);
}

TEST(MemBuffer, ToStringShowsTagBytesAsHexAndTextAsText) {
    const char text[] = "\x10\x00\xEF\xFFSip0\x01Z";
    // The length comes from sizeof, less the terminator, because the second byte is zero and
    // strlen would stop after one.
    MemBuffer buffer(text, sizeof text - 1);
    EXPECT_EQ(buffer.toString(), "10 bytes: 10 00 EF FF Sip0 01 Z");
}

TEST(StrUtil, Strnstr2) {
    struct Case {
        const char* text;
        const char* pattern;
        size_t max;
        int expected;  // offset, or -1
    };
    const char withZero[] = "ab\0Via:";
    // A match must end within max: "Via:" at offset 2 needs six bytes, so a max of 5 finds
    // nothing. A zero byte ends the search early, even though "Via:" lies within the seven bytes.
    // An empty pattern matches at offset 0.
    const Case cases[] = {
        {"Via:", "Via:", 4, 0},    {"xxVia:", "Via:", 6, 2}, {"xxVia:", "Via:", 5, -1},
        {withZero, "Via:", 7, -1}, {"abc", "", 3, 0},        {"abc", "abcd", 3, -1},
    };
    for (const Case& c : cases) {
        const char* found = strutil::strnstr2(c.text, c.pattern, c.max);
        EXPECT_EQ(found ? int(found - c.text) : -1, c.expected)
            << c.text << " / " << c.pattern << " / " << c.max;
    }
}

TEST(StrUtil, FormatTrimAndTags) {
    std::string longText(10000, 'x');
    // Formatted output is cut at 8911 characters, so longer text loses its end without an error.
    EXPECT_EQ(strutil::format("%s", longText.c_str()).size(), 8911u);
    EXPECT_EQ(strutil::format(nullptr), "");
    // Trimming removes control characters such as 0x01 as well as blanks, and text made up of
    // blanks alone becomes empty.
    std::string s = " \t\r\n value \x01";
    strutil::trim(s);
    EXPECT_EQ(s, "value");
    s = " \t ";
    strutil::trim(s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(printPacketType(kTagSip), "Sip0");
    EXPECT_EQ(printPacketType(kTagKeepAlive), "LAPK");
}

TEST(SocketUtils, AddressHelpers) {
    sockaddr_storage v4 = MakeIpv4Address("127.0.0.1", 5090);
    EXPECT_EQ(GetLength(v4), 16u);
    EXPECT_EQ(GetPort(v4), 5090);
    SetPort(v4, 7);
    EXPECT_EQ(GetPort(v4), 7);
    sockaddr_storage v6{};
    v6.ss_family = AF_INET6;
    EXPECT_EQ(GetLength(v6), 28u);
    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    // For a family other than IPv4 and IPv6, setting a port has no visible effect, and both the
    // port and the length read as 0.
    SetPort(other, 99);
    EXPECT_EQ(GetPort(other), 0);
    EXPECT_EQ(GetLength(other), 0u);
    EXPECT_EQ(replaceUDPSocket(0), -1);
}

TEST(ClippedAddress, IsComposedFromPortAndAddressNotCopiedFromMemory) {
    sockaddr_storage address = MakeIpv4Address("10.1.2.3", 4000);
    ClippedAddress clipped = ClipAddress(address);
    uint8_t bytes[8];
    ClippedToBytes(clipped, bytes);
    // The port is in network order, 4000 being 0x0FA0, followed by the four address bytes.
    const uint8_t expected[8] = {16, 2, 0x0F, 0xA0, 10, 1, 2, 3};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(expected, expected + 8));
    // A server that writes other leading bytes still names the same transport.
    bytes[0] = 0;
    bytes[1] = 0;
    // The key must ignore the two leading bytes; otherwise a reply with different ones would not
    // match its transport.
    EXPECT_EQ(ClippedKey(ClippedFromBytes(bytes)), ClippedKey(clipped));

    sockaddr_storage v6{};
    v6.ss_family = AF_INET6;
    try {
        ClipAddress(v6);
        FAIL() << "IPv6 must be refused";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Only IPV4 or IPV6 addresses supported");
    }
}
