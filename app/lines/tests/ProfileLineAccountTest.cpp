// The line configurations the active profile hands the engine carry the host of the account's
// provisioning link, without which the engine refuses every re-provisioning NOTIFY.
#include <gtest/gtest.h>

#include "app/accounts/SIPAccountProfile.h"
#include "app/lines/ProfileLineAccount.h"

namespace {

TEST(ProfileLineAccount, EachLineGetsTheProvisioningHostOfItsMode) {
    struct Case {
        const char* inOfficeLink;
        const char* outOfOfficeLink;
        const char* wantInOffice;
        const char* wantOutOfOffice;
    } cases[] = {
        {"https://prov.local/cfg/201?t=x", "https://Prov.Example.com:8443/cfg", "prov.local",
         "prov.example.com"},
        {"", "https://prov.example.com/cfg", "prov.example.com", "prov.example.com"},
        {"https://prov.local/cfg", "  ", "prov.local", "prov.local"},
        {"https://[fd00::1]/cfg", "", "fd00::1", "fd00::1"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SIPAccountProfile profile;
        profile.codecSetDefaults();
        profile.m_user = profile.m_id = QStringLiteral("201");
        profile.m_pbxlocalip = QStringLiteral("10.0.0.5");
        profile.m_pbxpublicip = QStringLiteral("pbx.example.com");
        profile.m_prvurl = QString::fromLatin1(c.inOfficeLink);
        profile.m_prvurlextern = QString::fromLatin1(c.outOfOfficeLink);
        // Both values of the flag must give the same hosts, so each line is matched by its own
        // inOffice, not by its index.
        for (bool inOfficeFirst : {true, false}) {
            const VCE::LineSetCfg cfg =
                ProfileLineAccount::lineSetCfg(profile, inOfficeFirst, false, {}, QStringLiteral("UA"));
            // Stops here on a wrong count, because the loop below would pass without checking
            // anything on an empty list.
            ASSERT_EQ(cfg.lines.size(), 2u) << c.inOfficeLink;
            for (const LineCfg& line : cfg.lines)
                EXPECT_EQ(line.provisioningHost, line.inOffice ? c.wantInOffice : c.wantOutOfOffice)
                    << c.inOfficeLink << " | " << c.outOfOfficeLink << " in office " << line.inOffice;
        }
    }
}

}  // namespace
