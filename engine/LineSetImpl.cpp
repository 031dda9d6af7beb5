/*
 * Runs several SIP lines as one through a small state machine: Register starts the lines, and
 * their registered and unregistered events move the state on. setConfiguration has to come first,
 * because it fills `effective`, from which the lines are built. A round ends with a winner in
 * currentLine, with a stop through Unregister, or with a wait that RetryStep ends by calling
 * Register again. makeCall goes through currentLine and returns an empty call while there is none.
 * Event handlers call public operations with the lock held, which works only because it is
 * recursive.
 */
#include "engine/LineSetImpl.h"

#include <algorithm>
#include <climits>

#include "engine/CallSet.h"
#include "engine/EngineLog.h"
#include "engine/IBizCallFactory.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipLine.h"

using MTObjects::SynchLocker;
using MTObjects::THolder;

namespace VCE {

namespace {

// The engine's timer heap, for sets without a test timer.
class HeapRetryTimer : public RetryTimer {
public:
    TimerHeap::Handle Schedule(TimerHeap::Owner owner, TimerHeap::Closure fn, int32_t delayMs) override {
        return ObjectsStorage::instance().timerHeap.Schedule(std::move(owner), std::move(fn), delayMs, false);
    }
    void Cancel(TimerHeap::Handle handle) override { ObjectsStorage::instance().timerHeap.Cancel(handle); }
};

// One instance serves all sets without their own timer; it holds no state, so sharing it is
// harmless.
HeapRetryTimer& heapTimer() {
    static HeapRetryTimer t;
    return t;
}

// Everything but the fields the merge ignores.
LineCfg withoutDeviceFields(LineCfg c) {
    // setConfiguration has already numbered empty prefixes, so two otherwise equal lines hold "0"
    // and "1" here and would differ without this.
    c.rinstancePrefix.clear();
    c.pushToken.clear();
    c.makeCallHeader = false;
    c.tunnelServer.clear();
    c.tunnelPort = 0;
    c.tunnelPassword.clear();
    return c;
}

bool sameTunnel(const LineCfg& a, const LineCfg& b) {
    return a.tunnelServer == b.tunnelServer && a.tunnelPort == b.tunnelPort &&
           a.tunnelPassword == b.tunnelPassword;
}

// The cast yields null for a line that is not an ISipLine, so test the result with isUsable.
THolder<ISipLine> asSipLine(const THolder<ILine>& line) {
    return THolder<ISipLine>(dynamic_cast<ISipLine*>(line.get()));
}

}  // namespace

bool LineSetImpl::SameLine(const LineCfg& a, const LineCfg& b) {
    LineCfg x = a, y = b;
    x.pushToken.clear();
    y.pushToken.clear();
    x.makeCallHeader = y.makeCallHeader = false;
    return x == y;
}

LineSetImpl::LineSetImpl(THolder<IBizCallFactory>, THolder<ILineSetListener> l, THolder<ICallListener> calls)
    : listener(std::move(l)), callListener(std::move(calls)) {}

LineSetImpl::~LineSetImpl() = default;

void LineSetImpl::setLineMaker(LineMaker m) {
    SynchLocker<> l(lock);
    maker = std::move(m);
}

void LineSetImpl::setRetryTimer(RetryTimer* t) {
    SynchLocker<> l(lock);
    timer = t;
}

// The set passes itself as listener, which is how line events reach it. The line comes back
// unconfigured, so the caller must call setConfiguration on it before registering. Call with the
// lock held.
THolder<ISipLine> LineSetImpl::MakeLine() {
    THolder<ILineListener> self(static_cast<ILineListener*>(this));
    if (maker) {
        return maker(self, callListener);
    }
    return THolder<ISipLine>(new PjsipLine(CF(), self, callListener));
}

// Compares object identity, not configuration. Returns -1 for a line the set has already let go,
// which the event handlers use to recognise late events. Takes no lock itself.
int LineSetImpl::IndexOf(const THolder<ILine>& line) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<ILine*>(entries[i].line.get()) == line.get()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Callers loop over the copy and call the lines without the lock, while another thread may swap
// the entries.
std::vector<LineSetImpl::LineInfo> LineSetImpl::getLinesCopy() const {
    SynchLocker<> l(lock);
    return entries;
}

void LineSetImpl::CancelRetry() {
    if (retryTimer != TimerHeap::kNullHandle) {
        (timer ? *timer : heapTimer()).Cancel(retryTimer);
        retryTimer = TimerHeap::kNullHandle;
    }
}

void LineSetImpl::setConfiguration(const LineSetCfg& cfg) {
    SynchLocker<> l(lock);
    // Compared with the application's own list, not with `effective`, whose prefixes are filled in
    // and which may have lost a merged line.
    bool changed = cfg.lines.size() != requested.lines.size();
    for (size_t i = 0; !changed && i < cfg.lines.size(); ++i) {
        changed = !SameLine(cfg.lines[i], requested.lines[i]);
    }
    if (changed) {
        std::vector<LineInfo> old;
        old.swap(entries);
        for (auto& e : old) {
            e.line->Unregister(0, true);
        }
    }
    requested = cfg;
    effective = requested;
    for (size_t j = 0; j < effective.lines.size(); ++j) {
        LineCfg& c = effective.lines[j];
        c.rinstanceEnabled = true;
        // Gives lines without a prefix their position: two lines get "0" and "1". A prefix set by
        // the application stays.
        if (c.rinstancePrefix.empty()) {
            c.rinstancePrefix = std::to_string(j);
        }
    }
    keptIndex = -1;
    if (effective.lines.size() == 2 && effective.pairFlag) {
        const LineCfg& a = effective.lines[0];
        const LineCfg& b = effective.lines[1];
        if (withoutDeviceFields(a) == withoutDeviceFields(b)) {
            if (sameTunnel(a, b)) {
                effective.lines.pop_back();
                keptIndex = 0;
            } else if (a.tunnelServer.empty() != b.tunnelServer.empty()) {
                // Just one of the two has a tunnel here. Both share sipDomain, since the
                // comparison above includes it; a domain of "host:5060" gives "host". The
                // tunnelled line is kept only if its tunnel server is that host, otherwise both
                // lines stay.
                const std::string host = a.sipDomain.substr(0, a.sipDomain.find(':'));
                if (!b.tunnelServer.empty() && b.tunnelServer == host) {
                    // Erasing shifts the elements, so `a` and `b` must not be read after this
                    // point.
                    effective.lines.erase(effective.lines.begin());
                    keptIndex = 1;
                } else if (!a.tunnelServer.empty() && a.tunnelServer == host) {
                    effective.lines.pop_back();
                    keptIndex = 0;
                }
            }
        }
    }
    // Empty on first use, after a change, or after Unregister. Otherwise the existing lines stay
    // and just receive the new settings, such as a push token, without a new registration round.
    if (entries.empty()) {
        for (size_t j = 0; j < effective.lines.size(); ++j) {
            entries.emplace_back(MakeLine());
        }
    }
    for (size_t j = 0; j < entries.size() && j < effective.lines.size(); ++j) {
        entries[j].line->setConfiguration(effective.lines[j]);
    }
    if (changed && state != Idle) {
        // Register refuses any state but Idle, so an active set is put back first. An idle set
        // stays idle until the application registers it.
        state = Idle;
        Register();
    }
}

LineSetCfg LineSetImpl::getConfiguration() const {
    SynchLocker<> l(lock);
    return effective;
}

bool LineSetImpl::Register() {
    SynchLocker<> l(lock);
    if (state != Idle) {
        return false;
    }
    // A call from outside starts the attempts afresh; RetryStep puts its own count back
    // afterwards.
    retryCount = 0;
    if (entries.empty()) {
        // After Unregister: the lines come back from the configuration in use. The application's list and
        // the kept index stay as they were, so getRegisteredLineIndex still counts in the application's list.
        for (size_t j = 0; j < effective.lines.size(); ++j) {
            entries.emplace_back(MakeLine());
            entries.back().line->setConfiguration(effective.lines[j]);
        }
    }
    bool accepted = false;
    for (auto& e : entries) {
        e.Reset();
        if (e.line->Register()) {
            accepted = true;
        } else {
            // A refused line counts as failed with code 0, so the round does not wait for an event
            // from it.
            e.failed = true;
        }
    }
    if (accepted) {
        state = Registering;
    }
    return accepted;
}

bool LineSetImpl::Unregister(int32_t code) {
    SynchLocker<> l(lock);
    CancelRetry();
    state = Idle;
    std::vector<LineInfo> old;
    // The entries are emptied before the lines are called, so any event still under way finds no
    // index and cannot move the state.
    old.swap(entries);
    for (auto& e : old) {
        e.Reset();
        // Detached before the withdrawal, because Unregister with 407 makes the line report
        // `unregistered`, and the set tells its own listener once below.
        e.line->setListener(nullptr);
        e.line->Unregister(code, true);
    }
    if (listener.isUsable()) {
        listener->unregistered(me(), code);
    }
    return true;
}

bool LineSetImpl::IsRegistered() {
    SynchLocker<> l(lock);
    return state == Registered;
}

bool LineSetImpl::IsRegisteringActive() {
    SynchLocker<> l(lock);
    return state != Idle;
}

int32_t LineSetImpl::getRegisteredLineIndex() {
    SynchLocker<> l(lock);
    if (registeredIndex < 0) {
        return registeredIndex;
    }
    // After a merge there is a single line at index 0. If the second configuration was kept,
    // keptIndex turns that 0 into 1, its place in the application's list.
    return keptIndex >= 0 ? keptIndex : registeredIndex;
}

std::string LineSetImpl::getServerUA() {
    THolder<ISipLine> line;
    {
        // Only the copy is made under the lock; the line is called after its release. Both
        // makeCall overloads do the same.
        SynchLocker<> l(lock);
        line = currentLine;
    }
    return line.isUsable() ? line->getServerUA() : std::string();
}

THolder<ILineSetListener> LineSetImpl::getListener() {
    SynchLocker<> l(lock);
    return listener;
}

void LineSetImpl::setListener(THolder<ILineSetListener> l2) {
    SynchLocker<> l(lock);
    listener = std::move(l2);
}

void LineSetImpl::setCallListener(THolder<ICallListener> l2) {
    SynchLocker<> l(lock);
    callListener = l2;
    // Reaches the existing lines only; lines made later get the stored listener from MakeLine.
    for (auto& e : entries) {
        e.line->setCallListener(l2);
    }
}

THolder<ICallListener> LineSetImpl::getCallListener() {
    SynchLocker<> l(lock);
    return callListener;
}

THolder<ICall> LineSetImpl::makeCall(const char* destination, THolder<ICallListener> l2, const char* subject,
                                     bool video) {
    THolder<ISipLine> line;
    {
        SynchLocker<> l(lock);
        line = currentLine;
    }
    return line.isUsable() ? line->makeCall(destination, l2, subject, video) : THolder<ICall>();
}

THolder<ICall> LineSetImpl::makeCall(const char* from, const char* destination, THolder<ICallListener> l2,
                                     const char* subject, bool video) {
    THolder<ISipLine> line;
    {
        SynchLocker<> l(lock);
        line = currentLine;
    }
    return line.isUsable() ? line->makeCall(from, destination, l2, subject, video) : THolder<ICall>();
}

// The current line alone when it can; otherwise every line tries, and the set shows them as one call.
THolder<ICall> LineSetImpl::makePickupCall(const char* destination, const char* replaces,
                                           THolder<ICallListener> l2) {
    THolder<ISipLine> line;
    // Falls back to the set's call listener, whereas makeCall passes the given one on unchanged.
    THolder<ICallListener> chosen = l2.isUsable() ? l2 : getCallListener();
    {
        SynchLocker<> l(lock);
        line = currentLine;
    }
    std::vector<THolder<ICall>> calls;
    if (line.isUsable()) {
        if (auto call = line->makePickupCall(destination, replaces, chosen); call.isUsable()) {
            calls.push_back(call);
        }
    }
    if (calls.empty()) {
        for (auto& e : getLinesCopy()) {
            if (auto call = e.line->makePickupCall(destination, replaces, chosen); call.isUsable()) {
                calls.push_back(call);
            }
        }
    }
    return CallSet::create(calls, chosen);
}

bool LineSetImpl::dropForeignCall(const char* replaces, RejectMethod method) {
    bool any = false;
    for (auto& e : getLinesCopy()) {
        // The line's call stands left of `||` so that each line is asked even after one has
        // succeeded.
        any = e.line->dropForeignCall(replaces, method) || any;
    }
    return any;
}

bool LineSetImpl::divertForeignCall(const char* replaces, const char* destination) {
    bool any = false;
    for (auto& e : getLinesCopy()) {
        any = e.line->divertForeignCall(replaces, destination) || any;
    }
    return any;
}

// --- line events ----------------------------------------------------------------------------

void LineSetImpl::registered(THolder<ILine> line, std::string contact) {
    SynchLocker<> l(lock);
    const int idx = IndexOf(line);
    if (idx < 0) {
        // A line replaced by setConfiguration still has the set as listener and may register late;
        // it is withdrawn and destroyed here.
        if (auto stray = asSipLine(line); stray.isUsable()) {
            stray->Unregister(0, true);
        }
        return;
    }
    if (state == Registering || state == Retrying) {
        // A late success while a retry waits ends the wait.
        CancelRetry();
        // State and currentLine are set before the other lines are withdrawn, so their
        // `unregistered` events are only recorded and start no new round.
        state = Registered;
        currentLine = entries[static_cast<size_t>(idx)].line;
        retryCount = 0;
        registeredIndex = idx;
        if (listener.isUsable()) {
            listener->registered(me(), contact);
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (static_cast<int>(i) != idx) {
                // Withdrawn without being destroyed: the losers stay in the entries and compete
                // again if the current line is lost.
                entries[i].line->Unregister();
            }
        }
    } else if (state == Registered) {
        if (entries[static_cast<size_t>(idx)].line != currentLine) {
            entries[static_cast<size_t>(idx)].line->Unregister();
        }
    }
}

void LineSetImpl::unregistered(THolder<ILine> line, int32_t code) {
    SynchLocker<> l(lock);
    const int idx = IndexOf(line);
    if (idx < 0) {
        return;
    }
    entries[static_cast<size_t>(idx)].failed = true;
    entries[static_cast<size_t>(idx)].code = code;
    if (state == Registered) {
        if (entries[static_cast<size_t>(idx)].line == currentLine) {
            // Losing the current line starts a new round with all lines at once, without the retry
            // delay.
            currentLine = nullptr;
            registeredIndex = -1;
            state = Idle;
            Register();
        }
        return;
    }
    if (state != Registering) {
        return;
    }
    // The scan stops at the first line still pending, so codes behind it are not looked at yet.
    // `lowest` starts from the code just reported, so that one counts wherever its line stands.
    int32_t highest4xx = 0;
    bool any407 = false;
    int32_t lowest = code;
    bool waiting = false;
    for (const auto& e : entries) {
        if (!e.failed) {
            waiting = true;
            break;
        }
        if (e.code >= 400 && e.code <= 404) {
            highest4xx = std::max(highest4xx, e.code);
        }
        any407 = any407 || e.code == 407;
        lowest = std::min(lowest, e.code);
    }
    // Checked before 400-404: with 403 and 407 the set stops with 407 and does not ask for
    // provisioning.
    if (any407) {
        Unregister(407);
        return;
    }
    if (highest4xx != 0) {
        Unregister(highest4xx);
        if (listener.isUsable()) {
            listener->needReprovision(me());
        }
        return;
    }
    if (waiting && lowest != 407) {
        return;
    }
    // Reached when the 407 came from a line behind a pending one: the scan missed it, but `lowest`
    // still holds it.
    if (lowest == 407) {
        Unregister(407);
        return;
    }
    state = Retrying;
    ++retryCount;
    // With maxAttempts 3, the first two failed rounds schedule a retry; the third raises the count
    // to 3 and gives up.
    if (effective.maxAttempts > 0 && retryCount >= effective.maxAttempts) {
        Unregister(lowest);
        if (listener.isUsable()) {
            listener->needReprovision(me());
        }
        return;
    }
    if (listener.isUsable()) {
        listener->unregistered(me(), lowest);
    }
    CancelRetry();
    // The closure captures a bare `this`, so a holder of the set goes to the timer with it.
    THolder<MTObjects::MTReferencedTypeBase> owner(static_cast<ILineSet*>(this));
    retryTimer = (timer ? *timer : heapTimer())
                     .Schedule(
                         owner, [this] { RetryStep(); }, effective.retryDelayMs);
}

void LineSetImpl::RetryStep() {
    SynchLocker<> l(lock);
    // This timer has fired, so its handle is forgotten and CancelRetry will not cancel it later.
    retryTimer = TimerHeap::kNullHandle;
    state = Idle;
    if (listener.isUsable()) {
        listener->unregistered(me(), 0);
    }
    // Register zeroes retryCount; without saving and restoring it, maxAttempts above 1 would not
    // be reached.
    const int32_t count = retryCount;
    Register();
    retryCount = count;
}

void LineSetImpl::newCall(THolder<ILine>, THolder<ICall> call) {
    SynchLocker<> l(lock);
    if (listener.isUsable()) {
        listener->newCall(me(), call);
    }
}

void LineSetImpl::message_waiting(THolder<ILine> line, int32_t newMessages, int32_t oldMessages) {
    SynchLocker<> l(lock);
    // Only the current line's counts are passed on, so several lines of one account do not report
    // them repeatedly.
    if (listener.isUsable() && currentLine.isUsable() &&
        static_cast<ILine*>(currentLine.get()) == line.get()) {
        listener->message_waiting(me(), newMessages, oldMessages);
    }
}

void LineSetImpl::MakeCall(const char* from, const char* destination, const char* subject, bool video) {
    SynchLocker<> l(lock);
    if (listener.isUsable()) {
        listener->MakeCall(from, destination, subject, video);
    }
}

void LineSetImpl::Answer(THolder<ICall> call, bool video) {
    SynchLocker<> l(lock);
    if (listener.isUsable()) {
        listener->Answer(call, video);
    }
}

void LineSetImpl::Drop(THolder<ICall> call) {
    SynchLocker<> l(lock);
    if (listener.isUsable()) {
        listener->Drop(call);
    }
}

void LineSetImpl::Divert(THolder<ICall> call, const char* destination) {
    SynchLocker<> l(lock);
    if (listener.isUsable()) {
        listener->Divert(call, destination);
    }
}

void LineSetImpl::Activate(THolder<ICall> call) {
    SynchLocker<> l(lock);
    if (listener.isUsable()) {
        listener->Activate(call);
    }
}

}  // namespace VCE
