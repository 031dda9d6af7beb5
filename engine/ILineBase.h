// The operations common to a line and a line set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/MTObjects.h"
#include "engine/CallInfo.h"
#include "engine/EngineFwd.h"

// One presence update of a subscribed party. Nothing produces one in this system.
struct PresenceInfo {
    std::string party;
    int32_t status = 0;
    std::string note;
};

namespace VCE {

// Has no reference-counting base of its own; ILine and ILineSet add it. A plain ILineBase pointer
// therefore keeps nothing alive, and the owner must hold the line or line set.
class ILineBase {
public:
    // Carried unchanged as the "if-ringing" value of the call-control request.
    enum RejectMethod : int32_t { RejectBusy = 0, RejectDecline = 1, RejectIgnore = 2 };

    virtual ~ILineBase() = default;

    virtual bool Register() = 0;
    virtual bool Unregister() = 0;
    virtual bool IsRegistered() = 0;
    virtual bool IsRegisteringActive() = 0;
    // There is no separate error code, so test the returned holder before using the call.
    virtual MTObjects::THolder<ICall> makeCall(const char* destination,
                                               MTObjects::THolder<ICallListener> listener,
                                               const char* subject, bool video) = 0;
    // The first argument is ignored by the SIP line.
    virtual MTObjects::THolder<ICall> makeCall(const char* from, const char* destination,
                                               MTObjects::THolder<ICallListener> listener,
                                               const char* subject, bool video) = 0;
    virtual MTObjects::THolder<ICall> makePickupCall(const char* destination, const char* replaces,
                                                     MTObjects::THolder<ICallListener> listener) = 0;
    // The method goes out as its number, RejectDecline as 1 for instance, so renumbering the enum
    // would change the request.
    virtual bool dropForeignCall(const char* replaces, RejectMethod method) = 0;
    virtual bool divertForeignCall(const char* replaces, const char* destination) = 0;
    // The vector is the caller's own copy and its holders keep the calls referenced. It does not
    // follow later changes, so a listed call may have finished by the time it is used.
    virtual std::vector<MTObjects::THolder<ICall>> getCalls() = 0;
    virtual void setCallListener(MTObjects::THolder<ICallListener> listener) = 0;
    virtual void setContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory> factory) = 0;
    // Both handlers are handed back through the holder references, so the caller passes its own
    // variables and reads them afterwards.
    virtual void getContentHandlers(MTObjects::THolder<ISoundCapture>& capture,
                                    MTObjects::THolder<ISoundPlayer>& player, CallInfo info) = 0;
    virtual void SubscribePresence(const char* party, int32_t period, bool flag) = 0;
    virtual void UnsubscribePresence(const char* party) = 0;
    virtual void SubscribeMWI(int32_t period, bool flag) = 0;
    virtual void UnsubscribeMWI() = 0;
    virtual void IssueStunResolution() = 0;
    // Unlike ICall::sendSMS this needs a destination, because there is no call to take the other
    // party from.
    virtual bool sendSMS(const char* destination, MTObjects::THolder<ISMS> sms) = 0;
    virtual std::string getServerUA() = 0;
};

}  // namespace VCE
