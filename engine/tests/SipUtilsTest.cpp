/*
 * Checks the helpers that read SIP addresses and choose the transport parameter, mostly with
 * tables of input and expected result. The number and name parsers answer unusable text with
 * "Unknown" or an empty name, while ParseReferTo refuses it by returning false, and its target is
 * read only on success. No stack or worker takes part.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/SipUtils.h"
#include "engine/tests/EngineFakes.h"

namespace {

TEST(SipUtilsTest, ParseNumberFromRemoteContact) {
    struct Case {
        const char* party;
        const char* number;
    };
    // The number is the text between the scheme and the at sign, so "sip:+4930123@host" keeps its
    // plus. "<sip:@host>" has an at sign with nothing before it and gives an empty number, not
    // "Unknown".
    const Case cases[] = {
        {"\"Alice\" <sip:201@pbx.example.com>", "201"},
        {"\"Bob\" <sips:302@pbx.example.com>", "302"},
        {"<sip:201@10.0.0.1:5060;transport=tcp>", "201"},
        {"sip:+4930123@host", "+4930123"},
        {"201", "Unknown"},
        {"", "Unknown"},
        {"sip", "Unknown"},
        {"<sip:pbx.example.com>", "Unknown"},          // no user part
        {"x sip:", "Unknown"},                         // the scheme ends the text
        {"<sip:pbx.example.com>;tag=a@b", "Unknown"},  // an at sign after the URI is not a user part
        {"\"Carol\" <sip:@host>", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseNumberFromRemoteContact(c.party), c.number) << c.party;
    }
}

TEST(SipUtilsTest, ParseNameFromRemoteInfo) {
    struct Case {
        const char* party;
        const char* name;
    };
    // A name counts only when it is quoted and a bracket follows. Backslash escapes are removed,
    // and UTF-8 bytes pass through unchanged.
    const Case cases[] = {
        {"\"Alice Smith\" <sip:201@pbx>", "Alice Smith"},
        {"<sip:201@pbx>", ""},
        {"Alice <sip:201@pbx>", ""},          // not quoted
        {"\"Alice\"", ""},                    // no bracket
        {"\"\" <sip:201@pbx>", ""},           // bracket too early to hold a name
        {"\"Alice\"<sip:201@pbx>", "Alice"},  // no space before the bracket
        {"\"Say \\\"hi\\\"\" <sip:1@h>", "Say \"hi\""},
        {"\"M\xC3\xBCller\" <sip:7@h>", "M\xC3\xBCller"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseNameFromRemoteInfo(c.party), c.name) << c.party;
    }
}

// The log quotes the whole input, not the parsed result.
TEST(SipUtilsTest, ParsersLogWhatTheyParse) {
    enginetest::FactoryScope scope;
    ParseNumberFromRemoteContact("<sip:201@pbx>");
    ParseNameFromRemoteInfo("\"A\" <sip:201@pbx>");
    EXPECT_TRUE(scope.logger->contains("PjsipUtils parsing number from '<sip:201@pbx>'"));
    EXPECT_TRUE(scope.logger->contains("PjsipUtils parsing name from '\"A\" <sip:201@pbx>'"));
}

TEST(SipUtilsTest, TunnelUseAndTransportParameter) {
    struct Case {
        const char* server;
        uint16_t port;
        int32_t transport;
        bool tunnel;
        const char* param;
    };
    // A tunnel needs both a server and a port. It then forces TCP, even over transport 2, which
    // alone gives TLS; an unknown transport such as 7 adds no parameter.
    const Case cases[] = {
        {"", 0, 0, false, ""},
        {"", 0, 1, false, ";transport=tcp"},
        {"", 0, 2, false, ";transport=tls"},
        {"", 0, 7, false, ""},
        {"tunnel.example.com", 0, 2, false, ";transport=tls"},  // a server without a port is no tunnel
        {"", 5090, 0, false, ""},
        {"tunnel.example.com", 5090, 0, true, ";transport=tcp"},
        {"tunnel.example.com", 5090, 2, true, ";transport=tcp"},
    };
    for (const Case& c : cases) {
        LineCfg cfg;
        cfg.tunnelServer = c.server;
        cfg.tunnelPort = c.port;
        cfg.sipTransport = c.transport;
        EXPECT_EQ(IsConfigurationUsingTunnel(cfg), c.tunnel) << c.server << ":" << c.port;
        EXPECT_EQ(GetProtocolUriParam(cfg), c.param)
            << c.server << ":" << c.port << " transport " << c.transport;
    }
}

}  // namespace

// What a peer's Refer-To may name: SIP, SIPS and tel URIs (a tel number becomes a dial string); of the URI's
// headers only Replaces is taken, unescaped, so nothing else can reach our INVITE.
TEST(SipUtilsTest, ParseReferTo) {
    // Parameters inside the brackets belong to the URI and stay; without brackets they belong to
    // the header and are dropped. An escaped line break in Subject does no harm because Subject is
    // ignored, but in Replaces it refuses the whole text. So does an empty or badly escaped
    // Replaces, rather than passing as a plain transfer.
    const struct Case {
        const char* referTo;
        bool ok;
        const char* destination;
        const char* replaces;
    } cases[] = {
        {"<sip:400@pbx.example>", true, "sip:400@pbx.example", ""},
        {"\"Bob\" <sips:bob@pbx.example;transport=tls>;x=1", true, "sips:bob@pbx.example;transport=tls", ""},
        {"sip:400@pbx.example;param=in-header", true, "sip:400@pbx.example", ""},
        {"<SIP:400@pbx.example>", true, "sip:400@pbx.example", ""},
        {"<tel:+1-555-0100;phone-context=x>", true, "+15550100", ""},
        {"<sip:400@pbx.example?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>", true, "sip:400@pbx.example",
         "abc@h;to-tag=1;from-tag=2"},
        {"<sip:400@pbx.example?Subject=x&replaces=a%3Bto-tag%3D1&X-Evil=1>", true, "sip:400@pbx.example",
         "a;to-tag=1"},
        {"<sip:400@pbx.example?Subject=x%0D%0AX-Evil:%201>", true, "sip:400@pbx.example", ""},
        {"<sip:400@pbx.example?Replaces=a%0D%0AX-Evil:%201>", false, "", ""},
        {"<sip:400@pbx.example?Replaces=a%2>", false, "", ""},
        {"<sip:400@pbx.example?Replaces=>", false, "", ""},
        {"<sip:400@pbx\r\n.example>", false, "", ""},
        {"<http://pbx.example/>", false, "", ""},
        {"<mailto:bob@pbx.example>", false, "", ""},
        {"<tel:;x=1>", false, "", ""},
        {"<sip:>", false, "", ""},
        {"<sip:bob@>", false, "", ""},
        {"<sip:400@pbx.example", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.referTo);
        ReferTarget t;
        // Stops at a wrong verdict, since the target's fields mean nothing then.
        ASSERT_EQ(ParseReferTo(c.referTo, &t), c.ok);
        if (c.ok) {
            EXPECT_EQ(t.destination, c.destination);
            EXPECT_EQ(t.replaces, c.replaces);
        }
    }
}
