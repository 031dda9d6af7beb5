/*
 * Turns a password into Base64 text for storage and back again. Encryption lays out random filler,
 * the password and zero fill in whole cipher blocks, runs them through OaesWrapper with the
 * extension's GUID bytes as the vector, and encodes the result. Decryption goes the same way
 * backwards, then checks that the recovered bytes still have that layout, because the cipher
 * itself doesn't tell a wrong key from the right one. The overloads taking a tunnel flag fetch the
 * key from the settings and pass on to those with an explicit key. Both directions must agree on
 * filler length, alphabet and fill, so a change to one side needs the other.
 */
#include "engine/PasswordEncryption.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/IBizCallFactory.h"
#include "engine/IGlobals.h"
#include "engine/OaesWrapper.h"

namespace VCE {

namespace {

// The filler sits in front of the password, inside the first block. In CBC a change there alters
// every following block, so the same password under the same key and GUID gives a different text
// on each encryption.
constexpr size_t kFillerSize = 10;
constexpr size_t kBlock = OaesWrapper::kBlockSize;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(what);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Must accept exactly the digits CreateRandomString writes. Upper-case letters are refused because
// the writer doesn't produce them.
bool isFillerChar(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A password is text: well-formed UTF-8 without control characters. Noise from a wrong key or a
// damaged block almost never is.
bool isPasswordText(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + extra and has to lie inside the text. With n = 2
        // and bytes E2 82, extra is 2 and 0 + 2 >= 2, so the cut sequence is refused before
        // anything past the end is read.
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Smallest code point allowed for each count of continuation bytes; index 0 isn't reached,
        // since extra is at least 1. Bytes C0 AF decode to 0x2F with extra = 1, which is below
        // 0x80, so this overlong form is refused.
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // Besides overlong forms this refuses surrogates, values beyond Unicode and the control
        // characters 0x80 to 0x9F, which the single-byte test above can't see.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
            (cp >= 0x80 && cp < 0xA0)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Strict standard Base64 (surrounding white space allowed); false for anything else.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& out) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    const size_t len = end - begin;
    if (len == 0 || len % 4 != 0) {
        return false;
    }
    size_t padding = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == '=') {
            ++padding;
        } else if (!isBase64Char(c) || padding > 0) {
            return false;  // a character outside the alphabet, or data after the padding
        }
    }
    if (padding > 2) {
        return false;
    }
    // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero
    // bytes, so the buffer takes the full size and the padding comes off afterwards. "TWE="
    // returns 3, less one padding character leaves the two bytes "Ma".
    out.assign(len / 4 * 3, 0);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data() + begin),
                                  static_cast<int>(len));
    if (n < 0 || static_cast<size_t>(n) < padding) {
        return false;
    }
    out.resize(static_cast<size_t>(n) - padding);
    return !out.empty();
}

// Reads width hexadecimal digits without a bounds check, so the caller must have checked the
// length first. The widest group, 12 digits, needs 48 bits and fits the result. On failure value
// holds only the digits read so far.
bool parseGroup(const std::string& guid, size_t pos, size_t width, unsigned long long& value) {
    value = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        const int v = hexValue(guid[i]);
        if (v < 0) {
            return false;
        }
        value = (value << 4) | static_cast<unsigned long long>(v);
    }
    return true;
}

}  // namespace

bool GuidToBytes(const std::string& guid, uint8_t out[16]) {
    if (guid.size() != 36) {
        EngineLogf("Invalid GUID length: '%s'", guid.c_str());
        return false;
    }
    static const size_t kPos[5] = {0, 9, 14, 19, 24};
    static const size_t kWidth[5] = {8, 4, 4, 4, 12};
    unsigned long long n[5];
    for (int i = 0; i < 5; ++i) {
        const size_t sep = kPos[i] + kWidth[i];
        // For the last group sep is 36, one past the final digit, hence the dash test only for the
        // first four groups.
        if (!parseGroup(guid, kPos[i], kWidth[i], n[i]) || (i < 4 && guid[sep] != '-')) {
            EngineLogf("Invalid GUID: '%s'", guid.c_str());
            return false;
        }
    }
    EngineLogf("Read numbers from guid '%s': %llu %llu %llu %llu %llu", guid.c_str(), n[0], n[1], n[2], n[3],
               n[4]);
    // The bytes of 00112233-4455-6677-8899-aabbccddeeff come out as 33 22 11 00, 55 44, 77 66, 88
    // 99, aa bb cc dd ee ff. Containers already stored depend on this order, since it forms the
    // vector.
    size_t k = 0;
    for (int b = 0; b < 4; ++b)
        out[k++] = static_cast<uint8_t>(n[0] >> (8 * b));
    for (int b = 0; b < 2; ++b)
        out[k++] = static_cast<uint8_t>(n[1] >> (8 * b));
    for (int b = 0; b < 2; ++b)
        out[k++] = static_cast<uint8_t>(n[2] >> (8 * b));
    for (int b = 1; b >= 0; --b)
        out[k++] = static_cast<uint8_t>(n[3] >> (8 * b));
    for (int b = 5; b >= 0; --b)
        out[k++] = static_cast<uint8_t>(n[4] >> (8 * b));
    return true;
}

bool CreateRandomString(char* out, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::vector<uint8_t> random(count);
    if (count > 0 && RAND_bytes(random.data(), static_cast<int>(count)) != 1) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // Sixteen divides 256 evenly, so the low four bits of a random byte pick each digit with
        // equal chance.
        out[i] = kDigits[random[i] & 0x0F];
    }
    return true;
}

