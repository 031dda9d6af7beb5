// PBX identification, MWI counts and the identity text of a line.
#include <gtest/gtest.h>

#include "engine/PbxIdentity.h"
#include "engine/PjsipLine.h"
#include "engine/PjsuaCallbacks.h"
#include "engine/tests/EngineFakes.h"

using MTObjects::THolder;

namespace {

// Puts the limit between 13 and 14, so that the cases below can stand on either side of it.
class VersionGlobals : public enginetest::FakeGlobals {
public:
    bool isPbxSupported(int32_t major) const override { return major > 13; }
};

TEST(PbxIdentityTest, NonceFormat) {
    const std::string good = pbx::MakePbxNonce("0001", "5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f");
    ASSERT_EQ(good.size(), pbx::kNonceLength);
    EXPECT_TRUE(pbx::IsPbxNonce(good));
    std::string colonOff = good;
    // Swapping the colon with its neighbour keeps the length and the set of characters, so the
    // position alone is wrong.
    std::swap(colonOff[pbx::kNonceColonPos], colonOff[pbx::kNonceColonPos + 1]);
    std::string otherPrefix = good;
    otherPrefix[0] = 'X';
    for (const std::string& bad : {good + "0", good.substr(1), colonOff, otherPrefix, std::string("abc")}) {
        EXPECT_FALSE(pbx::IsPbxNonce(bad)) << bad;
    }
}

TEST(PbxIdentityTest, IdentificationOfASuccessfulRegister) {
    THolder<VersionGlobals> globals(new VersionGlobals);
    // 12 + 120 = 132 bytes, beyond the 99 that are kept.
    const std::string longUa = "QorPBX 15.1 " + std::string(120, 'x');
    struct Case {
        const char* name;
        bool mark;
        const char* ua;  // null: no header
        bool ok;
    };
    // The mark comes first: without it even a supported version is refused. The name must be
    // followed by a space, and the major number is compared as a number, so 9 is below 14 although
    // its digit sorts higher.
    const Case cases[] = {
        {"never challenged", false, "QorPBX 14.0", false},
        {"supported version", true, "QorPBX 14.0.3", true},
        {"version 13 refused", true, "QorPBX 13.9", false},
        {"single digit", true, "QorPBX 9 ", false},
        {"no header", true, nullptr, false},
        {"empty header", true, "", false},
        {"other product", true, "Acme PBX 20.1", false},
        {"prefix without space", true, "QorPBX14.0", false},
        {"long value", true, longUa.c_str(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string header = c.ua ? c.ua : "";
        // A starting value that shows whether a refusal leaves the output alone. The header is
        // passed as null when absent, which is a different input from an empty one.
        std::string kept = "unchanged";
        EXPECT_EQ(pbx::IdentifyPbx(c.mark, c.ua ? &header : nullptr, globals.get(), &kept), c.ok);
        if (c.ok) {
            EXPECT_EQ(kept, header.substr(0, 99)) << "judged and kept on 99 bytes";
        } else {
            EXPECT_EQ(kept, "unchanged");
        }
    }
    std::string ua = "QorPBX 14.0";
    // The output pointer may be null here, as nothing is kept on a refusal.
    EXPECT_FALSE(pbx::IdentifyPbx(true, &ua, nullptr, nullptr)) << "no settings: nothing is supported";
}

TEST(MwiTest, VoiceMessageLineByName) {
    struct Case {
        const char* body;
        int unread, old;
    };
    const Case cases[] = {
        {"Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", 2, 8},
        {"Voice-Message: 3/5", 3, 5},
        {"Messages-Waiting: yes\r\nMessage-Account: sip:vm@pbx.example/box\r\nVoice-Message: 4/1\r\n", 4, 1},
        {"messages-waiting: no\r\nvoice-message : 0/12 (0/2)\r\n", 0, 12},
        {"Messages-Waiting: yes\r\n", 0, 0},
        {"Voice-Message: x/2\r\n", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the parser itself writes the zeros when the line is missing or
        // unreadable.
        int unread = -1, old = -1;
        ParseMwiCounts(c.body, &unread, &old);
        EXPECT_EQ(unread, c.unread) << c.body;
        EXPECT_EQ(old, c.old) << c.body;
    }
}

// An empty name gives the bare URI without brackets. Quotes and backslashes are escaped, and CR
// and LF are removed, so a name cannot begin a header line of its own.
TEST(LineIdentityTest, DisplayNameQuotedAndCut) {
    EXPECT_EQ(PjsipLine::MakeIdentity("", "sip", "201", "pbx.example"), "sip:201@pbx.example");
    EXPECT_EQ(PjsipLine::MakeIdentity("Ann", "sips", "201", "pbx.example"), "\"Ann\"<sips:201@pbx.example>");
    EXPECT_EQ(PjsipLine::MakeIdentity("A \"B\" \\ C", "sip", "201", "d"),
              "\"A \\\"B\\\" \\\\ C\"<sip:201@d>");
    EXPECT_EQ(PjsipLine::MakeIdentity("A\r\nX: y", "sip", "201", "d"), "\"AX: y\"<sip:201@d>");

    // 128 bytes are kept whole, while a longer name is cut to 127, or to less if that would split
    // a UTF-8 character. In the second name byte 127 falls inside the three-byte character, so 126
    // remain.
    const std::string exact(128, 'n');
    EXPECT_EQ(PjsipLine::MakeIdentity(exact, "sip", "u", "d"), "\"" + exact + "\"<sip:u@d>");
    // 126 ASCII bytes then a 3-byte character over bytes 126-128: cut before it.
    const std::string utf = std::string(126, 'n') + "\xE2\x82\xAC" + "tail";
    EXPECT_EQ(PjsipLine::MakeIdentity(utf, "sip", "u", "d"), "\"" + std::string(126, 'n') + "\"<sip:u@d>");
    const std::string ascii(200, 'a');
    EXPECT_EQ(PjsipLine::MakeIdentity(ascii, "sip", "u", "d"), "\"" + std::string(127, 'a') + "\"<sip:u@d>");
}

}  // namespace
