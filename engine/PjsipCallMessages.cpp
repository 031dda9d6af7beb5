// The call's in-call messages (the MESSAGE queue with its retries, received MESSAGE dispatch, chat control),
// received RFC 2833 digits. Worker thread, like the rest of PjsipCall.
#include <atomic>
#include <cstring>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICallListener.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipCall.h"
#include "engine/PjsipLine.h"
#include "engine/PjsipSms.h"
#include "engine/SipUtils.h"
#include "stack/SipTypes.h"
#include "stack/call/CallControl.h"

using MTObjects::SynchLocker;
using MTObjects::THolder;
namespace call = qp::stack::call;

namespace {

const char* const kCallMessagesSender = "PjsipCall";
// Atomic because the setter may run on another thread than the worker that reads it. A new value
// applies from the next retry scheduled; a wait already running keeps its length.
std::atomic<int32_t> g_messageRetryDelayMs{1000};

}  // namespace

void PjsipCall::SetMessageRetryDelayMs(int32_t ms) {
    g_messageRetryDelayMs = ms;
}

// --- in-call messages ---------------------------------------------------------------------------

bool PjsipCall::sendSMS(THolder<ISMS> sms) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, sms] {
        if (getState() <= HoldRequested && sms.isUsable()) {
            sendSmsInternal(sms);
        }
    });
    return true;
}

void PjsipCall::sendChatControlSms(const char* body) {
    THolder<ISMS> sms = CF()->createSMS();
    sms->setContent(body, strlen(body), chatcontrol::kType, chatcontrol::kSubType);
    sendSMS(sms);
}

void PjsipCall::allowSipChat() {
    sendChatControlSms(chatcontrol::kAllowed);
}

// Only a message entering an empty queue starts a send. With A in transit, B and C just wait, and
// the result of A triggers the next send through messageResult or failFrontSms.
void PjsipCall::sendSmsInternal(THolder<ISMS> sms) {
    const bool wasEmpty = messageQueue.empty();
    messageQueue.push_back(sms);
    VceLog(5, kCallMessagesSender, "sendSMS for call %d: noPendingSms = %d, queue size = %d", callId,
           wasEmpty ? 1 : 0, static_cast<int>(messageQueue.size()));
    if (wasEmpty) {
        scheduleSendNextSms(0);
    }
}

// At most one send is waiting at a time, so a message is not sent twice by overlapping timers. The
// timer belongs to this call, which lets onReplaced cancel it.
void PjsipCall::scheduleSendNextSms(int32_t delayMs) {
    if (messageSendScheduled) {
        VceLog(5, kCallMessagesSender, "scheduleSendNextSms for call %d: already scheduled", callId);
        return;
    }
    messageSendScheduled = true;
    VceLog(5, kCallMessagesSender, "scheduleSendNextSms for call %d, timeout: %d", callId, delayMs);
    ObjectsStorage::instance().timerHeap.Schedule(
        self(),
        [this] {
            // By the time the timer fires, the id may be gone from the registry or belong to
            // another call object, so the send goes ahead only if the id still leads to this one.
            THolder<IStackCall> c = ObjectsStorage::instance().GetCall(callId);
            if (!c.isUsable() || c.get() != static_cast<IStackCall*>(this)) {
                VceLog(1, kCallMessagesSender, "sendNextSmsCallback: no call call_id = %d", callId);
                return;
            }
            messageSendScheduled = false;
            sendNextSms();
        },
        delayMs, false);
}

