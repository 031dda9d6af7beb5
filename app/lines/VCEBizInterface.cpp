/*
 * Starts and stops the SIP and RTP stacks and gives the call factory what they work with:
 * settings, log sink and event listener. The settings outlive each interface, and the constructor
 * resets them, so values belong in them after construction. SipInitialize and SipShutdown pair up
 * through m_bInitialized, and the destructor runs the shutdown as well.
 */
#include "app/lines/VCEBizInterface.h"

#include "app/core/CoreLog.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCELogger.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICallListener.h"
#include "engine/ILineSet.h"
#include "engine/SipEngine.h"

namespace {

// Built on first use. The factory gets this same holder, so the setters work on the object the
// engine was given.
MTObjects::THolder<VCEGlobalSettings>& settingsHolder() {
    static MTObjects::THolder<VCEGlobalSettings> holder(new VCEGlobalSettings);
    return holder;
}

}  // namespace

VCEBizInterface::VCEBizInterface() {
    settings().resetConfiguration();
}

VCEBizInterface::~VCEBizInterface() {
    SipShutdown();
}

VCEGlobalSettings& VCEBizInterface::settings() {
    return *settingsHolder();
}

void VCEBizInterface::setRtpPorts(int first, int last) {
    settings().setFirstRtpPort(first);
    if (last != -1)
        settings().setLastRtpPort(last);
}

bool VCEBizInterface::SipInitialize(const QString& sipLogPath, VCEEngineListener::Handler onNeedProvision) {
    MTObjects::THolder<IBizCallFactory> factory = CF();
    factory->setGlobals(settingsHolder());
    factory->setLogger(MTObjects::THolder<IEngineLogger>(new VCELogger(sipLogPath.toStdString())));
    factory->engineListener = new VCEEngineListener(std::move(onNeedProvision));
    InitRTP();
    // Set before the stack's answer is known: when SIPInitialize fails, SipShutdown still undoes
    // InitRTP and detaches the listener and logger.
    m_bInitialized = true;
    return SIPInitialize(true);
}

bool VCEBizInterface::SipShutdown() {
    if (!m_bInitialized)
        return true;
    ShutdownRTP();
    SIPShutdown();
    MTObjects::THolder<IBizCallFactory> factory = CF();
    // Detached only after both stacks were told to stop, so events and log lines during the stop
    // still have a receiver.
    factory->engineListener = nullptr;
    factory->setLogger({});
    m_bInitialized = false;
    return true;
}

VCELine* VCEBizInterface::createLine(IVCELineListener* lineListener, RemoteControlHooks remote) {
    MTObjects::THolder<VCELineListener> listener(new VCELineListener(lineListener, std::move(remote)));
    MTObjects::THolder<VCE::ILineSet> lineSet = CF()->createLineSet(listener, nullptr);
    return listener->getLine(lineSet);
}

std::vector<std::string> VCEBizInterface::getSupportedCodecs() const {
    std::vector<std::string> codecs;
    for (int i = 0; i < GetCodecCount(); ++i)
        codecs.push_back(GetCodecName(i));
    return codecs;
}

std::vector<AudioDeviceInfo> VCEBizInterface::getAudioDeviceList() const {
    std::vector<AudioDeviceInfo> devices;
    CF()->GetAudioDeviceList(devices);
    return devices;
}
