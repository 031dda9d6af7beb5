// Fake engine objects and recording fakes of the application side, for the lines tests. FakeCall and
// FakeLineSet record the commands they get; `fireFromThread` runs an engine event on a real thread, as the
// engine's worker would.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/lines/IVCECallRecord.h"
#include "app/lines/IVCELineListener.h"
#include "engine/ICall.h"
#include "engine/ICallListener.h"
#include "engine/ICallRecorder.h"
#include "engine/IContentHandlerFactory.h"
#include "engine/IFilePlayer.h"
#include "engine/ILine.h"
#include "engine/ILineSet.h"
#include "engine/ILineSetListener.h"
#include "engine/ISoundCapture.h"
#include "engine/tests/IdleLine.h"

namespace linestest {

// Runs `event` on a new thread and waits for it, as the engine's worker thread would deliver it.
void fireFromThread(const std::function<void()>& event);

// Stands in for an engine call: the commands are logged as strings, and a test sets the answers
// through the public fields. Commands do not move the state, so hold() leaves it Established until
// a test or setState changes it. The log has a lock because events may run on another thread.
class FakeCall : public ICall {
public:
    bool MTRefIsValid() override { return valid; }

    // Logs "mute:1" or "mute:0" in either case. With applyMute off the flag keeps its old value,
    // which plays an engine that takes the command without effect.
    void muteMicrophone(bool mute) override {
        log("mute:" + std::to_string(mute));
        if (applyMute)
            micMuted = mute;
    }
    void muteSound(bool) override {}
    bool isMicrophoneMuted() override { return micMuted; }
    bool isSoundMuted() override { return false; }
    // The comma operator logs first and then yields accept, so a refused command is still found in
    // the log. The other commands follow the same pattern.
    bool answer(bool) override { return log("answer"), accept; }
    bool drop(int32_t code) override { return log("drop:" + std::to_string(code)), accept; }
    bool divert(const char* to) override { return log(std::string("divert:") + to), accept; }
    bool hold() override { return log("hold"), accept; }
    bool retrieve() override { return log("retrieve"), accept; }
    bool record(bool start) override { return log("record:" + std::to_string(start)), accept; }
    void setRecorder(MTObjects::THolder<ICallRecorder>) override {}
    MTObjects::THolder<ICallRecorder> getRecorder() override { return {}; }
    bool transferBlind(const char* to) override { return log(std::string("blind:") + to), accept; }
    // The log shows whether a subject was passed, not its text: a transfer to 200 with one gives
    // "transferMute:200+subject".
    bool transferMute(const char* to, const char* subject) override {
        return log(std::string("transferMute:") + to + (subject ? "+subject" : "")), accept;
    }
    // Tells only whether a second call was given: "attended:call" or "attended:none".
    bool transferAttendant(MTObjects::THolder<ICall> other) override {
        return log(std::string("attended:") + (other ? "call" : "none")), accept;
    }
    // The parts are digit, length and type in the order of the arguments: 5, 160 and 2 give
    // "dtmf:5/160/2".
    bool sendDTMF(int32_t d, int32_t len, int32_t type) override {
        return log("dtmf:" + std::to_string(d) + "/" + std::to_string(len) + "/" + std::to_string(type)),
               accept;
    }
    CallState getState() override { return state; }
    void setState(CallState s) override { state = s; }
    CallInfo getCallInfo() override { return info; }
    MTObjects::THolder<ILine> getLine() override { return {}; }
    bool IsCancelled() override { return false; }
    MTObjects::THolder<ICallListener> getListener() override { return listener; }
    void setListener(MTObjects::THolder<ICallListener> l) override { listener = l; }
    int32_t getCaptureVolume() override { return 0; }
    int32_t getPlayVolume() override { return 0; }
    void setCaptureVolume(int32_t) override {}
    void setPlayVolume(int32_t) override {}
    void setSoundConsumer(MTObjects::THolder<ISoundPlayer>) override {}
    MTObjects::THolder<ISoundPlayer> getSoundConsumer() override { return {}; }
    void setSoundProvider(MTObjects::THolder<ISoundCapture>) override {}
    MTObjects::THolder<ISoundCapture> getSoundProvider() override { return {}; }
    void setServiceSound(MTObjects::THolder<IFilePlayer>) override {}
    std::string getTagQor() const override { return tag; }
    bool setAttachedData(const char*, const char*) override { return false; }
    bool setAttachedData(MTObjects::THolder<IAttachedData>) override { return false; }
    void setRecognizerMode(LineCfg::RecognizeInbandMode) override {}
    bool sendSMS(MTObjects::THolder<ISMS>) override { return false; }
    bool refreshSDP() override { return false; }
    // The interface returns a reference, so a named constant is used; a literal would leave the
    // reference dangling.
    const int32_t& canEarlyMedia() override { return kNoEarlyMedia; }
    std::vector<StreamStatistics> GetStreamStatistics() override { return {}; }
    void StartVideoTransmission() override {}
    void StopVideoTransmission() override {}
    void SelectCaptureDevice(const char*) override {}
    void ApplyVideoParams() override {}
    bool setVideoQualityParam(int32_t, int32_t, bool) override { return false; }
    VideoStreamStat getVideoStreamStat() override { return {}; }
    void allowSipChat() override {}
    void* GetVideoRendererWindow() override { return nullptr; }
    std::string GetVideoCaptureDevice() override { return {}; }

