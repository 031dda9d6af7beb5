// The hub's companion that carries the engine restart sequence, the 0.4 s UI tick and the delayed steps of
// the hub: every step runs on the main loop (MainLoop), so tests drive it on the fake clock. Owned by the
// hub; main thread only; pending steps die with it.
#pragma once

#include "app/core/ResetableTimer.h"

#include <QObject>
#include <QString>
#include <memory>

class PhoneEngine;

// The argument of the session-create timer.
struct RestartMode {
    bool m_bFromRestart = false;
    int m_mode = 0;
};
Q_DECLARE_METATYPE(RestartMode)

class SIPEngineListener : public QObject {
public:
    explicit SIPEngineListener(PhoneEngine& hub);
    ~SIPEngineListener() override;

    std::unique_ptr<ResetableTimer> m_tmrRestartEngine;
    std::unique_ptr<ResetableTimer> m_tmrSessionCreate;
    // No session was started yet: at the first start nothing is ending that the session would wait for.
    bool m_bFirstSession = true;

    void onTimedRestartWholeEngine2(int mode);
    void onRestartWholeEngine(int mode);
    void onReprovisionComplete(int mode);
    void onTimedSessionCreate2(const RestartMode& mode);
    void startSIPEngine();
    void onStartWholeEngine();
    void onProvisioningProfileInstalled(const QVariant& profile);
    void onDownloadedProfileInstalled(const QVariant& profile);
    void abbaOnSIPRegistered();
    void onTimer();
    void onAppDidWake();
    void onAppIdleChanged();
    void onOutsideProfileReceived(const QString& path);
    void onOutsideCertificateReceived(const QString& path);
    void appCopySel();
    // Sound-device changes, handed over through PhoneEngine::UIPostEvent from the audio threads.
    void refreshDefaultInputDevice(bool flag);
    void refreshDefaultOutputDevice(bool flag);

private:
    void after(double seconds, std::function<void()> step);

    PhoneEngine& m_hub;
};
