/*
 * Plays the call stack for tests: operations are logged and checked against a table of calls,
 * while the fire functions act as the network and run the matching callback. One mutex guards the
 * table, the log, the planned failures and the callback pointer. Functions that report pick the
 * callback under the lock and run it after unlocking, so a callback may call back into the object.
 * The Locked helpers and record expect the caller to hold the mutex, which is not recursive.
 */
#include "stack/call/FakeCallControl.h"

#include <cerrno>

#include "stack/media/MediaStatus.h"

namespace qp::stack::call {

// The pointer is not owned and must outlive the reports that use it. Null sends later reports to
// defaults_. A report that has already picked its pointer still uses the old one.
void FakeCallControl::setCallbacks(CallCallbacks* callbacks) {
    std::lock_guard<std::mutex> lock(m_);
    cb_ = callbacks;
}

// Ids come in rising order. A call whose Disconnected report is running is no longer among them.
std::vector<CallId> FakeCallControl::enumCalls() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<CallId> ids;
    for (const auto& c : calls_) {
        if (c) {
            ids.push_back(c->info.id);
        }
    }
    return ids;
}

// Takes no lock of its own: enumCalls locks the same mutex, and a second lock on this thread would
// deadlock.
int FakeCallControl::callCount() const {
    return static_cast<int>(enumCalls().size());
}

bool FakeCallControl::isActive(CallId id) const {
    std::lock_guard<std::mutex> lock(m_);
    return id >= 0 && id < kMaxCalls && calls_[static_cast<size_t>(id)].has_value();
}

// The table is asked before reporting_. If a callback places a new call that takes over the id of
// the ended one, the answer is about the new call.
std::optional<CallInfo> FakeCallControl::info(CallId id) const {
    std::lock_guard<std::mutex> lock(m_);
    if (id < 0 || id >= kMaxCalls) {
        return std::nullopt;
    }
    if (calls_[static_cast<size_t>(id)]) {
        return calls_[static_cast<size_t>(id)]->info;
    }
    if (reporting_ && reporting_->info.id == id) {
        return reporting_->info;  // the ended call, while its Disconnected report runs
    }
    return std::nullopt;
}

// Unlike info(), this does not reach an ended call during its report; it returns false then.
bool FakeCallControl::setUserData(CallId id, void* data) {
    std::lock_guard<std::mutex> lock(m_);
    if (id < 0 || id >= kMaxCalls || !calls_[static_cast<size_t>(id)]) {
        return false;
    }
    calls_[static_cast<size_t>(id)]->info.userData = data;
    return true;
}

// Goes through info(), which does the locking, so the pointer can still be read during the
// Disconnected report.
void* FakeCallControl::userData(CallId id) const {
    auto i = info(id);
    return i ? i->userData : nullptr;
}

// Takes the lowest free slot, and the slot index is the id: with 0 and 2 in use the next call gets
// 1. Ids are reused, but nextSerial_ keeps counting, so the generated Call-IDs differ. A full
// table gives kInvalidId and uses up no serial.
CallId FakeCallControl::allocLocked(AccountId account, CallRole role) {
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (!calls_[i]) {
            Entry e;
            e.info.id = static_cast<CallId>(i);
            e.info.account = account;
            e.info.role = role;
            e.info.inviteTsxRole = role;
            e.info.callId = "fake-call-" + std::to_string(nextSerial_++);
            calls_[i] = e;
            return static_cast<CallId>(i);
        }
    }
    return kInvalidId;
}

// A planned failure works once: it is erased as it is handed out. Without a plan, *err is left
// alone.
bool FakeCallControl::failLocked(const std::string& op, int* err) {
    auto it = failNext_.find(op);
    if (it == failNext_.end()) {
        return false;
    }
    *err = it->second;
    failNext_.erase(it);
    return true;
}

void FakeCallControl::record(const std::string& line) {
    ops_.push_back(line);
}

