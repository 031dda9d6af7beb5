// What a VCECall tells the application's call record (OldSipCall) and reads of it. Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class PhoneLine;

class IVCECallRecord {
public:
    virtual ~IVCECallRecord() { *m_alive = false; }
    // Lets work that names the record (a call waiting to leave) notice that it is gone.
    std::weak_ptr<bool> aliveToken() const { return m_alive; }

    virtual void onVCEDialing() = 0;
    virtual void onVCERinging() = 0;
    // `remoteChanged`: the remote extension differs from the one known before.
    virtual void onVCEEstablished(bool remoteChanged) = 0;
    virtual void onVCEHold() = 0;
    virtual void onVCEHeld() = 0;
    virtual void onVCEEnded() = 0;
    virtual void onVCERequestFailed(int type, int code, bool disconnect, const QString& message) = 0;
    virtual void onVCERefreshContact() = 0;
    // The record's line is the current line.
    virtual bool isOnCurrentLine() const = 0;
    virtual int64_t getCallCurrentDuration() const = 0;

    PhoneLine* m_line = nullptr;  // the user-interface line showing the call
    bool m_bIntercom = false;
    bool m_bMuted = false;
    bool m_bRecording = false;
    bool m_bRecordStarted = false;
    QString m_remoteExt;
    QString m_remoteName;

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
