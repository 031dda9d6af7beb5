// Line events for the application, over the holder type of the line that reports them.
#pragma once

#include <cstdint>
#include <string>

#include "base/MTObjects.h"
#include "engine/IAttachedData.h"
#include "engine/ILineBase.h"
#include "engine/ISMS.h"
#include "engine/LineController.h"

namespace VCE {

template <class H>
class ILineListenerBase : public LineController {
public:
    virtual void registered(H line, std::string contact) = 0;
    virtual void unregistered(H line, int32_t statusCode) = 0;
    virtual void newCall(H line, MTObjects::THolder<ICall> call) = 0;
    virtual void presence(const PresenceInfo& info) = 0;
    virtual void presenceUpdateFinished() = 0;
    virtual void expired(const char* what) = 0;
    virtual void message_waiting(H line, int32_t newMessages, int32_t oldMessages) = 0;
    virtual void notify_make_call(const char* from, const char* to) = 0;
    virtual bool notify_make_call(MTObjects::THolder<IAttachedData>& /*data*/) { return false; }
    virtual void stunCheckResult(H line, const char* address, int32_t natType) = 0;
    virtual void stunCheckFailed(H line) = 0;
    virtual void message_arrived(H /*line*/, MTObjects::THolder<ISMS> /*sms*/) {}
    virtual void message_failed(H /*line*/, MTObjects::THolder<ISMS> /*sms*/, int32_t /*status*/) {}
    virtual void message_delivered(H /*line*/, MTObjects::THolder<ISMS> /*sms*/, int32_t /*status*/) {}
};

}  // namespace VCE
