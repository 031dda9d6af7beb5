// Configuration of one SIP line, copied whole across the engine's interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// SIP transport codes.
enum : int32_t { kSipTransportUdp = 0, kSipTransportTcp = 1, kSipTransportTls = 2 };

// RTP mode codes, read as bits: 10 plain RTP, 15 SRTP allowed, 5 SRTP only.
enum : int32_t { kRtpModeNormal = 10, kRtpModeAllowSecure = 15, kRtpModeOnlySecure = 5 };

// DTMF type codes.
enum : int32_t { kDtmfTypeInband = 1, kDtmfTypeSipInfo = 2, kDtmfTypeRfc2833 = 4 };

// One SRTP crypto profile; carried, not read.
struct SRTPPROFILE {
    std::string suite;
    std::string key;
    bool operator==(const SRTPPROFILE&) const = default;
};

class LineCfg {
public:
    // How in-band DTMF recognition is asked for (ICall::setRecognizerMode); the SIP call ignores it.
    enum RecognizeInbandMode : int32_t { RecognizeOff = 0, RecognizeOn = 1, RecognizeAuto = 2 };

    // How the line uses SRTP, derived from rtpMode.
    enum class SrtpUse { Off, Optional, Mandatory };

    LineCfg() = default;
    LineCfg(const LineCfg&) = default;
    LineCfg& operator=(const LineCfg&) = default;
    bool operator==(const LineCfg&) const = default;

    SrtpUse srtpUse() const;

    std::string displayName;
    std::string user;
    std::string authId;
    std::string password;
    std::string sipDomain;
    std::string userAgent = "Test Phone";
    bool inOffice = true;
    std::string proxy;
    std::string stunServer;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;  // written by the application from its account configuration
    int32_t registrationTime = 3600;
    int32_t reserved3 = 1800;
    bool reservedFlag1 = false;  // written by the application
    bool reservedFlag2 = false;
    bool reservedFlag3 = true;
    bool rinstanceEnabled = true;
    std::string rinstancePrefix;
    int32_t dtmfType = kDtmfTypeRfc2833;
    int32_t dtmfPayloadType = 101;
    std::vector<std::string> audioCodecs;
    int32_t rtpMode = kRtpModeNormal;
    std::vector<SRTPPROFILE> srtpProfiles;
    int32_t sipTransport = kSipTransportUdp;
    int32_t reserved4 = 20;
    bool reservedFlag4 = false;
    int32_t reserved5 = 1;
    bool reservedFlag5 = true;
    bool reservedFlag6 = false;
    bool reservedFlag7 = false;
    int32_t reserved6 = 50;
    bool reservedFlag8 = false;
    int32_t keepAliveInterval = 60;
    bool natEnabled = true;
    std::vector<std::string> videoCodecs;
    std::string pushToken;
    std::string instanceId;
    bool tunnelResolverOption = false;
    std::string tunnelServer;
    uint16_t tunnelPort = 0;
    std::string tunnelPassword;
    bool makeCallHeader = false;
    // Host of the account's provisioning link: a re-provisioning NOTIFY may name only https URLs on
    // it. Empty refuses them all.
    std::string provisioningHost;
};
