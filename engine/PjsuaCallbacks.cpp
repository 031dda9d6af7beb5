#include "engine/PjsuaCallbacks.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICall.h"
#include "engine/ILineListener.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipLine.h"
#include "engine/PjsuaLocker.h"
#include "engine/StackCallInfo.h"
#include "stack/SipStack.h"
#include "stack/call/CallControl.h"
#include "stack/media/CodecManager.h"
#include "stack/media/MediaEndpoint.h"

using MTObjects::THolder;
namespace call = qp::stack::call;
namespace media = qp::stack::media;

namespace {

constexpr const char* kCallbacksSender = "PjsuaCallbacks";

bool readCall(StackCallInfo& info, call::CallId id) {
    PjsuaLocker locker;
    return info.read(EngineStack::calls(), id);
}

// The host the line's account uses towards its registrar, when the line has no STUN server.
std::string accountHost(const THolder<PjsipLine>& line) {
    if (!line.isUsable() || !line->withConfiguration([](const LineCfg& c) { return c.stunServer.empty(); })) {
        return {};
    }
    qp::stack::SipStack* stack = EngineStack::sip();
    if (stack == nullptr) {
        return {};
    }
    PjsuaLocker locker;
    auto addr = stack->accountLocalAddr(line->getAccountId());
    return addr ? std::move(addr->host) : std::string();
}

// Whether two numeric addresses are of one family: the account's address stands for the call's only then
// (a call on IPv6 from a line registered over IPv4 keeps the address its media took).
bool sameFamily(const std::string& a, const std::string& b) {
    return (a.find(':') == std::string::npos) == (b.find(':') == std::string::npos);
}

}  // namespace

void ParseMwiCounts(const std::string& body, int* unread, int* old) {
    *unread = 0;
    *old = 0;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t eol = body.find('\n', pos);
        std::string line = body.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? body.size() : eol + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }),
                   name.end());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (name != "voice-message") {
            continue;
        }
        // "new/old" then an optional "(urgent-new/urgent-old)".
        const char* p = line.c_str() + colon + 1;
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        if (end == p || *end != '/') {
            return;
        }
        const char* q = end + 1;
        long o = std::strtol(q, &end, 10);
        if (end == q) {
            return;
        }
        *unread = static_cast<int>(std::clamp(n, 0L, 1000000L));
        *old = static_cast<int>(std::clamp(o, 0L, 1000000L));
        return;
    }
}

void TweakSdpAudioMedia(call::SdpMedia& audio, const std::vector<std::string>& codecIds) {
    media::MediaEndpoint* ep = EngineStack::media();
    if (ep == nullptr) {
        return;
    }
    const media::CodecManager& codecs = ep->codecManager();
    for (auto& a : audio.attrs) {
        if (a.name == "rtcp") {
            a.value = a.value.substr(0, a.value.find(' '));
        }
    }
    audio.formats.clear();
    audio.bandwidths.clear();
    const bool staticRtpmap = media::mediaSwitches().addRtpmapForStaticPt;
    uint32_t maxBps = 0;
    for (const auto& id : codecIds) {
        auto found = codecs.findCodecsById(id);
        if (found.empty()) {
            continue;
        }
        const media::CodecEntry& e = found.front();
        media::CodecParam param;
        if (codecs.getDefaultParam(e.info, &param) != media::kOk) {
            continue;
        }
        call::SdpFormat f;
        f.pt = static_cast<int>(e.info.pt);
        f.name = e.info.encodingName;
        f.clockRate = e.info.pt == 9 ? 8000 : e.info.clockRate;
        f.channels = e.info.channelCount;
        f.rtpmap = e.info.pt >= 96 || staticRtpmap;
        std::string fmtp;
        bool cut = false;
        for (const auto& p : param.setting.decFmtp) {
            const size_t add = p.name.size() + p.value.size() + (p.name.empty() ? 0 : 1) + 1;
            if (fmtp.size() + std::to_string(f.pt).size() + add > 159) {
                cut = true;
                break;
            }
            fmtp += fmtp.empty() ? "" : ";";
            fmtp += p.name.empty() ? p.value : p.name + "=" + p.value;
        }
        f.fmtp = fmtp;
        audio.formats.push_back(f);
        maxBps = std::max(maxBps, param.info.maxBps);
        if (cut) {
            // The fmtp text would not fit its buffer: the rest of the line is left out, as before.
            return;
        }
    }
    if (media::mediaSwitches().telephoneEventsEnabled) {
        call::SdpFormat te;
        te.pt = 101;
        te.name = "telephone-event";
        te.clockRate = 8000;
        te.fmtp = "0-15";
        audio.formats.push_back(te);
    }
    for (auto& [type, value] : media::bandwidthLines(maxBps)) {
        audio.bandwidths.push_back({type, value});
    }
}

// --- SIP side -------------------------------------------------------------------------------