int FakeCallControl::makeCall(AccountId account, const std::string& uri, const CallSetting&, void* userData,
                              const MsgData& msg, CallId* out) {
    CallCallbacks* cb = nullptr;
    CallId id = kInvalidId;
    {
        std::lock_guard<std::mutex> lock(m_);
        // Logged before the checks, so attempts that fail or find the table full show up in
        // operations() too.
        record("makeCall " + std::to_string(account) + " " + uri);
        int err = 0;
        // Comes before the allocation, so a planned failure takes no slot and runs no callback.
        if (failLocked("makeCall", &err)) {
            return err;
        }
        id = allocLocked(account, CallRole::Uac);
        if (id == kInvalidId) {
            return EBUSY;
        }
        Entry& e = *calls_[static_cast<size_t>(id)];
        e.info.state = InviteState::Calling;
        e.info.stateText = inviteStateName(e.info.state);
        e.info.remoteInfo = "<" + uri + ">";
        e.info.userData = userData;
        e.info.hasInviteTsx = true;
        e.lastMsg = msg;
        cb = cb_ ? cb_ : &defaults_;
    }
    // Set before the callback, so that code run from it can already see the new id in the caller's
    // variable.
    if (out) {
        *out = id;
    }
    cb->onCallState(id, CallEvent{});
    return 0;
}

// The common part of the operations on a live call.
#define QP_FAKE_OP(name, line)                                           \
    std::lock_guard<std::mutex> lock(m_);                                \
    record(line);                                                        \
    int err = 0;                                                         \
    if (failLocked(name, &err)) {                                        \
        return err;                                                      \
    }                                                                    \
    if (id < 0 || id >= kMaxCalls || !calls_[static_cast<size_t>(id)]) { \
        return ENOENT;                                                   \
    }                                                                    \
    Entry& e = *calls_[static_cast<size_t>(id)];

// QP_FAKE_OP holds the lock until the function returns. It logs first, then takes a planned
// failure, then checks the id, so a planned error wins over ENOENT. After it, e is the live call's
// entry. The INVITE state does not move here; the test does that with fireState.
int FakeCallControl::answer(CallId id, int code, const std::string&, const MsgData& msg) {
    QP_FAKE_OP("answer", "answer " + std::to_string(id) + " " + std::to_string(code));
    e.lastMsg = msg;
    return 0;
}

int FakeCallControl::hangup(CallId id, int code, const std::string&, const MsgData& msg) {
    QP_FAKE_OP("hangup", "hangup " + std::to_string(id) + " " + std::to_string(code));
    e.lastMsg = msg;
    return 0;
}

void FakeCallControl::hangupAll() {
    // Works on a copy of the ids, since hangup locks for itself. Each call is logged as with code
    // 0, for example "hangup 2 0", and stays in the table.
    for (CallId id : enumCalls()) {
        hangup(id);
    }
}

int FakeCallControl::setHold(CallId id, const MsgData* msg) {
    QP_FAKE_OP("setHold", "setHold " + std::to_string(id));
    // Null leaves the message data of the earlier operation in place, so lastMsgData does not show
    // that this one had none.
    if (msg) {
        e.lastMsg = *msg;
    }
    return 0;
}

int FakeCallControl::reinvite(CallId id, const CallSetting& setting, const MsgData* msg) {
    // Of the setting, just the flags are kept, in the log line; the stream counts are not
    // recorded.
    QP_FAKE_OP("reinvite", "reinvite " + std::to_string(id) + " flags=" + std::to_string(setting.flags));
    if (msg) {
        e.lastMsg = *msg;
    }
    return 0;
}

int FakeCallControl::transfer(CallId id, const std::string& dest, const MsgData& msg) {
    QP_FAKE_OP("transfer", "transfer " + std::to_string(id) + " " + dest);
    e.lastMsg = msg;
    return 0;
}

