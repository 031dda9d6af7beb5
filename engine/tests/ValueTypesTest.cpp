/*
 * Pins down the plain values the engine is configured and labelled with: the defaults of a line
 * and of a line set, copying and comparing a line's settings, and the helpers that name DTMF
 * events and draw ids. The tests build their values directly, with no engine or worker running.
 * They share no state apart from the id counter, whose exact values depend on nothing else in the
 * process having drawn from it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineIds.h"
#include "engine/LineCfg.h"
#include "engine/LineSetCfg.h"
#include "engine/SipUtils.h"

namespace {

TEST(LineCfgTest, DefaultsAreTheEngineDefaults) {
    const LineCfg cfg;
    EXPECT_EQ(cfg.displayName, "");
    EXPECT_EQ(cfg.userAgent, "Test Phone");
    EXPECT_TRUE(cfg.inOffice);
    EXPECT_EQ(cfg.registrationTime, 3600);
    EXPECT_EQ(cfg.keepAliveInterval, 60);
    EXPECT_EQ(cfg.rtpMode, 10);
    EXPECT_EQ(cfg.dtmfType, 4);
    EXPECT_EQ(cfg.dtmfPayloadType, 101);
    EXPECT_EQ(cfg.sipTransport, 0);
    EXPECT_TRUE(cfg.natEnabled);
    EXPECT_TRUE(cfg.rinstanceEnabled);
    EXPECT_FALSE(cfg.makeCallHeader);
    EXPECT_FALSE(IsConfigurationUsingTunnel(cfg));
    // The unread fields keep their defaults too, so a copy round-trips them.
    EXPECT_EQ(cfg.reserved3, 1800);
    EXPECT_EQ(cfg.reserved4, 20);
    EXPECT_EQ(cfg.reserved6, 50);
    EXPECT_TRUE(cfg.reservedFlag3);
    EXPECT_TRUE(cfg.reservedFlag5);
}

TEST(LineCfgTest, CopyTakesEveryFieldAndIsIndependent) {
    LineCfg cfg;
    cfg.displayName = "Alice";
    cfg.user = "201";
    cfg.audioCodecs = {"G729/8000/1", "PCMU/8000/1"};
    cfg.srtpProfiles = {{"AES_CM_128_HMAC_SHA1_80", "k"}};
    cfg.tunnelServer = "tunnel.example.com";
    cfg.tunnelPort = 5090;
    cfg.reserved2 = 7;
    cfg.reservedFlag1 = true;

    LineCfg copy(cfg);
    EXPECT_EQ(copy, cfg);
    LineCfg assigned;
    assigned = cfg;
    EXPECT_EQ(assigned, cfg);

    // Changing the copy must leave the original's two codecs alone, so the lists may not be
    // shared.
    copy.audioCodecs.push_back("GSM/8000/1");
    EXPECT_EQ(cfg.audioCodecs.size(), 2u);
}

TEST(LineCfgTest, SrtpUseFollowsTheRtpModeBits) {
    struct Case {
        int32_t mode;
        LineCfg::SrtpUse use;
    };
    // The secure bits are 1 and 4. Mode 5 sets just these and makes SRTP mandatory; 15 adds 2 and
    // 8 and makes it optional; 10 is 2 + 8 with neither secure bit, so it is off.
    const Case cases[] = {
        {10, LineCfg::SrtpUse::Off}, {15, LineCfg::SrtpUse::Optional}, {5, LineCfg::SrtpUse::Mandatory},
        {0, LineCfg::SrtpUse::Off},  {4, LineCfg::SrtpUse::Off},  // only one of the two secure bits
    };
    for (const Case& c : cases) {
        LineCfg cfg;
        cfg.rtpMode = c.mode;
        EXPECT_EQ(cfg.srtpUse(), c.use) << "rtpMode " << c.mode;
    }
}

TEST(LineSetCfgTest, Defaults) {
    const VCE::LineSetCfg cfg;
    EXPECT_TRUE(cfg.lines.empty());
    EXPECT_EQ(cfg.maxAttempts, 3);
    EXPECT_EQ(cfg.retryDelayMs, 10000);
    EXPECT_TRUE(cfg.pairFlag);
}

TEST(DTMFCharTest, MapsEventIndexes) {
    const std::string expected = "0123456789*#ABCD";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(DTMFChar(i), std::string(1, expected[i])) << i;
    }
    // Indexes on both sides of 0 to 15 give "X" instead of reading outside the table.
    for (int i : {16, -1, 100, -100}) {
        EXPECT_EQ(DTMFChar(i), "X") << i;
    }
}

// IDGen's counter is process-wide; this is the only test in the binary that draws from it.
TEST(IDGenTest, CountsFromOneInUpperCaseHexAndStaysUniqueAcrossThreads) {
    EXPECT_EQ(IDGen(), "00000001");
    EXPECT_EQ(IDGen(), "00000002");

    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    // Each thread fills its own vector, so the id counter is the only thing they share and no lock
    // is needed here.
    for (auto& out : drawn) {
        threads.emplace_back([&out] {
            for (int i = 0; i < 1000; ++i)
                out.push_back(IDGen());
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto& out : drawn)
        all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 4000u);
    // Decimal 4003 is hexadecimal FA3. The exact value shows that no number was skipped, which
    // uniqueness alone would not.
    EXPECT_EQ(IDGen(), "00000FA3");  // 2 + 4000 + 1
}

}  // namespace