void PjsipCall::sendNextSms() {
    VceLog(5, kCallMessagesSender, "sendNextSms for call %d, queue size = %d", callId,
           static_cast<int>(messageQueue.size()));
    // Stops at the first message with content. That message stays at the front while in transit
    // and is removed only when its result is known.
    while (!messageQueue.empty()) {
        THolder<ISMS> sms = messageQueue.front();
        size_t length = 0;
        const void* data = sms->getContent(length);
        if (length > 0 && data != nullptr) {
            break;
        }
        // Nothing to send: dropped, so it cannot hold up the queue.
        VceLog(1, kCallMessagesSender, "sendNextSms: empty message dropped");
        messageQueue.pop_front();
        messageAttempts = 0;
    }
    if (messageQueue.empty() || EngineStack::calls() == nullptr) {
        return;
    }
    THolder<ISMS> sms = messageQueue.front();
    size_t length = 0;
    const char* data = static_cast<const char*>(sms->getContent(length));
    const std::string type = std::string(sms->getMimeType()) + "/" + sms->getMimeSubType();
    // Message text is the users' own: not logged.
    VceLog(5, kCallMessagesSender, "sendNextSms: send SIP MESSAGE (%s, %d bytes)", type.c_str(),
           static_cast<int>(length));
    // Sends that the stack refuses at once count as well. With the default delay of 1000 ms they
    // happen at about 0, 1, 2 and 3 s, and the fourth failure gives the message up.
    ++messageAttempts;
    if (EngineStack::calls()->sendMessage(callId, type, std::string(data, length)) != 0) {
        VceLog(5, kCallMessagesSender, "sendNextSms: failed to send message, scheduling retry");
        if (messageAttempts >= kMessageAttempts) {
            // Status 0 tells the listener that no SIP answer was involved.
            failFrontSms(0);
            return;
        }
        scheduleSendNextSms(g_messageRetryDelayMs);
    }
}

void PjsipCall::messageResult(const call::TsxEvent& e) {
    VceLog(5, kCallMessagesSender, "SMS tsx state: callId = %d, state = %d, code = %d", callId,
           static_cast<int>(e.state), e.statusCode);
    // Acting on Completed alone keeps later events of the same transaction from removing the next
    // message too. The queue can be empty if onReplaced cleared it while a message was in transit.
    if (e.state != call::TsxState::Completed || messageQueue.empty()) {
        return;
    }
    if (IsSuccessCode(e.statusCode)) {
        messageQueue.pop_front();
        messageAttempts = 0;
        // A 415 or 603 gives up after one send. A 408 or 503 may pass, so the message is sent
        // again until it has had four sends.
        scheduleSendNextSms(0);
    } else if ((e.statusCode >= 400 && e.statusCode < 500 && e.statusCode != 408) || e.statusCode >= 600 ||
               messageAttempts >= kMessageAttempts) {
        // The peer will not take this message (415, 488, ...), or it kept failing: give it up and go on.
        failFrontSms(e.statusCode);
    } else {
        scheduleSendNextSms(g_messageRetryDelayMs);
    }
}

// The queue must not be empty here; both callers make sure of that. The message is taken off
// before the listener runs, and the local holder keeps it alive for the event. Resetting the
// counter gives the next message its full number of sends.
void PjsipCall::failFrontSms(int32_t status) {
    THolder<ISMS> sms = messageQueue.front();
    messageQueue.pop_front();
    messageAttempts = 0;
    notify([&](ICallListener& l) { l.message_failed(THolder<ICall>(this), sms, status); });
    scheduleSendNextSms(0);
}

// An RFC 2833 digit from the peer; the digit itself stays out of the log.
void PjsipCall::onDtmfDigit(char digit) {
    notify([&](ICallListener& l) {
        // The cast through unsigned char keeps a character above 127 from turning into a negative
        // number.
        l.DTMFArrived(THolder<ICall>(this), DTMFRfc2833, static_cast<unsigned char>(digit), 0);
    });
}

void PjsipCall::onPager(const qp::stack::PagerInfo& pi) {
    if (pi.body.empty()) {
        return;
    }
    // The local holder keeps one listener for the whole dispatch, even if setListener replaces it
    // meanwhile.
    THolder<ICallListener> l = listener;
    if (!l.isUsable()) {
        return;
    }
    const chatcontrol::Pager pager = chatcontrol::readPager(pi.mimeType, pi.body);
    // User text reaches the application as text/plain, whatever type was received. Kinds other
    // than text and chat support are dropped without an event.
    if (pager.kind == chatcontrol::Pager::Kind::Text) {
        THolder<ISMS> sms = CF()->createSMS();
        sms->setContent(pi.body.data(), pi.body.size(), "text", "plain");
        l->message_arrived(THolder<ICall>(this), sms);
    } else if (pager.kind == chatcontrol::Pager::Kind::ChatSupported) {
        l->sipChatSupported(THolder<ICall>(this), pager.clientId.c_str());
    }
}
