// Recording fakes of the application-side engine interfaces, for the engine's tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/MTObjects.h"
#include "engine/ICallListener.h"
#include "engine/IEngineLogger.h"
#include "engine/IGlobals.h"
#include "engine/ILine.h"
#include "engine/ILineListener.h"
#include "engine/ILineSetListener.h"
#include "engine/ISMS.h"
#include "engine/tests/IdleLine.h"

namespace enginetest {

// Keeps every line it is given.
class RecordingLogger : public IEngineLogger {
public:
    void message(unsigned level, const VCELogMessage& msg) override;
    std::vector<std::pair<unsigned, std::string>> lines() const;
    bool contains(const std::string& text) const;  // any line holds text
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<unsigned, std::string>> m_lines;
};

// Keeps nothing: for programs that run many calls and never read the lines (the recording logger's lines
// would grow by a few kB per call and pass for the engine's memory).
class DiscardingLogger : public IEngineLogger {
public:
    void message(unsigned, const VCELogMessage&) override {}
};

// Settings with plain fields; the password keys are the tests' own.
class FakeGlobals : public IGlobals {
public:
    std::string getDefStun() override { return stun; }
    int32_t getSIPPort() override { return sipPort; }
    int32_t getFirstRTPPort() override { return 10000; }
    int32_t getLastRTPPort() override { return 20000; }
    std::string getCAPath() override { return {}; }
    bool allowSecure() override { return false; }
    std::string getKeyPass() override { return {}; }
    std::string getUserAgent() const override { return userAgent; }
    bool echoCancellationEnabled() const override { return false; }
    int32_t echoCancellationTailLenMs() const override { return 0; }
    bool vadEnabled() const override { return false; }
    float getMicGain() const override { return 1.0f; }
    bool isPbxSupported(int32_t) const override { return true; }
    std::string getCaptureDevGuid() const override { return {}; }
    std::string getVideoCaptureDevGuid() const override { return {}; }
    std::string getPlaybackDevGuid() const override { return {}; }
    std::string getCertAuthorityListFileName() const override { return {}; }
    const std::vector<std::string>& getNameServers() const override { return nameServers; }
    void setNameServers(const std::vector<std::string>& servers) override { nameServers = servers; }
    const ImageSize& getEncoderResolution() const override { return resolution; }
    void setEncoderResolution(const ImageSize& size) override { resolution = size; }
    int32_t getEncoderFramesPerSec() const override { return 0; }
    void setEncoderFramesPerSec(int32_t) override {}
    int32_t getEncoderBandwidth() const override { return 0; }
    void setEncoderBandwidth(int32_t) override {}
    MTObjects::THolder<RgbImageRefType> getLogoImage() const override { return {}; }
    void setLogoImage(MTObjects::THolder<RgbImageRefType>) override {}
    std::string getPasswordKey(bool tunnel) const override { return tunnel ? tunnelKeyHex : sipKeyHex; }

