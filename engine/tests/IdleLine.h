// No-op bodies for the operations a line and a line set share beyond registering and placing calls, for the
// fakes of the engine's and the lines' tests: each fake writes only the operations its tests watch.
#pragma once

#include <string>
#include <vector>

#include "base/MTObjects.h"
#include "engine/ICall.h"
#include "engine/ILineBase.h"

namespace enginetest {

template <class Line>
class IdleLineOf : public Line {
public:
    MTObjects::THolder<ICall> makePickupCall(const char*, const char*,
                                             MTObjects::THolder<ICallListener>) override {
        return {};
    }
    bool dropForeignCall(const char*, VCE::ILineBase::RejectMethod) override { return false; }
    bool divertForeignCall(const char*, const char*) override { return false; }
    std::vector<MTObjects::THolder<ICall>> getCalls() override { return {}; }
    void setCallListener(MTObjects::THolder<ICallListener>) override {}
    void setContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory>) override {}
    void getContentHandlers(MTObjects::THolder<ISoundCapture>&, MTObjects::THolder<ISoundPlayer>&,
                            CallInfo) override {}
    void SubscribePresence(const char*, int32_t, bool) override {}
    void UnsubscribePresence(const char*) override {}
    void SubscribeMWI(int32_t, bool) override {}
    void UnsubscribeMWI() override {}
    void IssueStunResolution() override {}
    bool sendSMS(const char*, MTObjects::THolder<ISMS>) override { return false; }
    std::string getServerUA() override { return {}; }
};

}  // namespace enginetest
