/*
 * Checks how passwords are encrypted into Base64 text and read back, with one key for SIP and
 * another for the tunnel, both taken as hex text from the fake settings. A container holds ten
 * filler digits, the password and zero fill up to a 16-byte block, encrypted with AES-256-CBC
 * using the GUID's bytes as the IV. Some tests go through both functions; others read containers
 * built here directly with OpenSSL, so that an error made alike in both directions would still
 * show. Failures are expected as exceptions with fixed texts, which errorOf() turns into strings
 * to compare.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/IBizCallFactory.h"
#include "engine/PasswordEncryption.h"
#include "engine/tests/EngineFakes.h"

namespace {

using VCE::DecryptPassword;
using VCE::EncryptPassword;
using VCE::PasswordKey;

const char kGuid[] = "00112233-4455-6677-8899-aabbccddeeff";
// Each key setting is 64 hex digits for 32 bytes. One is in lower case and the other in upper
// case, so the round trips cover the reading of both.
const char kSipKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kTunnelKeyHex[] = "F0E1D2C3B4A5968778695A4B3C2D1E0FF0E1D2C3B4A5968778695A4B3C2D1E0F";

// The same key as kSipKeyHex in binary, byte i holding the value i. The two must be changed
// together, or the hand-made containers no longer decrypt.
PasswordKey sipKey() {
    PasswordKey key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i);
    return key;
}

// Catches runtime_error alone; an exception of another type escapes and fails the test. The text
// for "nothing thrown" differs from the messages expected here, so a missing error cannot pass.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The container built by hand with the cipher directly, as the PBX's side would build it.
std::string handMadeContainer(const std::string& plain, const PasswordKey& key) {
    // These are the bytes of kGuid in the order that the GUID layout test expects, so such a
    // container has to be read with kGuid.
    const uint8_t iv[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    std::vector<uint8_t> out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
    // With padding off the output is as long as the input, and `plain` must therefore be a whole
    // number of 16-byte blocks. Left on, it would add a block of its own to a full 16 bytes.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. For 16 bytes the
    // buffer is 4 * 6 + 1 = 25, and the resize to the returned 24 removes the zero again.
    std::string text(4 * ((n + tail + 2) / 3) + 1, '\0');
    text.resize(EVP_EncodeBlock(reinterpret_cast<uint8_t*>(text.data()), out.data(), n + tail));
    return text;
}

class PasswordEncryptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        scope.globals->sipKeyHex = kSipKeyHex;
        scope.globals->tunnelKeyHex = kTunnelKeyHex;
    }
    enginetest::FactoryScope scope;
};

// The first three groups are stored with their bytes reversed, so 00112233 becomes 33 22 11 00,
// while the last two stay in written order. Capital digits give the same bytes.
TEST_F(PasswordEncryptionTest, GuidBytesFollowTheCommonGuidLayout) {
    uint8_t bytes[16];
    ASSERT_TRUE(VCE::GuidToBytes(kGuid, bytes));
    const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
    ASSERT_TRUE(VCE::GuidToBytes("00112233-4455-6677-8899-AABBCCDDEEFF", bytes));
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
}

TEST_F(PasswordEncryptionTest, ContainerSizes) {
    struct Case {
        size_t passwordLength;
        size_t textLength;  // Base64 of 16, 32, 48 ... bytes
    };
    // The length is 10 filler digits plus the password, rounded up to 16, then in Base64. Six
    // characters fill one block exactly (24 characters of text); seven make 17 bytes, so two
    // blocks and 44; 23 make 33 bytes, so three blocks and 64.
    const Case cases[] = {{0, 24}, {6, 24}, {7, 44}, {22, 44}, {23, 64}};
    for (const Case& c : cases) {
        const std::string stored = EncryptPassword(std::string(c.passwordLength, 'p'), kGuid, false);
        EXPECT_EQ(stored.size(), c.textLength) << "password of " << c.passwordLength;
    }
}

TEST_F(PasswordEncryptionTest, RoundTripWithEitherKey) {
    const std::string passwords[] = {"",
                                     "a",
                                     "secret",
                                     "s3cr3t!",
                                     "0123456789abcdef",
                                     "M\xC3\xBCller-\xE2\x82\xAC",
                                     std::string(100, 'z')};
    for (bool tunnel : {false, true}) {
        for (const std::string& password : passwords) {
            const std::string stored = EncryptPassword(password, kGuid, tunnel);
            EXPECT_EQ(DecryptPassword(stored, kGuid, tunnel), password) << password << " tunnel " << tunnel;
        }
    }
}

TEST_F(PasswordEncryptionTest, TheFillerMakesEachContainerDifferent) {
    // Password, key and GUID are equal in both calls, so any difference has to come from the
    // filler. Being at the front, it changes the first block and, through the chaining, those
    // after it.
    EXPECT_NE(EncryptPassword("secret", kGuid, false), EncryptPassword("secret", kGuid, false));
}

TEST_F(PasswordEncryptionTest, ReadsAContainerBuiltByTheOtherSide) {
    // Ten filler digits, the password, zero fill to the block.
    std::string plain = "0a6m4g7g8bclzeiv";
    EXPECT_EQ(DecryptPassword(handMadeContainer(plain, sipKey()), kGuid, false), "secret");
    // 10 + 4 + 2 bytes make one block; the two zeros are fill and must not come back as part of
    // the password.
    plain = std::string("99999999ffpass") + std::string(2, '\0');
    EXPECT_EQ(DecryptPassword(handMadeContainer(plain, sipKey()), kGuid, false), "pass");
}

TEST_F(PasswordEncryptionTest, WrongKeyOrGuidIsAnErrorNotGarbage) {
    const std::string stored = EncryptPassword("secret", kGuid, false);
    EXPECT_EQ(errorOf([&] { DecryptPassword(stored, kGuid, true); }), "Couldn't decrypt password");
}

TEST_F(PasswordEncryptionTest, DamagedContainersAndBadGuids) {
    const std::string good = EncryptPassword("secret", kGuid, false);
    // Two blocks, no zero fill; built by hand so the damaged copies below are the same every run.
    const std::string twoBlocks = handMadeContainer("0a1b2c3d4etwenty-two-char-passwd", sipKey());
    ASSERT_EQ(DecryptPassword(twoBlocks, kGuid, false), "twenty-two-char-passwd");
    // Puts in another valid Base64 character, so the text still decodes and the error has to come
    // from the decryption step.
    auto flip = [](std::string text, size_t at) {
        text[at] = text[at] == 'A' ? 'B' : 'A';
        return text;
    };
    std::string missingPadding = EncryptPassword("x", kGuid, false);  // 16 bytes: text ends "=="
    missingPadding.resize(missingPadding.size() - 2);

    struct Case {
        std::string stored;
        std::string guid;
        const char* error;
    };
    // Damage in the last block leaves the first one, filler included, decrypting correctly, so the
    // filler alone could not reveal it. The GUID in braces has the right length of 36 and fails on
    // its characters. Cutting 44 characters to 40 leaves 30 bytes, which is not whole blocks.
    const Case cases[] = {
        {good, "00112233-4455-6677-8899-aabbccddeef", "invalid extGuid"},    // 35 characters
        {good, "00112233-4455-6677-8899-aabbccddeeff0", "invalid extGuid"},  // 37
        {good, "0011g233-4455-6677-8899-aabbccddeeff", "invalid extGuid"},   // not hexadecimal
        {good, "00112233+4455-6677-8899-aabbccddeeff", "invalid extGuid"},   // wrong separator
        {good, "{0112233-4455-6677-8899-aabbccddeef}", "invalid extGuid"},
        {"", kGuid, "Couldn't base64-decode password"},
        {"   ", kGuid, "Couldn't base64-decode password"},
        {good.substr(0, 10) + "*" + good.substr(11), kGuid, "Couldn't base64-decode password"},
        {missingPadding, kGuid, "Couldn't base64-decode password"},
        {"AAAAAAAAAAAAAAAAAAAA", kGuid, "Couldn't decrypt password"},   // 15 bytes: not whole blocks
        {flip(twoBlocks, 3), kGuid, "Couldn't decrypt password"},       // damage in the first block
        {flip(twoBlocks, 30), kGuid, "Couldn't decrypt password"},      // damage in the last block
        {twoBlocks.substr(0, 40), kGuid, "Couldn't decrypt password"},  // cut inside a block
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { DecryptPassword(c.stored, c.guid, false); }), c.error)
            << c.stored << " / " << c.guid;
    }
    EXPECT_EQ(errorOf([&] { EncryptPassword("secret", "not a guid", false); }), "invalid extGuid");
    // White space around the text is ignored, though white space alone is an error above.
    EXPECT_EQ(DecryptPassword(" " + good + "\n", kGuid, false), "secret");
}

TEST_F(PasswordEncryptionTest, APasswordWithAZeroByteIsRefused) {
    // Zero bytes serve as fill, so one inside a password could not be told from its end. The
    // explicit length 5 is needed, as the string would otherwise stop at "ab".
    EXPECT_EQ(errorOf([] { EncryptPassword(std::string("ab\0cd", 5), kGuid, false); }),
              "Couldn't encrypt password");
}

TEST_F(PasswordEncryptionTest, MissingOrMalformedKeySettingIsAnError) {
    const std::string stored = EncryptPassword("secret", kGuid, false);
    // Besides an absent and a short setting there is one of the full 64 characters that is not
    // hexadecimal, which a check of the length alone would accept.
    for (const char* setting :
         {"", "00", "zz0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}) {
        scope.globals->sipKeyHex = setting;
        EXPECT_EQ(errorOf([&] { DecryptPassword(stored, kGuid, false); }), "password key not set") << setting;
    }
    // With no settings object at all the outcome is the same error, here on the encrypting side.
    CF()->setGlobals({});
    EXPECT_EQ(errorOf([&] { EncryptPassword("secret", kGuid, false); }), "password key not set");
}

TEST_F(PasswordEncryptionTest, NeitherPasswordNorKeyReachesTheLog) {
    const std::string stored = EncryptPassword("hunter2-secret", kGuid, false);
    DecryptPassword(stored, kGuid, false);
    errorOf([&] { DecryptPassword(stored, kGuid, true); });
    errorOf([&] { DecryptPassword(stored, "bad", false); });
    // These two lines prove that the log was being recorded, without which the absence of the
    // secrets would mean nothing. The last item searched for is a piece from the middle of the SIP
    // key, to catch a key that is logged in part.
    EXPECT_TRUE(scope.logger->contains("Read numbers from guid"));
    EXPECT_TRUE(scope.logger->contains("Invalid GUID length: 'bad'"));
    for (const char* secret : {"hunter2", kSipKeyHex, kTunnelKeyHex, "0a0b0c0d"}) {
        EXPECT_FALSE(scope.logger->contains(secret)) << secret;
    }
}

TEST(RandomStringTest, LowerCaseHexDigitsOnly) {
    char buf[64];
    ASSERT_TRUE(VCE::CreateRandomString(buf, sizeof buf));
    // All 64 places are checked, the last included, so the function fills the whole buffer and
    // leaves no terminating zero.
    for (char c : buf) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    }
}

}  // namespace
