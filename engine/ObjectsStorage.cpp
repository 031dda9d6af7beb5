#include "engine/ObjectsStorage.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/PjsipLine.h"
#include "engine/PjsuaLocker.h"
#include "stack/SipStack.h"
#include "stack/call/CallControl.h"

using MTObjects::THolder;

namespace {

constexpr const char* kSender = "PjsuaCallbacks";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string RinstanceOf(const std::string& contact) {
    const std::string l = lower(contact);
    size_t pos = 0;
    while ((pos = l.find("rinstance=", pos)) != std::string::npos) {
        // A parameter, not the tail of another name.
        if (pos > 0 && l[pos - 1] == ';') {
            size_t start = pos + 10;
            size_t end = contact.find_first_of(";>?&, \t\r\n", start);
            return contact.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += 10;
    }
    return {};
}

ObjectsStorage& ObjectsStorage::instance() {
    static ObjectsStorage storage;
    return storage;
}

THolder<PjsipLine> ObjectsStorage::GetLine(int accountId) {
    THolder<PjsipLine> line = lines.get(accountId);
    if (!line.isUsable()) {
        return {};
    }
    const std::string rinst = line->regInstanceValue();
    std::string contact;
    {
        PjsuaLocker locker;
        qp::stack::SipStack* stack = EngineStack::sip();
        if (stack != nullptr) {
            if (auto info = stack->accountInfo(accountId)) {
                contact = info->contact;
            }
        }
    }
    // A line without rinstance has nothing to compare; the account id alone names it.
    if (rinst.empty() || lower(contact).find("rinstance=" + lower(rinst)) != std::string::npos) {
        return line;
    }
    VceLog(1, kSender,
           "Trying to get line for accountId %d with invalid contact '%s', line rinstance is '%s'", accountId,
           contact.c_str(), rinst.c_str());
    return {};
}

THolder<PjsipLine> ObjectsStorage::GetLineByCallId(int callId) {
    qp::stack::call::CallControl* calls = EngineStack::calls();
    if (calls == nullptr || callId < 0 || callId >= calls->maxCalls()) {
        return {};
    }
    std::optional<qp::stack::call::CallInfo> info;
    {
        PjsuaLocker locker;
        info = calls->info(callId);
    }
    if (!info || info->dialogLocalContact.empty()) {
        return {};
    }
    const std::string& uri = info->dialogLocalContact;
    std::string rinst;
    const std::string scheme = lower(uri.substr(0, uri.find(':')));
    const size_t lt = uri.find('<');
    const std::string inner = lower(uri.substr(lt == std::string::npos ? 0 : lt + 1, 5));
    if (scheme == "sip" || scheme == "sips" || inner.rfind("sip:", 0) == 0 || inner.rfind("sips:", 0) == 0) {
        rinst = RinstanceOf(uri);
    }
    THolder<PjsipLine> line = lines.get(info->account);
    if (line.isUsable() && line->regInstanceValue() == rinst) {
        return line;
    }
    VceLog(
        1, kSender,
        "Trying to get line for callId %d, accountId %d with invalid rinstance '%s', line rinstance is '%s'",
        callId, info->account, rinst.c_str(), line.isUsable() ? line->regInstanceValue().c_str() : "");
    return {};
}

THolder<IStackCall> ObjectsStorage::GetCall(int callId, const qp::stack::call::CallInfo* info) {
    THolder<IStackCall> call = calls.get(callId);
    if (!call.isUsable()) {
        return {};
    }
    std::string stackCallId;
    if (info != nullptr) {
        stackCallId = info->callId;
    } else if (qp::stack::call::CallControl* cc = EngineStack::calls()) {
        PjsuaLocker locker;
        if (auto i = cc->info(callId)) {
            stackCallId = i->callId;
        }
    }
    const std::string mine = call->sipCallId();
    if (mine.substr(0, 32) != stackCallId.substr(0, 32)) {
        VceLog(1, "PjsipCall", "******** CheckStrCallId: call_ids different: '%.*s' and '%.*s'", 32,
               mine.c_str(), 32, stackCallId.c_str());
        return {};
    }
    return call;
}

void ObjectsStorage::setIncomingCallFactory(IncomingCallFactory factory) {
    MTObjects::SynchLocker<> l(m_cs);
    m_incoming = std::move(factory);
}

IncomingCallFactory ObjectsStorage::incomingCallFactory() const {
    MTObjects::SynchLocker<> l(m_cs);
    return m_incoming;
}
