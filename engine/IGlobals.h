// The application's settings as the engine reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/MTObjects.h"

// A video encoder resolution; only stored and returned by the application.
struct ImageSize {
    int32_t width = 0;
    int32_t height = 0;
};

// A reference-counted image; only stored and returned by the application.
class RgbImageRefType : public MTObjects::MTReferencedTypeBase {
public:
    bool MTRefIsValid() override { return true; }
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

class IGlobals : public MTObjects::MTReferencedTypeBase {
public:
    bool MTRefIsValid() override { return true; }
    virtual std::string getDefStun() = 0;
    virtual int32_t getSIPPort() = 0;
    virtual int32_t getFirstRTPPort() = 0;
    virtual int32_t getLastRTPPort() = 0;
    virtual std::string getCAPath() = 0;
    virtual bool allowSecure() = 0;
    virtual std::string getKeyPass() = 0;
    virtual std::string getSIPTransport() { return std::string(); }
    virtual int32_t getSenderPriority() { return 0; }
    virtual int32_t getSenderAffinity() { return 0; }
    virtual int32_t getSenderIdealProcessor() { return -1; }
    virtual int32_t getReceiverPriority() { return 0; }
    virtual int32_t getReceiverAffinity() { return 0; }
    virtual int32_t getReceiverIdealProcessor() { return -1; }
    virtual std::string getUserAgent() const = 0;
    virtual bool echoCancellationEnabled() const = 0;
    virtual int32_t echoCancellationTailLenMs() const = 0;
    virtual bool vadEnabled() const = 0;
    virtual float getMicGain() const = 0;
    virtual bool isPbxSupported(int32_t majorVersion) const = 0;
    virtual std::string getCaptureDevGuid() const = 0;
    virtual std::string getVideoCaptureDevGuid() const = 0;
    virtual std::string getPlaybackDevGuid() const = 0;
    virtual std::string getCertAuthorityListFileName() const = 0;
    virtual const std::vector<std::string>& getNameServers() const = 0;
    virtual void setNameServers(const std::vector<std::string>& servers) = 0;
    virtual const ImageSize& getEncoderResolution() const = 0;
    virtual void setEncoderResolution(const ImageSize& size) = 0;
    virtual int32_t getEncoderFramesPerSec() const = 0;
    virtual void setEncoderFramesPerSec(int32_t fps) = 0;
    virtual int32_t getEncoderBandwidth() const = 0;
    virtual void setEncoderBandwidth(int32_t bandwidth) = 0;
    virtual MTObjects::THolder<RgbImageRefType> getLogoImage() const = 0;
    virtual void setLogoImage(MTObjects::THolder<RgbImageRefType> image) = 0;

    // The AES-256 key of the stored-password container as 64 hexadecimal digits: the tunnel
    // password's key when tunnel is true, the SIP password's otherwise. The keys are shared with
    // the PBX's provisioning and are configured, never built in; empty means not configured.
    virtual std::string getPasswordKey(bool /*tunnel*/) const { return std::string(); }
};
