#include "app/lines/VCELineListener.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/lines/IVCELineListener.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCECallListener.h"
#include "app/lines/VCELine.h"

VCELineListener::VCELineListener(IVCELineListener* lineListener, RemoteControlHooks remote)
    : m_remote(std::move(remote)) {
    m_shared->lineListener = lineListener;
}

VCELineListener::~VCELineListener() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->lineListener = nullptr;
    m_shared->line = nullptr;
}

VCELine* VCELineListener::getLine(MTObjects::THolder<VCE::ILineSet> lineSet) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (!m_shared->line)
        m_shared->line = new VCELine(lineSet, m_shared->lineListener);
    return m_shared->line;
}

void VCELineListener::forgetLine() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->line = nullptr;
    m_shared->lineListener = nullptr;
}

void VCELineListener::toMain(std::function<void(IVCELineListener&, VCELine*)> step) {
    std::weak_ptr<Shared> weak = m_shared;
    MainLoop::instance().post([weak, step] {
        std::shared_ptr<Shared> shared = weak.lock();
        if (!shared)
            return;
        IVCELineListener* listener;
        VCELine* line;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            listener = shared->lineListener;
            line = shared->line;
        }
        if (listener && line)
            step(*listener, line);
    });
}

void VCELineListener::registered(MTObjects::THolder<VCE::ILineSet> lineSet, std::string) {
    const int index = lineSet && lineSet->MTRefIsValid() ? lineSet->getRegisteredLineIndex() : -1;
    toMain([index](IVCELineListener& l, VCELine* line) { l.onRegistered(line, index); });
}

void VCELineListener::unregistered(MTObjects::THolder<VCE::ILineSet>, int32_t statusCode) {
    toMain([statusCode](IVCELineListener& l, VCELine* line) { l.onUnregistered(line, statusCode); });
}

void VCELineListener::message_waiting(MTObjects::THolder<VCE::ILineSet>, int32_t newMessages,
                                      int32_t oldMessages) {
    toMain([newMessages, oldMessages](IVCELineListener& l, VCELine* line) {
        l.onMWI(line, newMessages, oldMessages);
    });
}

void VCELineListener::newCall(MTObjects::THolder<VCE::ILineSet>, MTObjects::THolder<ICall> call) {
    IVCELineListener* lineListener;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        lineListener = m_shared->lineListener;
    }
    if (!call || !call->MTRefIsValid() || !lineListener)
        return;
    // The listener goes on the call before anything else can happen to it.
    // The engine reports its own outgoing calls here too (a peer's transfer): those must not ring.
    const bool incoming = call->getState() == ICall::Incoming || call->getCallInfo().inbound;
    MTObjects::THolder<VCECallListener> listener(new VCECallListener(lineListener));
    std::shared_ptr<VCECall> vceCall = VCECall::create(call, incoming, lineListener);
    listener->setCall(vceCall);
    call->setListener(listener);
    toMain([vceCall, incoming](IVCELineListener& l, VCELine* line) {
        if (incoming)
            l.onIncomingCall(line, vceCall.get());
        else
            l.onPlacedCall(line, vceCall.get());
    });
}

void VCELineListener::MakeCall(const char*, const char* destination, const char*, bool) {
    if (!destination) {
        corelog::write(QStringLiteral("-------- XCT: WARNING cannot MakeCall, no destination"));
        return;
    }
    const QString to = QString::fromUtf8(destination);
    auto hook = m_remote.makeCall;
    MainLoop::instance().post([to, hook] {
        if (hook)
            hook(to);
    });
}

void VCELineListener::Answer(MTObjects::THolder<ICall> call, bool video) {
    auto find = m_remote.findCall;
    MainLoop::instance().post([call, video, find] {
        VCECall* c = find ? find(call) : nullptr;
        if (!c) {
            corelog::write(QStringLiteral("-------- XCT: WARNING cannot Answer, no call found"));
            return;
        }
        corelog::write(QStringLiteral("XCT: Answer"));
        c->doAnswer(video);
    });
}

void VCELineListener::Drop(MTObjects::THolder<ICall> call) {
    auto find = m_remote.findCall;
    MainLoop::instance().post([call, find] {
        VCECall* c = find ? find(call) : nullptr;
        if (!c) {
            corelog::write(QStringLiteral("-------- XCT: WARNING cannot Drop, no call found"));
            return;
        }
        corelog::write(QStringLiteral("XCT: Drop"));
        c->doDrop();
    });
}

void VCELineListener::Activate(MTObjects::THolder<ICall>) {
    corelog::write(QStringLiteral("-------- XCT: WARNING Activate not implemented"));
}

void VCELineListener::Divert(MTObjects::THolder<ICall>, const char*) {
    corelog::write(QStringLiteral("-------- XCT: WARNING Divert not implemented"));
}