void PjsuaCallbacks::onRegState(qp::stack::AccountId id, const qp::stack::RegState& st) {
    VceLog(1, kCallbacksSender,
           "******* ON_REG_STATE2 ********* acc_id %d, status %d, code %d, expiration %u", id, st.status,
           st.code, st.expires);
    THolder<PjsipLine> line = ObjectsStorage::instance().GetLine(id);
    if (line.isUsable()) {
        line->on_reg_state(st);
        return;
    }
    EngineLogf("Got on_reg_state for deleted line acc_id %d, unregistering", id);
    if (qp::stack::SipStack* stack = EngineStack::sip()) {
        stack->removeAccount(id);
    }
}

void PjsuaCallbacks::onPager(const qp::stack::PagerInfo& info) {
    if (info.body.empty() || info.mimeType.empty()) {
        return;
    }
    if (info.mimeType != "text/plain" && info.mimeType != "x-chat/control") {
        return;
    }
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(info.callId);
    if (!c.isUsable()) {
        VceLog(1, kCallbacksSender, "on_pager2: no call call_id = %d", info.callId);
        return;
    }
    c->onPager(info);
}

void PjsuaCallbacks::onMwiInfo(qp::stack::AccountId id, const qp::stack::SipMessage& notify) {
    VceLog(1, kCallbacksSender, "*** on_mwi_info acc_id = %d", id);
    THolder<PjsipLine> line = ObjectsStorage::instance().GetLine(id);
    if (!line.isUsable() || notify.body.empty()) {
        return;
    }
    THolder<ILineListener> l = line->getListener();
    if (!l.isUsable()) {
        return;
    }
    int unread = 0, old = 0;
    ParseMwiCounts(notify.body, &unread, &old);
    VceLog(1, kCallbacksSender, "mwi: unread = %d, old = %d", unread, old);
    l->message_waiting(THolder<ILine>(line.get()), unread, old);
}

void PjsuaCallbacks::onTransportState(qp::stack::TransportId, qp::stack::TransportState,
                                      const qp::stack::TlsInfo& info) {
    if (!info.hasLocalCert) {
        VceLog(3, kCallbacksSender, "TLS certificate has no local certificate info");
    }
    if (!info.hasRemoteCert) {
        VceLog(3, kCallbacksSender, "TLS certificate has no remote certificate info");
        return;
    }
    const std::string where = info.remote.toString();
    VceLog(4, kCallbacksSender, "TLS certificate info of [%s]:\n  subject: %s\n  issuer: %s", where.c_str(),
           info.remoteSubject.c_str(), info.remoteIssuer.c_str());
    if (info.verifyStatus != 0) {
        VceLog(3, kCallbacksSender, "TLS certificate verification result of [%s]:", where.c_str());
        for (size_t i = 0; i < info.verifyMessages.size() && i < 32; ++i) {
            VceLog(3, kCallbacksSender, "  - %s", info.verifyMessages[i].c_str());
        }
    } else {
        VceLog(3, kCallbacksSender, "TLS certificate has no errors");
    }
}

// --- call side ------------------------------------------------------------------------------

void PjsuaCallbacks::onIncomingCall(qp::stack::AccountId account, call::CallId id,
                                    const qp::stack::SipMessage& invite) {
    VceLog(1, kCallbacksSender, "*** on_incoming_call call_id = %d", id);
    call::CallControl* cc = EngineStack::calls();
    if (cc == nullptr) {
        return;
    }
    THolder<PjsipLine> line = ObjectsStorage::instance().GetLine(account);
    if (!line.isUsable()) {
        cc->answer(id, 404);
        return;
    }
    cc->answer(id, 180);
    IncomingCallFactory make = ObjectsStorage::instance().incomingCallFactory();
    THolder<IStackCall> c = make ? make(line, id, invite) : THolder<IStackCall>();
    if (!c.isUsable()) {
        // Nothing can carry the call: refuse it rather than leave it ringing with no owner.
        cc->hangup(id, 480);
        return;
    }
    ObjectsStorage::instance().calls.put(id, c);
}

void PjsuaCallbacks::onCallState(call::CallId id, const call::CallEvent& e) {
    StackCallInfo info;
    if (!readCall(info, id)) {
        return;
    }
    VceLog(1, kCallbacksSender, "************ ON_CALL_STATE id = %d, state = %d (%s) *************", id,
           static_cast<int>(info->state), info->stateText.c_str());
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(id, &*info);
    if (!c.isUsable()) {
        VceLog(1, kCallbacksSender, "on_call_state: no call call_id = %d", id);
        return;
    }
    c->onCallState(*info, e);
    // A call placed from the listener may have taken the id already: only this call leaves.
    if (info->state == call::InviteState::Disconnected && ObjectsStorage::instance().calls.get(id) == c) {
        VceLog(1, kCallbacksSender, "************** removing call: call_id %d", id);
        ObjectsStorage::instance().calls.erase(id);
    }
}

void PjsuaCallbacks::onCallMediaState(call::CallId id) {
    StackCallInfo info;
    if (!readCall(info, id)) {
        return;
    }
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(id, &*info);
    if (c.isUsable()) {
        c->onCallMediaState(*info);
    }
}

