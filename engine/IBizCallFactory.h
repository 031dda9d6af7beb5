// The engine's process-wide factory: settings provider, logger, engine listener, object counters, line and
// line-set creation and the sound-device list and choice. The stack's start and stop are SipEngine.h's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/AudioDeviceInfo.h"

#include "base/MTObjects.h"
#include "engine/EngineFwd.h"

class IBizCallFactory : public MTObjects::MTReferencedTypeBase {
public:
    // The 26 object counters in the order of the statistics record.
    struct Statistics {
        int32_t callsCreated, callsAlive;
        int32_t linesCreated, linesAlive;
        int32_t regADSAlive, regADSCreated;
        int32_t ADSAlive, ADSCreated;
        int32_t MMStreamsCreated, MMStreamsAlive;
        int32_t filePlayersCreated, filePlayersAlive;
        int32_t lineListenersCreated, lineListenersAlive;
        int32_t callListenersCreated, callListenersAlive;
        int32_t capturesCreated, capturesAlive;
        int32_t playersCreated, playersAlive;
        int32_t recordersCreated, recordersAlive;
        int32_t commandsCreated, commandsAlive;
        int32_t smsCreated, smsAlive;
    };
    static constexpr int kCounterCount = 26;
    static_assert(sizeof(Statistics) == kCounterCount * sizeof(int32_t));

    IBizCallFactory();
    ~IBizCallFactory() override;

    bool MTRefIsValid() override { return true; }

    void setGlobals(MTObjects::THolder<IGlobals> globals);
    MTObjects::THolder<IGlobals> getGlobals();
    void setLogger(MTObjects::THolder<IEngineLogger> logger);
    MTObjects::THolder<IEngineLogger> getLogger();
    // The logger of the process-wide factory, without creating the factory: one lock, for the log writer.
    static MTObjects::THolder<IEngineLogger> currentLogger();
    // Changes whenever currentLogger() may answer differently (a logger set, the factory destroyed); never 0.
    static uint64_t loggerGeneration() { return s_loggerGeneration.load(std::memory_order_acquire); }

    Statistics getStatistics() const;

    // A SIP line or line set with the given listeners (the factory's defaults, empty here, for empty
    // ones). Empty when the calling thread cannot be registered with the stack.
    MTObjects::THolder<ILine> createLine(MTObjects::THolder<ILineListener> listener,
                                         MTObjects::THolder<ICallListener> callListener);
    MTObjects::THolder<VCE::ILineSet> createLineSet(MTObjects::THolder<VCE::ILineSetListener> listener,
                                                    MTObjects::THolder<ICallListener> callListener);
    // An empty message for a call's sendSMS.
    MTObjects::THolder<ISMS> createSMS();
    // The sound devices of the audio device layer, refreshed, in index order.
    void GetAudioDeviceList(std::vector<AudioDeviceInfo>& devices);
    void GetVideoDeviceList(std::vector<VideoDeviceInfo>& devices) { devices.clear(); }
    // Selects the capture and playback devices named by the settings' GUIDs (defaults -1/-2 when none
    // matches) for the next time the sound device opens.
    bool ApplyAudioDevices();
    void RestartSoundCard() {}
    void CloseSoundCard() {}

    void setDebugMode(bool on) { m_debugMode = on; }
    bool isDebugMode() const { return m_debugMode; }
    void setVideoEnabled(bool on) { m_videoEnabled = on; }
    bool isVideoEnabled() const { return false; }  // no video in this system, whatever was stored

    void callCreated() { created(0, 1); }
    void callDestroyed() { destroyed(1); }
    void lineCreated() { created(2, 3); }
    void lineDestroyed() { destroyed(3); }
    void regADSCreated() { created(5, 4); }
    void regADSDestroyed() { destroyed(4); }
    void ADSCreated() { created(7, 6); }
    void ADSDestroyed() { destroyed(6); }
    void MMStreamCreated() { created(8, 9); }
    void MMStreamDestroyed() { destroyed(9); }
    void FilePlayerCreated() { created(10, 11); }
    void FilePlayerDestroyed() { destroyed(11); }
    void lineListenerCreated() { created(12, 13); }
    void lineListenerDestroyed() { destroyed(13); }
    void callListenerCreated() { created(14, 15); }
    void callListenerDestroyed() { destroyed(15); }
    void captureCreated() { created(16, 17); }
    void captureDestroyed() { destroyed(17); }
    void playerCreated() { created(18, 19); }
    void playerDestroyed() { destroyed(19); }
    void recorderCreated() { created(20, 21); }
    void recorderDestroyed() { destroyed(21); }
    void commandCreated() { created(22, 23); }
    void commandDestroyed() { destroyed(23); }
    void smsCreated() { created(24, 25); }
    void smsDestroyed() { destroyed(25); }

    // Assigned directly by the application; NOTIFY re-provisioning calls it.
    MTObjects::THolder<IEngineListener> engineListener;

    // Guards the process-wide holder and the settings provider and logger holders.
    static MTObjects::CriticalSection cs_;
    static std::atomic<uint64_t> s_loggerGeneration;

private:
    void created(int createdIndex, int aliveIndex) {
        m_counters[createdIndex].fetch_add(1, std::memory_order_relaxed);
        m_counters[aliveIndex].fetch_add(1, std::memory_order_relaxed);
    }
    void destroyed(int aliveIndex) { m_counters[aliveIndex].fetch_sub(1, std::memory_order_relaxed); }

    MTObjects::THolder<IGlobals> m_globals;
    std::atomic<int32_t> m_counters[kCounterCount] = {};
    MTObjects::THolder<IEngineLogger> m_logger;
    std::atomic<bool> m_debugMode{false};
    std::atomic<bool> m_videoEnabled{false};
};

// The process-wide factory, created on first use. Returned by value so that a concurrent
// CFDestroy cannot pull the object from under the caller.
MTObjects::THolder<IBizCallFactory> CF();
void CFDestroy();

// Serialises every refresh and read of the sound-device list.
extern MTObjects::CriticalSection audioDeviceCs;
