// A line set: several line configurations of one account acting as one line. It merges two
// configurations that differ only in the tunnel, gives each line a distinct rinstance prefix, registers
// all lines at once, keeps the first that registers and unregisters the others, retries after a delay when
// all fail, stops on 407 and asks for re-provisioning on 400-404 (or after `maxAttempts`). It is the
// listener of its lines and passes their events on.
//
// Threads: public operations from any thread; line events and the retry step on the worker. Every member
// is guarded by the recursive `lock`; the set calls its lines and its listener with `lock` held (lines only
// post), so the lock order is always set before line.
//
// Seams for tests: lines come from a LineMaker (default: PjsipLine), the retry waits on a RetryTimer
// (default: the engine's timer heap).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/MTObjects.h"
#include "engine/ICallListener.h"
#include "engine/ILineListener.h"
#include "engine/ILineSet.h"
#include "engine/ILineSetListener.h"
#include "engine/ISipLine.h"
#include "engine/TimerHeap.h"

class IBizCallFactory;

namespace VCE {

using LineMaker = std::function<MTObjects::THolder<ISipLine>(MTObjects::THolder<ILineListener> listener,
                                                             MTObjects::THolder<ICallListener> callListener)>;

class RetryTimer {
public:
    virtual ~RetryTimer() = default;
    virtual TimerHeap::Handle Schedule(TimerHeap::Owner owner, TimerHeap::Closure fn, int32_t delayMs) = 0;
    virtual void Cancel(TimerHeap::Handle handle) = 0;
};

class LineSetImpl : public ILineSet, public ILineListener {
public:
    enum State : int32_t { Idle = 0, Registering = 1, Registered = 2, Retrying = 3 };

    LineSetImpl(MTObjects::THolder<IBizCallFactory> factory, MTObjects::THolder<ILineSetListener> listener,
                MTObjects::THolder<ICallListener> callListener);
    ~LineSetImpl() override;
    bool MTRefIsValid() override { return true; }

    // Seams; set before the first setConfiguration. Null restores the default.
    void setLineMaker(LineMaker maker);
    void setRetryTimer(RetryTimer* timer);  // not owned

    // ILineSet
    bool Register() override;
    bool Unregister() override { return Unregister(0); }
    bool Unregister(int32_t code);
    bool IsRegistered() override;
    bool IsRegisteringActive() override;
    MTObjects::THolder<ICall> makeCall(const char* destination, MTObjects::THolder<ICallListener> listener,
                                       const char* subject, bool video) override;
    MTObjects::THolder<ICall> makeCall(const char* from, const char* destination,
                                       MTObjects::THolder<ICallListener> listener, const char* subject,
                                       bool video) override;
    MTObjects::THolder<ICall> makePickupCall(const char* destination, const char* replaces,
                                             MTObjects::THolder<ICallListener> listener) override;
    bool dropForeignCall(const char* replaces, RejectMethod method) override;
    bool divertForeignCall(const char* replaces, const char* destination) override;
    std::vector<MTObjects::THolder<ICall>> getCalls() override { return {}; }
    void setCallListener(MTObjects::THolder<ICallListener> listener) override;
    MTObjects::THolder<ICallListener> getCallListener();
    void setContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory>) override {}
    void getContentHandlers(MTObjects::THolder<ISoundCapture>&, MTObjects::THolder<ISoundPlayer>&,
                            CallInfo) override {}
    void SubscribePresence(const char*, int32_t, bool) override {}
    void UnsubscribePresence(const char*) override {}
    void SubscribeMWI(int32_t, bool) override {}
    void UnsubscribeMWI() override {}
    void IssueStunResolution() override {}
    bool sendSMS(const char*, MTObjects::THolder<ISMS>) override { return false; }
    std::string getServerUA() override;
    void setConfiguration(const LineSetCfg& cfg) override;
    LineSetCfg getConfiguration() const override;
    MTObjects::THolder<ILineSetListener> getListener() override;
    void setListener(MTObjects::THolder<ILineSetListener> listener) override;
    int32_t getRegisteredLineIndex() override;

    // ILineListener: events of the set's lines.
    void registered(MTObjects::THolder<ILine> line, std::string contact) override;
    void unregistered(MTObjects::THolder<ILine> line, int32_t statusCode) override;
    void newCall(MTObjects::THolder<ILine> line, MTObjects::THolder<ICall> call) override;
    void presence(const PresenceInfo&) override {}
    void presenceUpdateFinished() override {}
    void expired(const char*) override {}
    void message_waiting(MTObjects::THolder<ILine> line, int32_t newMessages, int32_t oldMessages) override;
    void notify_make_call(const char*, const char*) override {}
    using ILineListener::notify_make_call;
    void stunCheckResult(MTObjects::THolder<ILine>, const char*, int32_t) override {}
    void stunCheckFailed(MTObjects::THolder<ILine>) override {}
    void MakeCall(const char* from, const char* destination, const char* subject, bool video) override;
    void Answer(MTObjects::THolder<ICall> call, bool video) override;
    void Drop(MTObjects::THolder<ICall> call) override;
    void Divert(MTObjects::THolder<ICall> call, const char* destination) override;
    void Activate(MTObjects::THolder<ICall> call) override;

    // Two line configurations are equal for the set when all but pushToken and makeCallHeader are.
    static bool SameLine(const LineCfg& a, const LineCfg& b);

    struct LineInfo {
        explicit LineInfo(MTObjects::THolder<ISipLine> l) : line(std::move(l)) {}
        void Reset() {
            failed = false;
            code = 0;
        }
        MTObjects::THolder<ISipLine> line;
        bool failed = false;
        int32_t code = 0;
    };

private:
    MTObjects::THolder<ISipLine> MakeLine();
    int IndexOf(const MTObjects::THolder<ILine>& line) const;
    void RetryStep();
    void CancelRetry();
    std::vector<LineInfo> getLinesCopy() const;
    MTObjects::THolder<ILineSet> me() { return MTObjects::THolder<ILineSet>(static_cast<ILineSet*>(this)); }

    mutable MTObjects::CriticalSection lock;
    int32_t state = Idle;
    LineSetCfg effective;
    LineSetCfg requested;
    MTObjects::THolder<ILineSetListener> listener;
    MTObjects::THolder<ICallListener> callListener;
    std::vector<LineInfo> entries;
    MTObjects::THolder<ISipLine> currentLine;
    int32_t registeredIndex = -1;
    TimerHeap::Handle retryTimer = TimerHeap::kNullHandle;
    int32_t retryCount = 0;
    int32_t keptIndex = -1;
    LineMaker maker;
    RetryTimer* timer = nullptr;
};

}  // namespace VCE