int FakeCallControl::transferReplaces(CallId id, CallId dest, unsigned options, const MsgData& msg) {
    QP_FAKE_OP("transferReplaces", "transferReplaces " + std::to_string(id) + " " + std::to_string(dest) +
                                       " options=" + std::to_string(options));
    // Checked after the log line and the planned failure. On ENOENT the call keeps its earlier
    // message data.
    if (dest < 0 || dest >= kMaxCalls || !calls_[static_cast<size_t>(dest)]) {
        return ENOENT;
    }
    e.lastMsg = msg;
    return 0;
}

int FakeCallControl::transferProgress(CallId id, int code, const std::string&) {
    // Neither the reason nor the code's range is looked at, and no accepted REFER is needed,
    // unlike in the real transferProgress.
    QP_FAKE_OP("transferProgress", "transferProgress " + std::to_string(id) + " " + std::to_string(code));
    (void)e;
    return 0;
}

int FakeCallControl::sendRequest(CallId id, const std::string& method, const MsgData& msg, uint64_t) {
    QP_FAKE_OP("sendRequest", "sendRequest " + std::to_string(id) + " " + method);
    e.lastMsg = msg;
    return 0;
}

int FakeCallControl::sendMessage(CallId id, const std::string& mimeType, const std::string& body,
                                 const MsgData& msg, uint64_t) {
    QP_FAKE_OP("sendMessage", "sendMessage " + std::to_string(id) + " " + mimeType);
    e.lastMsg = msg;
    // The separate arguments win over the content type and body in msg. The token is dropped, so a
    // test that expects it back must put it into the event for fireTsx.
    e.lastMsg.contentType = mimeType;
    e.lastMsg.body = body;
    return 0;
}

int FakeCallControl::dialDtmf(CallId id, const std::string& digits) {
    QP_FAKE_OP("dialDtmf", "dialDtmf " + std::to_string(id) + " " + digits);
    // This result is a media status code, whereas the early returns above give ENOENT or the
    // planned error.
    return e.telephoneEvent ? media::kOk : media::kERemoteNoRfc2833;
}

#undef QP_FAKE_OP

std::vector<std::string> FakeCallControl::operations() const {
    std::lock_guard<std::mutex> lock(m_);
    return ops_;
}

// Clears the log alone; calls, their message data and planned failures stay.
void FakeCallControl::clearOperations() {
    std::lock_guard<std::mutex> lock(m_);
    ops_.clear();
}

MsgData FakeCallControl::lastMsgData(CallId id) const {
    // An unknown id gives empty data. The data leaves the table with the call, so read it before
    // firing Disconnected.
    std::lock_guard<std::mutex> lock(m_);
    if (id < 0 || id >= kMaxCalls || !calls_[static_cast<size_t>(id)]) {
        return {};
    }
    return calls_[static_cast<size_t>(id)]->lastMsg;
}

void FakeCallControl::failNext(const std::string& operation, int err) {
    std::lock_guard<std::mutex> lock(m_);
    // A second plan for the same name replaces an unused first one. The name is not checked, so a
    // misspelt one just never matches. With err 0 the operation returns 0 right after its log
    // line, without doing its work.
    failNext_[operation] = err;
}

// Unknown ids are ignored. The setting belongs to the call, not the id: a new call in the same
// slot starts without it.
void FakeCallControl::setTelephoneEvent(CallId id, bool offered) {
    std::lock_guard<std::mutex> lock(m_);
    if (id >= 0 && id < kMaxCalls && calls_[static_cast<size_t>(id)]) {
        calls_[static_cast<size_t>(id)]->telephoneEvent = offered;
    }
}

std::shared_ptr<media::MediaStream> FakeCallControl::stream(CallId id) const {
    std::lock_guard<std::mutex> lock(m_);
    if (id >= 0 && id < kMaxCalls && calls_[static_cast<size_t>(id)]) {
        return calls_[static_cast<size_t>(id)]->stream;
    }
    return nullptr;
}

