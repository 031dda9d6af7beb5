// The engine's settings provider (IGlobals): ports, user agent, audio processing, devices, certificate file
// and name servers. One object lives for the whole process; the main thread writes it before the stack starts
// (devices right before the engine applies them) and the engine reads it from its own threads.
#pragma once

#include <string>
#include <vector>

#include "engine/IGlobals.h"

class VCEGlobalSettings : public IGlobals {
public:
    VCEGlobalSettings() { resetConfiguration(); }

    // Puts back the network and audio-processing values; devices, certificate file, logo, encoder
    // settings and name servers stay.
    void resetConfiguration();

    void setDefStun(const std::string& s) { m_stun = s; }
    void setSIPPort(int port) { m_sipPort = port; }
    void setFirstRtpPort(int port) { m_firstRtp = port; }
    void setLastRtpPort(int port) { m_lastRtp = port; }
    void setUserAgent(const std::string& ua) { m_userAgent = ua; }
    void setEchoCancellation(bool on, int tailMs) {
        m_echo = on;
        m_echoTail = tailMs;
    }
    void setVad(bool on) { m_vad = on; }
    void setMicGain(float gain) { m_micGain = gain; }
    void setAudioDevices(const std::string& capture, const std::string& playback) {
        m_captureDev = capture;
        m_playbackDev = playback;
    }
    void setVideoDevices(const std::string& capture) { m_videoCaptureDev = capture; }
    void setCertAuthorityListFileName(const std::string& path) { m_caFile = path; }

    std::string getDefStun() override { return m_stun; }
    int32_t getSIPPort() override { return m_sipPort; }
    int32_t getFirstRTPPort() override { return m_firstRtp; }
    int32_t getLastRTPPort() override { return m_lastRtp; }
    std::string getCAPath() override { return {}; }
    bool allowSecure() override { return false; }
    std::string getKeyPass() override { return {}; }
    std::string getUserAgent() const override { return m_userAgent; }
    bool echoCancellationEnabled() const override { return m_echo; }
    int32_t echoCancellationTailLenMs() const override { return m_echoTail; }
    bool vadEnabled() const override { return m_vad; }
    float getMicGain() const override { return m_micGain; }
    bool isPbxSupported(int32_t majorVersion) const override { return majorVersion > 13; }
    std::string getCaptureDevGuid() const override { return m_captureDev; }
    std::string getVideoCaptureDevGuid() const override { return m_videoCaptureDev; }
    std::string getPlaybackDevGuid() const override { return m_playbackDev; }
    std::string getCertAuthorityListFileName() const override { return m_caFile; }
    const std::vector<std::string>& getNameServers() const override { return m_nameServers; }
    void setNameServers(const std::vector<std::string>& servers) override { m_nameServers = servers; }
    const ImageSize& getEncoderResolution() const override { return m_resolution; }
    void setEncoderResolution(const ImageSize& size) override { m_resolution = size; }
    int32_t getEncoderFramesPerSec() const override { return m_fps; }
    void setEncoderFramesPerSec(int32_t fps) override { m_fps = fps; }
    int32_t getEncoderBandwidth() const override { return m_bandwidth; }
    void setEncoderBandwidth(int32_t bandwidth) override { m_bandwidth = bandwidth; }
    MTObjects::THolder<RgbImageRefType> getLogoImage() const override { return m_logo; }
    void setLogoImage(MTObjects::THolder<RgbImageRefType> image) override { m_logo = image; }

private:
    std::string m_stun;
    int m_sipPort = 0;
    int m_firstRtp = 40000;
    int m_lastRtp = 65400;
    MTObjects::THolder<RgbImageRefType> m_logo;
    std::string m_userAgent;
    bool m_echo = true;
    int m_echoTail = 0;
    bool m_vad = false;
    float m_micGain = 1.0f;
    std::string m_captureDev;
    std::string m_playbackDev;
    std::string m_videoCaptureDev;
    std::string m_caFile;
    ImageSize m_resolution;
    int m_fps = 0;
    int m_bandwidth = 0;
    std::vector<std::string> m_nameServers;
};

// Parses "<width>x<height>" (lower-case x, both above 0) into the settings; false stores nothing.
bool setEncoderResolutionText(IGlobals& settings, const char* text);
