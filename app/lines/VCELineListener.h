// The engine line set's listener. Line events arrive on the engine's worker thread and are posted to the
// main loop for the line listener (VCELineListenerImpl); the worker never waits for the main thread. An
// incoming call gets its call listener and bridge object at once on the worker, so none of its events is
// lost. Remote-control requests (already accepted by the engine's NOTIFY control) are posted too. Held by
// the engine's line set; the VCELine it creates belongs to the engine bridge.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/ILineSetListener.h"

class IVCELineListener;
class VCECall;
class VCELine;

// Where remote-control requests go on the main thread.
struct RemoteControlHooks {
    std::function<void(const QString& destination)> makeCall;
    std::function<VCECall*(const MTObjects::THolder<ICall>& call)> findCall;
};

class VCELineListener : public VCE::ILineSetListener {
public:
    // `lineListener` outlives this object (the engine bridge drops both at its stop).
    explicit VCELineListener(IVCELineListener* lineListener, RemoteControlHooks remote = {});
    ~VCELineListener() override;

    // The line of the line set, created on the first call (main thread); the caller owns it.
    VCELine* getLine(MTObjects::THolder<VCE::ILineSet> lineSet);
    // Tells the listener the line is gone: later events are dropped.
    void forgetLine();

    void MakeCall(const char* from, const char* destination, const char* subject, bool video) override;
    void Answer(MTObjects::THolder<ICall> call, bool video) override;
    void Drop(MTObjects::THolder<ICall> call) override;
    void Activate(MTObjects::THolder<ICall> call) override;
    void Divert(MTObjects::THolder<ICall> call, const char* destination) override;

    void registered(MTObjects::THolder<VCE::ILineSet> line, std::string contact) override;
    void unregistered(MTObjects::THolder<VCE::ILineSet> line, int32_t statusCode) override;
    void newCall(MTObjects::THolder<VCE::ILineSet> line, MTObjects::THolder<ICall> call) override;
    void presence(const PresenceInfo&) override {}
    void presenceUpdateFinished() override {}
    void expired(const char*) override {}
    void message_waiting(MTObjects::THolder<VCE::ILineSet> line, int32_t newMessages,
                         int32_t oldMessages) override;
    void notify_make_call(const char*, const char*) override {}
    using VCE::ILineSetListener::notify_make_call;
    void stunCheckResult(MTObjects::THolder<VCE::ILineSet>, const char*, int32_t) override {}
    void stunCheckFailed(MTObjects::THolder<VCE::ILineSet>) override {}
    void needReprovision(MTObjects::THolder<VCE::ILineSet>) override {}

private:
    // Posts `step` with the line to the main loop, unless the listener or its line is gone by then.
    void toMain(std::function<void(IVCELineListener&, VCELine*)> step);

    struct Shared {
        std::mutex mutex;
        IVCELineListener* lineListener = nullptr;
        VCELine* line = nullptr;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    RemoteControlHooks m_remote;
};