// The entry shares ownership of the stream. On Disconnected, stream() gives null at once, but the
// entry in reporting_ holds the stream until the report returns.
void FakeCallControl::setStream(CallId id, std::shared_ptr<media::MediaStream> stream) {
    std::lock_guard<std::mutex> lock(m_);
    if (id >= 0 && id < kMaxCalls && calls_[static_cast<size_t>(id)]) {
        calls_[static_cast<size_t>(id)]->stream = std::move(stream);
    }
}

void FakeCallControl::editInfo(CallId id, const std::function<void(CallInfo&)>& edit) {
    std::lock_guard<std::mutex> lock(m_);
    if (id >= 0 && id < kMaxCalls && calls_[static_cast<size_t>(id)]) {
        // Runs with the lock held, so edit must not call into this object. It must leave id alone,
        // since enumCalls reads it from here, and a changed state does not update stateText.
        edit(calls_[static_cast<size_t>(id)]->info);
    }
}

CallId FakeCallControl::fireIncoming(AccountId account, const SipMessage& invite) {
    CallCallbacks* cb;
    CallId id;
    {
        std::lock_guard<std::mutex> lock(m_);
        id = allocLocked(account, CallRole::Uas);
        if (id == kInvalidId) {
            return kInvalidId;
        }
        Entry& e = *calls_[static_cast<size_t>(id)];
        e.info.state = InviteState::Incoming;
        e.info.stateText = inviteStateName(e.info.state);
        e.info.remoteInfo = invite.fromUri;
        e.info.localInfo = invite.toUri;
        // The INVITE's own Call-ID replaces the generated one; an empty one leaves "fake-call-N"
        // in place.
        if (!invite.callId.empty()) {
            e.info.callId = invite.callId;
        }
        if (const auto* c = invite.header("Contact")) {
            e.info.remoteContact = *c;
        }
        e.info.hasInviteTsx = true;
        cb = cb_ ? cb_ : &defaults_;
    }
    // The callback may already end the call, so the id returned below need not be live any more.
    cb->onIncomingCall(account, id, invite);
    return id;
}

// An id without a live call does nothing and runs no callback. The order of states is not checked,
// so a test can fire them in any sequence.
void FakeCallControl::fireState(CallId id, InviteState state, int code, const std::string& reason,
                                std::shared_ptr<const SipMessage> msg) {
    CallCallbacks* cb;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (id < 0 || id >= kMaxCalls || !calls_[static_cast<size_t>(id)]) {
            return;
        }
        Entry& e = *calls_[static_cast<size_t>(id)];
        e.info.state = state;
        e.info.stateText = inviteStateName(state);
        // Code 0 keeps the earlier status: after a fired 180, Confirmed without a code still shows
        // 180 in lastStatus.
        if (code) {
            e.info.lastStatus = code;
            e.info.lastStatusText = reason;
        }
        if (state == InviteState::Confirmed || state == InviteState::Disconnected) {
            e.info.hasInviteTsx = false;
        }
        if (state == InviteState::Disconnected) {
            e.info.mediaStatus = CallMediaStatus::None;
            e.info.confSlot = -1;
        }
        cb = cb_ ? cb_ : &defaults_;
    }
    CallEvent ev;
    ev.msg = std::move(msg);
    if (state != InviteState::Disconnected) {
        cb->onCallState(id, ev);
        return;
    }
    // As the real stack: the id is free before the report (a call placed from it may take the id), and
    // info() answers for the ended call until the report returns.
    std::optional<Entry> before;
    {
        std::lock_guard<std::mutex> lock(m_);
        // Reports can nest: a callback for call 0 may fire Disconnected for call 1. The outer
        // entry waits in before, and info(0) answers again once the inner report is over.
        before = std::move(reporting_);
        reporting_ = std::move(calls_[static_cast<size_t>(id)]);
        // A moved-from optional still counts as holding a value, so without the reset the id would
        // stay taken.
        calls_[static_cast<size_t>(id)].reset();
    }
    cb->onCallState(id, ev);
    std::lock_guard<std::mutex> lock(m_);
    reporting_ = std::move(before);
}

