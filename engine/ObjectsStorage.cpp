#include "engine/ObjectsStorage.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/PjsipLine.h"
#include "engine/PjsuaLocker.h"
#include "engine/StackCallInfo.h"
#include "stack/SipStack.h"
#include "stack/call/CallControl.h"

using MTObjects::THolder;

namespace {

constexpr const char* kStorageSender = "PjsuaCallbacks";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string RinstanceOf(const std::string& contact) {
    static constexpr std::string_view kName = "rinstance=";
    for (size_t pos = 0; pos + kName.size() <= contact.size(); ++pos) {
        // A parameter, not the tail of another name.
        if (pos == 0 || contact[pos - 1] != ';' ||
            strncasecmp(contact.c_str() + pos, kName.data(), kName.size()) != 0) {
            continue;
        }
        const size_t start = pos + kName.size();
        const size_t end = contact.find_first_of(";>?&, \t\r\n", start);
        return contact.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
    VceLog(1, kStorageSender,
           "Trying to get line for accountId %d with invalid contact '%s', line rinstance is '%s'", accountId,
           contact.c_str(), rinst.c_str());
    return {};
}

THolder<PjsipLine> ObjectsStorage::GetLineByCallId(int callId) {
    qp::stack::call::CallControl* calls = EngineStack::calls();
    if (calls == nullptr || callId < 0 || callId >= calls->maxCalls()) {
        return {};
    }
    StackCallInfo info;
    {
        PjsuaLocker locker;
        if (!info.read(calls, callId)) {
            return {};
        }
    }
    if (info->dialogLocalContact.empty()) {
        return {};
    }
    const std::string& uri = info->dialogLocalContact;
    std::string rinst;
    const size_t colon = uri.find(':');
    const std::string_view scheme(uri.data(), colon == std::string::npos ? uri.size() : colon);
    const size_t lt = uri.find('<');
    const char* inner = uri.c_str() + (lt == std::string::npos ? 0 : lt + 1);
    if (equalsNoCase(scheme, "sip") || equalsNoCase(scheme, "sips") || strncasecmp(inner, "sip:", 4) == 0 ||
        strncasecmp(inner, "sips:", 5) == 0) {
        rinst = RinstanceOf(uri);
    }
    THolder<PjsipLine> line = lines.get(info->account);
    if (line.isUsable() && line->regInstanceValue() == rinst) {
        return line;
    }
    VceLog(
        1, kStorageSender,
        "Trying to get line for callId %d, accountId %d with invalid rinstance '%s', line rinstance is '%s'",
        callId, info->account, rinst.c_str(), line.isUsable() ? line->regInstanceValue().c_str() : "");
    return {};
}

THolder<IStackCall> ObjectsStorage::GetCall(int callId, const qp::stack::call::CallInfo* info) {
    THolder<IStackCall> call = calls.get(callId);
    if (!call.isUsable()) {
        return {};
    }
    StackCallInfo read;
    std::string_view stackCallId;
    if (info != nullptr) {
        stackCallId = info->callId;
    } else {
        PjsuaLocker locker;
        if (read.read(EngineStack::calls(), callId)) {
            stackCallId = read->callId;
        }
    }
    const std::string mine = call->sipCallId();
    if (std::string_view(mine).substr(0, 32) != stackCallId.substr(0, 32)) {
        const std::string theirs(stackCallId);
        VceLog(1, "PjsipCall", "******** CheckStrCallId: call_ids different: '%.*s' and '%.*s'", 32,
               mine.c_str(), 32, theirs.c_str());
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
