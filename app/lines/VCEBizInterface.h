// The application's facade of the call engine: the one settings object (kept for the whole process), the
// stack's start and stop with the SIP log sink and the re-provisioning listener, the line's creation, and the
// engine's codec and device lists. The engine bridge makes one per engine start and deletes it at the stop.
// Made, started and stopped on the engine bridge's engine-control thread, used on the main thread in between;
// the stop never waits for the main thread (no engine event does).
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/lines/VCEEngineListener.h"
#include "app/lines/VCEGlobalSettings.h"
#include "app/lines/VCELineListener.h"
#include "engine/AudioDeviceInfo.h"

class IVCELineListener;
class VCELine;

class VCEBizInterface {
public:
    VCEBizInterface();
    virtual ~VCEBizInterface();

    static VCEGlobalSettings& settings();

    // Installs settings, SIP log (created empty at `sipLogPath`) and re-provisioning handler, then starts
    // the stack; answers the stack's result.
    bool SipInitialize(const QString& sipLogPath, VCEEngineListener::Handler onNeedProvision);
    // Stops the stack when it runs; answers true.
    bool SipShutdown();
    bool isInitialized() const { return m_bInitialized; }

    // The account's line over a new engine line set; the caller owns it. A line whose line set is empty
    // refuses to register.
    VCELine* createLine(IVCELineListener* lineListener, RemoteControlHooks remote);

    std::vector<std::string> getSupportedCodecs() const;
    std::vector<AudioDeviceInfo> getAudioDeviceList() const;

    void setSipPort(int port) { settings().setSIPPort(port); }
    // A last port of -1 keeps the stored one.
    void setRtpPorts(int first, int last);
    void setGlobalUserAgent(const QString& ua) { settings().setUserAgent(ua.toStdString()); }
    void setEchoCancellation(bool on, int tailMs) { settings().setEchoCancellation(on, tailMs); }
    void setAudioDevices(const QString& capture, const QString& playback) {
        settings().setAudioDevices(capture.toStdString(), playback.toStdString());
    }
    void setCertAuthorityListFileName(const QString& path) {
        settings().setCertAuthorityListFileName(path.toStdString());
    }
    void setNameServers(const std::vector<std::string>& servers) { settings().setNameServers(servers); }

private:
    static bool s_initialized;
    bool m_bInitialized = false;
};