void FakeCallControl::fireMedia(CallId id, CallMediaStatus status, int confSlot) {
    CallCallbacks* cb;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (id < 0 || id >= kMaxCalls || !calls_[static_cast<size_t>(id)]) {
            return;
        }
        CallInfo& i = calls_[static_cast<size_t>(id)]->info;
        i.mediaStatus = status;
        i.confSlot = confSlot;
        CallMediaInfo m;
        m.status = status;
        m.confSlot = confSlot;
        // Replaces the whole list with one audio entry. Its direction stays Inactive whatever the
        // status, so a test that needs another one sets it with editInfo.
        i.media = {m};
        cb = cb_ ? cb_ : &defaults_;
    }
    cb->onCallMediaState(id);
}

// The id is passed on without a look at the table, and the call's information does not change; a
// test that needs hasInviteTsx to follow edits it itself.
void FakeCallControl::fireTsx(CallId id, const TsxEvent& event) {
    CallCallbacks* cb;
    {
        std::lock_guard<std::mutex> lock(m_);
        cb = cb_ ? cb_ : &defaults_;
    }
    cb->onCallTsxState(id, event);
}

bool FakeCallControl::fireTransferStatus(CallId id, int code, const std::string& reason, bool final) {
    CallCallbacks* cb;
    {
        std::lock_guard<std::mutex> lock(m_);
        cb = cb_ ? cb_ : &defaults_;
    }
    // Starts as true for progress and false for a final status, and that is the result if the
    // callback does not touch it.
    bool keep = !final;
    cb->onCallTransferStatus(id, code, reason, final, &keep);
    return keep;
}

int FakeCallControl::fireTransferRequest(CallId id, const std::string& referTo, const SipMessage& refer) {
    CallCallbacks* cb;
    {
        std::lock_guard<std::mutex> lock(m_);
        cb = cb_ ? cb_ : &defaults_;
    }
    return cb->onCallTransferRequest(id, referTo, refer);
}

// The new call gets its slot while old still has its own, so the ids differ and a free slot is
// needed. The old call stays live until the test fires its Disconnected.
CallId FakeCallControl::fireReplaced(CallId old) {
    CallCallbacks* cb;
    CallId id;
    {
        std::lock_guard<std::mutex> lock(m_);
        id = allocLocked(kInvalidId, CallRole::Uas);
        if (id == kInvalidId) {
            return kInvalidId;
        }
        // If old is not live, the account stays kInvalidId and the callback still runs.
        if (old >= 0 && old < kMaxCalls && calls_[static_cast<size_t>(old)]) {
            calls_[static_cast<size_t>(id)]->info.account = calls_[static_cast<size_t>(old)]->info.account;
        }
        CallInfo& i = calls_[static_cast<size_t>(id)]->info;
        i.state = InviteState::Confirmed;
        i.stateText = inviteStateName(i.state);
        i.lastStatus = 200;
        i.lastStatusText = "OK";
        cb = cb_ ? cb_ : &defaults_;
    }
    cb->onCallReplaced(old, id);
    return id;
}

// Hands back the callback's answer without acting on it: after Accept or Stop the test must fire
// the states that follow.
RedirectOp FakeCallControl::fireRedirect(CallId id, const std::string& target, const SipMessage& response) {
    CallCallbacks* cb;
    {
        std::lock_guard<std::mutex> lock(m_);
        cb = cb_ ? cb_ : &defaults_;
    }
    return cb->onCallRedirected(id, target, response);
}

// The digit is passed on as given; setTelephoneEvent affects dialDtmf, not digits that arrive.
void FakeCallControl::fireDtmf(CallId id, char digit) {
    CallCallbacks* cb;
    {
        std::lock_guard<std::mutex> lock(m_);
        cb = cb_ ? cb_ : &defaults_;
    }
    cb->onDtmfDigit(id, digit);
}

}  // namespace qp::stack::call