void PjsuaCallbacks::onCallTsxState(call::CallId id, const call::TsxEvent& e) {
    VceLog(1, kCallbacksSender, "*********** on_tsx_state call_id = %d, tsx role = %d, tsx state = %s", id,
           static_cast<int>(e.role), call::tsxStateName(e.state));
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(id);
    if (!c.isUsable()) {
        VceLog(1, kCallbacksSender, "on_tsx_state: no call call_id = %d", id);
        return;
    }
    c->onCallTsxState(e);
}

void PjsuaCallbacks::onCallTransferStatus(call::CallId id, int code, const std::string& reason, bool final,
                                          bool* /*keepSubscription*/) {
    VceLog(1, kCallbacksSender, "********** CALL_TRANSFER_STATUS ******** call %d, code %d %s, final %d", id,
           code, reason.c_str(), final ? 1 : 0);
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(id);
    if (!c.isUsable()) {
        VceLog(1, kCallbacksSender, "on_call_transfer_status: no call call_id = %d", id);
        return;
    }
    c->onTransferStatus(code, reason, final);
}

int PjsuaCallbacks::onCallTransferRequest(call::CallId id, const std::string& referTo,
                                          const qp::stack::SipMessage&) {
    VceLog(1, kCallbacksSender, "********** on_call_transfer_request ******** call %d", id);
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(id);
    if (!c.isUsable()) {
        // No engine object would own the new call: refuse.
        VceLog(1, kCallbacksSender, "on_call_transfer_request: no call call_id = %d", id);
        return 603;
    }
    return c->onTransferRequest(referTo);
}

void PjsuaCallbacks::onCallReplaced(call::CallId oldCall, call::CallId newCall) {
    VceLog(1, kCallbacksSender, "*************** on_call_replaced old_call_id = %d, new_call_id = %d",
           oldCall, newCall);
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(oldCall);
    if (!c.isUsable()) {
        VceLog(1, kCallbacksSender, "on_call_replaced: no call call_id = %d", oldCall);
        return;
    }
    c->onReplaced(newCall);
}

call::RedirectOp PjsuaCallbacks::onCallRedirected(call::CallId, const std::string&,
                                                  const qp::stack::SipMessage&) {
    return call::RedirectOp::Accept;
}

void PjsuaCallbacks::onCallRxOffer(call::CallId id, const call::SdpSession&, call::CallSetting* setting) {
    VceLog(1, kCallbacksSender, "*************** on_call_rx_offer, call_id = %d", id);
    if (setting != nullptr) {
        setting->videoCount = 0;
    }
}

void PjsuaCallbacks::onCallSdpCreated(call::CallId id, call::SdpSession& sdp, const call::SdpSession*) {
    THolder<PjsipLine> line = ObjectsStorage::instance().GetLineByCallId(id);
    const std::string host = accountHost(line);
    if (!host.empty() && sameFamily(host, sdp.connAddr.empty() ? sdp.originAddr : sdp.connAddr)) {
        sdp.originAddr = host;
    }
}

void PjsuaCallbacks::onCallAudioMediaCreated(call::CallId id, call::SdpMedia& audio) {
    THolder<PjsipLine> line = ObjectsStorage::instance().GetLineByCallId(id);
    if (!line.isUsable()) {
        return;
    }
    const std::string host = accountHost(line);
    if (!host.empty() && !audio.connAddr.empty() && sameFamily(host, audio.connAddr)) {
        audio.connAddr = host;
    }
    const std::vector<std::string> codecs =
        line->withConfiguration([](const LineCfg& c) { return c.audioCodecs; });
    if (!codecs.empty() && codecs.size() <= 32) {
        TweakSdpAudioMedia(audio, codecs);
    }
}

std::shared_ptr<media::MediaTransport> PjsuaCallbacks::onCreateMediaTransport(
    call::CallId id, unsigned mediaIndex, std::shared_ptr<media::MediaTransport> base, unsigned) {
    if (!m_tunnelMedia) {
        return base;
    }
    StackCallInfo info;
    qp::stack::SipStack* stack = EngineStack::sip();
    if (!readCall(info, id) || stack == nullptr) {
        return base;
    }
    int transport = qp::stack::kInvalidId;
    {
        PjsuaLocker locker;
        if (auto cfg = stack->accountConfig(info->account)) {
            transport = cfg->transport;
        }
        if (auto t = stack->transportInfo(transport); !t || t->type != qp::stack::TransportType::Tunnel) {
            return base;
        }
    }
    auto replaced = m_tunnelMedia(transport, id, mediaIndex, base);
    return replaced ? replaced : base;
}

void PjsuaCallbacks::onDtmfDigit(call::CallId id, char digit) {
    THolder<IStackCall> c = ObjectsStorage::instance().GetCall(id);
    if (c.isUsable()) {
        c->onDtmfDigit(digit);
    }
}
