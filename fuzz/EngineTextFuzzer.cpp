// The engine's readers of text from peers and provisioning files: the remote party's number and display name
// (from the stack's party text), the identity a line registers with (its display name cut and quoted), the
// PBX's nonce and User-Agent, and the stored-password container (GUID, Base64, AES). The first byte picks
// the reader; the password reader takes a GUID of one length byte's size, then the stored text.
//
// What a reader answers lies within its input: a number is a part of the text, a name no longer than it; an
// identity keeps the name's quotes closed and its UTF-8 whole; a password that encrypts comes back.
#include <stdexcept>
#include <string>

#include "engine/PasswordEncryption.h"
#include "engine/PbxIdentity.h"
#include "engine/PjsipLine.h"
#include "engine/SipUtils.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Script.h"
#include "stack/StackLog.h"

namespace {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t v = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            v = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            v = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            v = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) {
                return false;
            }
            v = v << 6 | (d & 0x3f);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (v < least[n] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

void party(const std::string& text) {
    const std::string number = ParseNumberFromRemoteContact(text);
    if (number != "Unknown" && text.find(number) == std::string::npos) {
        fuzz::fail("number [%s] is not in the text", number.c_str());
    }
    if (ParseNameFromRemoteInfo(text).size() > text.size()) {
        fuzz::fail("name longer than the text");
    }
}

void identity(const std::string& name) {
    const std::string id = PjsipLine::MakeIdentity(name, "sip", "201", "pbx.example");
    if (name.empty()) {
        return;
    }
    const size_t close = id.rfind("\"<sip:201@pbx.example>");
    if (id.front() != '"' || close == std::string::npos || close + 22 != id.size()) {
        fuzz::fail("identity [%s] is not a quoted name and the address", id.c_str());
    }
    // Inside the quotes every quote and backslash is escaped; no line break is left.
    std::string inner;
    for (size_t i = 1; i < close; ++i) {
        if (id[i] == '\r' || id[i] == '\n') {
            fuzz::fail("line break in the identity");
        }
        if (id[i] == '\\') {
            if (++i >= close) {
                fuzz::fail("escape at the end of the name");
            }
        } else if (id[i] == '"') {
            fuzz::fail("unescaped quote in the name");
        }
        inner += id[i];
    }
    if (name.size() >= 129 && inner.size() > 127) {
        fuzz::fail("a name of %zu bytes written as %zu", name.size(), inner.size());
    }
    if (validUtf8(name) && !validUtf8(inner)) {
        fuzz::fail("the cut split a character");
    }
}

void pbxIdentity(const std::string& text) {
    const int32_t major = pbx::UserAgentMajor(text);
    if (major < -1 || major > 99) {
        fuzz::fail("major version %d", major);
    }
    if (pbx::IsPbxNonce(text) && text.size() != pbx::kNonceLength) {
        fuzz::fail("nonce of %zu characters taken", text.size());
    }
}

void password(fuzz::Script& in) {
    VCE::PasswordKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = uint8_t(i * 7 + 1);
    }
    const std::string guid(in.bytes(in.u8()));
    const bool roundTrip = in.u8() & 1;
    const std::string text(in.rest());
    if (!roundTrip) {
        try {
            const std::string plain = VCE::DecryptPassword(text, guid, key);
            if (plain.size() > text.size()) {
                fuzz::fail("a password of %zu bytes from %zu", plain.size(), text.size());
            }
        } catch (const std::runtime_error&) {
        }
        uint8_t bytes[16];
        (void)VCE::GuidToBytes(guid, bytes);
        return;
    }
    std::string stored;
    try {
        stored = VCE::EncryptPassword(text, guid, key);
    } catch (const std::runtime_error&) {
        return;
    }
    std::string back;
    try {
        back = VCE::DecryptPassword(stored, guid, key);
    } catch (const std::runtime_error& e) {
        fuzz::fail("our own container refused: %s", e.what());
    }
    if (back != text) {
        fuzz::fail("password of %zu bytes comes back as %zu", text.size(), back.size());
    }
}

}  // namespace

// The log lines are formatted (their cost counts) but go nowhere.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qp::stack::StackLog::setSink([](int, std::string_view, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script in(data, size);
    switch (in.u8() % 4) {
        case 0:
            party(std::string(in.rest()));
            break;
        case 1:
            identity(std::string(in.rest()));
            break;
        case 2:
            pbxIdentity(std::string(in.rest()));
            break;
        default:
            password(in);
            break;
    }
    return 0;
}