    // Returns a copy made under the lock, so a test can go through it while another thread is
    // still logging.
    std::vector<std::string> commands() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

    bool valid = true;
    // The answer given by all the logged commands that return a bool; set it to false to play an
    // engine that refuses.
    bool accept = true;
    bool applyMute = true;
    bool micMuted = false;
    CallState state = Established;
    CallInfo info;
    std::string tag = "tag-1";
    MTObjects::THolder<ICallListener> listener;

private:
    void log(const std::string& c) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(c);
    }
    // Mutable so that the const commands() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

// The line set that tests put under a VCELine. IdleLineOf supplies the rest of the interface.
// Unlike FakeCall it has no lock, and its command list is public, so it must not be used from two
// threads at once.
class FakeLineSet : public enginetest::IdleLineOf<VCE::ILineSet> {
public:
    bool MTRefIsValid() override { return valid; }
    // Says that the request was taken and changes nothing else: a test that wants a registered
    // line sets registered itself.
    bool Register() override { return log("register"), true; }
    bool Unregister() override { return log("unregister"), true; }
    bool IsRegistered() override { return registered; }
    bool IsRegisteringActive() override { return false; }
    MTObjects::THolder<ICall> makeCall(const char* to, MTObjects::THolder<ICallListener> l, const char*,
                                       bool) override {
        // Logged before the check for a call, so an attempt that ends without one is still seen.
        // The listener is kept for the same reason.
        log(std::string("makeCall:") + to);
        lastListener = l;
        if (!nextCall)
            return {};
        nextCall->listener = l;
        // Runs once the call has its listener but before the caller has the call, which is the
        // moment when a fast answer from the network would arrive.
        if (beforeReturn)
            beforeReturn(nextCall, l);
        return nextCall;
    }
    // Ignores the first argument and goes through the other overload, so both forms leave the same
    // log entry and use nextCall alike.
    MTObjects::THolder<ICall> makeCall(const char*, const char* to, MTObjects::THolder<ICallListener> l,
                                       const char* s, bool v) override {
        return makeCall(to, l, s, v);
    }
    // Keeps a copy that getConfiguration gives back, so a test can read what the line sent or edit
    // cfg to change what the line sees next.
    void setConfiguration(const VCE::LineSetCfg& c) override { cfg = c; }
    VCE::LineSetCfg getConfiguration() const override { return cfg; }
    MTObjects::THolder<VCE::ILineSetListener> getListener() override { return listener; }
    void setListener(MTObjects::THolder<VCE::ILineSetListener> l) override { listener = l; }
    int32_t getRegisteredLineIndex() override { return registeredIndex; }

    std::vector<std::string> commands;
    bool valid = true;
    bool registered = false;
    // Starts at -1, which means that no entry is registered; 0 is already the first configuration.
    int32_t registeredIndex = -1;
    VCE::LineSetCfg cfg;
    MTObjects::THolder<VCE::ILineSetListener> listener;
    // What makeCall returns; empty means that the engine gives no call. It stays set afterwards,
    // so a test that needs a separate call each time assigns a new one before each makeCall.
    MTObjects::THolder<FakeCall> nextCall;
    MTObjects::THolder<ICallListener> lastListener;
    // What the engine's worker reports before makeCall returns (a fast answer).
    std::function<void(MTObjects::THolder<FakeCall>, MTObjects::THolder<ICallListener>)> beforeReturn;

private:
    void log(const std::string& c) { commands.push_back(c); }
};

// Records every event a call record receives, as "event" strings.
class RecordingCallRecord : public IVCECallRecord {
public:
    void onVCEDialing() override { events << QStringLiteral("dialing"); }
    void onVCERinging() override { events << QStringLiteral("ringing"); }
    // The flag is written as a digit, so a change in an established call reads "established:1".
    void onVCEEstablished(bool changed) override {
        events << QStringLiteral("established:%1").arg(changed ? 1 : 0);
    }
    void onVCEHold() override { events << QStringLiteral("hold"); }
    void onVCEHeld() override { events << QStringLiteral("held"); }
    void onVCEEnded() override { events << QStringLiteral("ended"); }
    // The message is put in last, so a percent sign followed by a digit in it is not taken for a
    // placeholder.
    void onVCERequestFailed(int type, int code, bool disconnect, const QString& message) override {
        events
            << QStringLiteral("failed:%1:%2:%3:%4").arg(type).arg(code).arg(disconnect ? 1 : 0).arg(message);
    }
    void onVCERefreshContact() override { events << QStringLiteral("refresh"); }
    bool isOnCurrentLine() const override { return current; }
    // A fixed duration, so that a text built from it can be compared exactly.
    int64_t getCallCurrentDuration() const override { return 42; }

    QStringList events;
    bool current = false;
};

// Keeps the raw pointers in the order they came, for comparing identity. It owns nothing, so an
// entry may outlive its call and should not be dereferenced later.
class RecordingLineListener : public IVCELineListener {
public:
    void onCallDidCreate(VCECall* call) override { created.push_back(call); }
    void onCallWillTerminate(VCECall* call) override { terminated.push_back(call); }
    std::vector<VCECall*> created;
    std::vector<VCECall*> terminated;
};

}  // namespace linestest