    std::string stun;
    int32_t sipPort = 5060;
    std::string userAgent = "QorPhone test";
    std::vector<std::string> nameServers;
    ImageSize resolution;
    std::string sipKeyHex;
    std::string tunnelKeyHex;
};

// Settings of a phone whose PBX must be 14 or newer, as the registrar tests' PBX identification expects.
class PbxGlobals : public FakeGlobals {
public:
    bool isPbxSupported(int32_t major) const override { return major > 13; }
};

// Events as text, kept from any thread and taken by the test.
class EventLog {
public:
    void add(std::string e) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> l(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Empty bodies for every event a line listener must take (H: the holder of the line that reports), so a
// test's listener overrides only the events it watches.
template <class Listener, class H>
class QuietListenerOf : public Listener {
public:
    void registered(H, std::string) override {}
    void unregistered(H, int32_t) override {}
    void newCall(H, MTObjects::THolder<ICall>) override {}
    void presence(const PresenceInfo&) override {}
    void presenceUpdateFinished() override {}
    void expired(const char*) override {}
    void message_waiting(H, int32_t, int32_t) override {}
    void notify_make_call(const char*, const char*) override {}
    using VCE::ILineListenerBase<H>::notify_make_call;
    void stunCheckResult(H, const char*, int32_t) override {}
    void stunCheckFailed(H) override {}
};

using QuietLineListener = QuietListenerOf<ILineListener, MTObjects::THolder<ILine>>;

class QuietLineSetListener
    : public QuietListenerOf<VCE::ILineSetListener, MTObjects::THolder<VCE::ILineSet>> {
public:
    void needReprovision(MTObjects::THolder<VCE::ILineSet>) override {}
};

// A call listener that overrides only what it must.
class QuietCallListener : public ICallListener {
public:
    void dialing(MTObjects::THolder<ICall>) override {}
    void ringing(MTObjects::THolder<ICall>) override {}
    void established(MTObjects::THolder<ICall>) override {}
    void hold(MTObjects::THolder<ICall>) override {}
    void held(MTObjects::THolder<ICall>) override {}
    void ended(MTObjects::THolder<ICall>) override {}
    void RequestFailed(MTObjects::THolder<ICall>, ICall::RequestType, int32_t, const char*) override {}
    void captureLevel(MTObjects::THolder<ICall>, int32_t) override {}
    void soundLevel(MTObjects::THolder<ICall>, int32_t) override {}
    void DTMFArrived(MTObjects::THolder<ICall>, ICall::DTMFType, int32_t, int32_t) override {}
    void videoInWndCreated(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoInWndDestroyed(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoInWndSizeChanged(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoInStarted(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoOutStarted(MTObjects::THolder<ICall>, const VideoDeviceDesc&, const char*) override {}
    void videoOutStopped(MTObjects::THolder<ICall>) override {}
    void sipChatSupported(MTObjects::THolder<ICall>, const char*) override {}
};

// A message object holding its content in memory.
class FakeSms : public ISMS {
public:
    bool MTRefIsValid() override { return true; }
    void setContent(const void* data, size_t length, const char* type, const char* subType) override;
    void setSubject(const char* subject) override { m_subject = subject ? subject : ""; }
    const void* getContent(size_t& length) override;
    const char* getMimeType() override { return m_type.c_str(); }
    const char* getMimeSubType() override { return m_subType.c_str(); }
    const char* getParty() override { return ""; }
    const char* getSubject() override { return m_subject.c_str(); }
    bool isIncoming() override { return false; }
    bool isFailed() override { return false; }
    int32_t getId() const override { return 1; }

private:
    std::string m_content, m_type, m_subType, m_subject;
};

// A line that accepts everything and does nothing, with a configuration and a listener slot.
class FakeLine : public IdleLineOf<ILine> {
public:
    bool MTRefIsValid() override { return true; }
    bool Register() override { return true; }
    bool Unregister() override { return true; }
    bool IsRegistered() override { return false; }
    bool IsRegisteringActive() override { return false; }
    MTObjects::THolder<ICall> makeCall(const char*, MTObjects::THolder<ICallListener>, const char*,
                                       bool) override;
    MTObjects::THolder<ICall> makeCall(const char*, const char*, MTObjects::THolder<ICallListener>,
                                       const char*, bool) override;
    void setConfiguration(const LineCfg& cfg) override { m_cfg = cfg; }
    LineCfg getConfiguration() const override { return m_cfg; }
    MTObjects::THolder<ILineListener> getListener() override { return m_listener; }
    void setListener(MTObjects::THolder<ILineListener> listener) override { m_listener = listener; }

private:
    LineCfg m_cfg;
    MTObjects::THolder<ILineListener> m_listener;
};

// Installs a recording logger (and optionally settings) in the factory for one test; removes them after.
class FactoryScope {
public:
    FactoryScope();
    ~FactoryScope();
    MTObjects::THolder<RecordingLogger> logger;
    MTObjects::THolder<FakeGlobals> globals;
};

}  // namespace enginetest