PasswordKey PasswordKeyFromSettings(bool tunnel) {
    MTObjects::THolder<IGlobals> globals = CF()->getGlobals();
    std::string hex;
    // An unusable provider leaves hex empty; the length test then fails and the call ends in the
    // same exception as a malformed key.
    if (globals.isUsable()) {
        hex = globals->getPasswordKey(tunnel);
    }
    PasswordKey key{};
    bool ok = hex.size() == key.size() * 2;
    for (size_t i = 0; ok && i < key.size(); ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        key[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    if (!ok) {
        EngineLogf("No valid %s password key is configured", tunnel ? "tunnel" : "SIP");
        fail("password key not set");
    }
    return key;
}

std::string EncryptPassword(const std::string& password, const std::string& extGuid, bool tunnel) {
    return EncryptPassword(password, extGuid, PasswordKeyFromSettings(tunnel));
}

std::string DecryptPassword(const std::string& stored, const std::string& extGuid, bool tunnel) {
    return DecryptPassword(stored, extGuid, PasswordKeyFromSettings(tunnel));
}

std::string EncryptPassword(const std::string& password, const std::string& extGuid, const PasswordKey& key) {
    uint8_t iv[16];
    if (!GuidToBytes(extGuid, iv)) {
        fail("invalid extGuid");
    }
    // The reader accepts only text (and the container ends a password at its first zero byte), so
    // anything else would not come back.
    if (!isPasswordText(reinterpret_cast<const uint8_t*>(password.data()), password.size())) {
        EngineLogf("Couldn't encrypt password: it is not text");
        fail("Couldn't encrypt password");
    }
    // Rounds up to whole blocks. With AES's 16-byte block a 6-byte password gives 16 bytes and no
    // fill, a 7-byte one gives 32 with 15 bytes of fill. An empty password still takes one block.
    const size_t plainLen = (kFillerSize + password.size() + kBlock - 1) / kBlock * kBlock;
    std::vector<uint8_t> plain(plainLen, 0);
    if (!CreateRandomString(reinterpret_cast<char*>(plain.data()), kFillerSize)) {
        EngineLogf("Couldn't encrypt password, code: %d", -1);
        fail("Couldn't encrypt password");
    }
    std::copy(password.begin(), password.end(), plain.begin() + kFillerSize);

    std::vector<uint8_t> cipher(plainLen + kBlock, 0);
    size_t cipherLen = 0;
    OaesWrapper aes;
    const int rc = aes.encrypt(key.data(), iv, plain.data(), plain.size(), cipher.data(), cipherLen);
    std::fill(plain.begin(), plain.end(), 0);
    if (rc != 0) {
        EngineLogf("Couldn't encrypt password, code: %d", rc);
        fail("Couldn't encrypt password");
    }
    if (cipherLen >= cipher.size()) {
        fail("Encrypted data length too large");
    }

    // Four characters for every three bytes begun, plus one for the terminator EVP_EncodeBlock
    // writes but doesn't count. For 16 bytes that is 24 + 1, cut back to 24 below.
    std::string text(4 * ((cipherLen + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), cipher.data(),
                                  static_cast<int>(cipherLen));
    if (n <= 0) {
        EngineLogf("Couldn't base64-encode password, code: %d", n);
        fail("Couldn't base64-encode password");
    }
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string DecryptPassword(const std::string& stored, const std::string& extGuid, const PasswordKey& key) {
    // Has to come from the same GUID as at encryption: CBC mixes the vector into the first block,
    // which holds the filler and the first six password bytes.
    uint8_t iv[16];
    if (!GuidToBytes(extGuid, iv)) {
        fail("invalid extGuid");
    }
    std::vector<uint8_t> cipher;
    if (!decodeBase64(stored, cipher)) {
        EngineLogf("Couldn't base64-decode password, code: %d", -1);
        fail("Couldn't base64-decode password");
    }
    std::vector<uint8_t> plain(cipher.size() + kBlock, 0);
    size_t plainLen = 0;
    OaesWrapper aes;
    const int rc = aes.decrypt(key.data(), iv, cipher.data(), cipher.size(), plain.data(), plainLen);
    if (rc != 0) {
        EngineLogf("Couldn't decrypt password, code: %d", rc);
        fail("Couldn't decrypt password");
    }
    // This must come before the layout checks: with fewer bytes than the filler, the unsigned
    // plainLen - end further down would wrap around.
    if (plainLen < kFillerSize) {
        EngineLogf("Decrypted data length too small: %d", static_cast<int>(plainLen));
        fail("Decrypted data length too small");
    }
    if (plainLen >= plain.size()) {
        fail("Decrypted data length too large");
    }

    // A wrong key or a damaged container decrypts to noise: the filler must be hexadecimal
    // digits and everything after the password zero fill shorter than one block.
    bool valid = true;
    for (size_t i = 0; i < kFillerSize; ++i) {
        valid = valid && isFillerChar(plain[i]);
    }
    size_t end = kFillerSize;
    while (end < plainLen && plain[end] != 0)
        ++end;
    for (size_t i = end; i < plainLen; ++i) {
        valid = valid && plain[i] == 0;
    }
    // Encryption never adds a whole block of fill, so a longer run of zeros means the data isn't
    // one of its containers.
    valid = valid && plainLen - end < kBlock && isPasswordText(plain.data() + kFillerSize, end - kFillerSize);
    if (!valid) {
        std::fill(plain.begin(), plain.end(), 0);
        EngineLogf("Couldn't decrypt password, code: %d", -2);
        fail("Couldn't decrypt password");
    }
    std::string password(reinterpret_cast<const char*>(plain.data()) + kFillerSize, end - kFillerSize);
    std::fill(plain.begin(), plain.end(), 0);
    return password;
}

}  // namespace VCE
