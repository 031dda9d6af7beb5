// Call history and queue-call history: the requests, the hand-over of answers to the history worker, and
// the session's number lookup. The conversions get a snapshot and the session's number, never the session.
#include <atomic>

#include "app/core/MainLoop.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKHistoryConverter.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/NSConferenceStats.h"
#include "app/model/V15ConferenceStats.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// Cookies tell one history request's batches from another's. The counter starts at 1 and fetch_add
// returns the value before the increment, so requests get 1, 2, 3 and so on, while 0 is left for
// "no request yet" and for the plain number lookups further down.
std::atomic<int32_t> g_nextCookie{1};
// cmdGetCallHistory stores here on the main thread, and the context's stillWanted reads it from
// the worker, so it has to be atomic.
std::atomic<int32_t> g_wantedCookie{0};  // the cookie of the newest history request
bool g_countUnderWay = false;            // a count command exists (main thread)

// Held by the count command's answer function: the command's end, whatever its outcome, frees the way.
struct CountUnderWay {
    CountUnderWay() { g_countUnderWay = true; }
    ~CountUnderWay() { g_countUnderWay = false; }
    // A copy would clear g_countUnderWay when it dies, while the original command is still
    // running. The guard is therefore shared through a shared_ptr instead.
    CountUnderWay(const CountUnderWay&) = delete;
    CountUnderWay& operator=(const CountUnderWay&) = delete;
};

// Asked before a request goes out and again when its answer or a batch arrives, because the user
// may have left the tab in between.
bool recentsOpen() {
    return QKHub::instance().isViewOpen(QKView::RecentsTab);
}

}  // namespace

int32_t QKSession::createCallHistoryCookie() {
    return g_nextCookie.fetch_add(1);
}

// Starts a fresh history list for the open recents tab. Depending on what the tab shows, it sends
// the call history request itself or passes the same cookie on to cmdGetAbandonedQueueCalls.
bool QKSession::cmdGetCallHistory(bool forMerge) {
    if (!canRequest() || !recentsOpen()) {
        return false;
    }
    const int32_t cookie = createCallHistoryCookie();
    // From this point the batches of older requests are dropped, even before the new answer is in.
    // The view learns the cookie before the request starts, so that no batch can reach it under a
    // cookie it does not know.
    g_wantedCookie.store(cookie);
    if (QKRecentsView* view = QKViewSlots::instance().recents) {
        view->assignMTCookie(cookie);
    }
    if (QKHub::instance().recentsWantQueueHistory()) {
        return cmdGetAbandonedQueueCalls(cookie, forMerge);
    }
    startCall(
        QStringLiteral("requesting GetCallHistory"), QStringLiteral("GetCallHistory"), 106,
        [forMerge](QKSession& s, GenericMessage& msg) {
            auto* req = msg.mutable_getcallhistory();
            req->set_calltype(HistoryAllCalls);
            req->set_dnowner(s.extension().toStdString());
            // A merge asks for 5 records from offset 0, a full load for 200.
            req->set_recordlimit(forMerge ? 5 : 200);
            req->set_recordoffset(0);
        },
        [cookie, forMerge](QKSession& s, const GenericMessage* answer, int id) {
            // The answer may be null, so it is tested before anything is read from it. It is then
            // copied into shared ownership, because the worker reads it after this function has
            // returned.
            if (answer && id == 204 && answer->has_callhistory() && recentsOpen()) {
                s.onGotCallHistory(std::make_shared<ResponseCallHistory>(answer->callhistory()), cookie,
                                   forMerge);
            }
        });
    return true;
}

// Only notes the wish and sends nothing. Several triggers in a row therefore end in a single
// request when cmdGetAbandonedQueueCallsCount next runs.
bool QKSession::cmdTriggerGetAbandonedQueueCallsCount() {
    if (!canRequest()) {
        return false;
    }
    m_bAbandonedCountWanted = true;
    return true;
}

bool QKSession::cmdGetAbandonedQueueCallsCount() {
    if (!m_bAbandonedCountWanted) {
        return false;
    }
    // The wish is used up before the other checks, so one trigger leads to at most one request.
    m_bAbandonedCountWanted = false;
    if (!canRequest() || g_countUnderWay) {
        return false;
    }
    // The guard has two holders, this local variable and the answer function. If the request does
    // not start, both go and the flag is cleared at once; otherwise it stays set for as long as
    // the answer function exists.
    auto underWay = std::make_shared<CountUnderWay>();
    return startRequest(
        QStringLiteral("GetAbandonedQueueCallsCount"), 146,
        [](QKSession&, GenericMessage& msg) { msg.mutable_getqueuecallscount(); },
        [underWay](QKSession& s, const GenericMessage& answer, int id) {
            // A count that is absent or negative is ignored. Zero passes, so the hub also learns
            // that no abandoned call is left.
            if (id != 205 || !answer.has_callhistorycount() || !answer.callhistorycount().has_count() ||
                answer.callhistorycount().count() < 0) {
                return;
            }
            const int count = answer.callhistorycount().count();
            kelvo::kld(s.number(),
                       QStringLiteral("HTTP got notified having %1 abandoned queue calls").arg(count));
            QKHub::instance().onAbandonedQueueCall(count);
        });
}

// The cookie has to be the one cmdGetCallHistory has just stored; batches under any other cookie
// are dropped on delivery. The limit is 200 for a merge too, as forMerge only travels on to the
// conversion.
bool QKSession::cmdGetAbandonedQueueCalls(int32_t cookie, bool forMerge) {
    if (!recentsOpen()) {
        return false;
    }
    return startCall(
        QStringLiteral("requesting GetAbandonedQueueCalls"), QStringLiteral("GetAbandonedQueueCalls"), 145,
        [](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_getqueuecalls();
            req->set_recordlimit(200);
            req->set_recordoffset(0);
        },
        [cookie, forMerge](QKSession& s, const GenericMessage* answer, int id) {
            if (answer && id == 223 && answer->has_queuecalls() && recentsOpen()) {
                s.onGotQueueCallHistory(std::make_shared<ResponseQueueCalls>(answer->queuecalls()), cookie,
                                        forMerge);
            }
        });
}

namespace {

// What a conversion may read, copied on the main thread; batches are posted back to it.
QKHistoryContext contextFor(const QKSession& s, int32_t cookie, bool forMerge, bool queue) {
    QKHistoryContext ctx;
    ctx.cookie = cookie;
    ctx.forMerge = forMerge;
    ctx.privateConferenceNumber = s.getPrivateConferenceNumber();
    ctx.conferenceExtension = s.getConferenceExtension();
    for (const auto& row : s.conferences()) {
        // Rows without audio conference data or with an empty PIN are skipped. When two
        // conferences share a PIN, the name of the first row stays.
        if (row->m_audioConference && !row->m_audioConference->m_pin.isEmpty() &&
            !ctx.conferenceNameByPin.contains(row->m_audioConference->m_pin)) {
            ctx.conferenceNameByPin.insert(row->m_audioConference->m_pin, row->m_audioConference->m_name);
        }
    }
    const QKHub& hub = QKHub::instance();
    ctx.conferenceLabel = hub.translate(QStringLiteral(".etype.conference"));
    ctx.numberUnavailable = hub.translate(QStringLiteral(".number.unavailable"));
    ctx.lookup = [](const QString& number) { return ModelServices::instance().lookupNumber(number, false); };
    // With cookie 7 this is true until a newer request stores 8. The conversion can ask it to
    // learn that its remaining work is no longer needed.
    ctx.stillWanted = [cookie] { return g_wantedCookie.load() == cookie; };
    const int session = s.number();
    // Captures the session's number and not a pointer, because the session may be closed before
    // the posted batch runs. The number is looked up again at that time.
    ctx.deliver = [session, queue, cookie](std::shared_ptr<UICallHistoryChunk> chunk) {
        if (!MainLoop::hasInstance()) {
            return;  // the application is ending: nobody is left to show the batch
        }
        // Posted, never waited for: the worker goes on with the next batch, and a batch that a newer request
        // overtook on its way is dropped here.
        MainLoop::instance().post([session, queue, cookie, chunk = std::move(chunk)]() mutable {
            if (g_wantedCookie.load() != cookie) {
                return;
            }
            // A batch whose session is gone is handed over empty, as the end of the list.
            if (chunk && !QKHub::instance().qkGetSession(session)) {
                chunk.reset();
            }
            // The slot is read when the batch arrives, not when the conversion began, so a view
            // that was closed or replaced meanwhile is not called.
            if (QKRecentsView* view = QKViewSlots::instance().recents; view && recentsOpen()) {
                if (queue) {
                    view->onQueueCallHistoryChanged(chunk);
                } else {
                    view->onCallHistoryChanged(chunk);
                }
            }
        });
    };
    return ctx;
}

}  // namespace

// Hands a call history answer to the worker. The conversion reports back through the context's
// deliver function, batch by batch.
void QKSession::onGotCallHistory(std::shared_ptr<const ResponseCallHistory> answer, int32_t cookie,
                                 bool forMerge) {
    if (!recentsOpen()) {
        klv(m_nSession, QStringLiteral("HTTP GetCallHistory ignored, no view"));
        return;
    }
    int total = 0;
    for (const CallHistoryRecord& r : answer->records()) {
        // The log counts parties, not records: a record with three parties adds 3, one without
        // connections adds 0.
        total += r.has_connections() ? r.connections().parties_size() : 0;
    }
    klv(m_nSession, QStringLiteral("HTTP GetCallHistory got %1 records").arg(total));
    // The context is built in the capture list, thus still on the main thread. The worker gets the
    // finished snapshot and a share in the answer, and never touches the session.
    kelvo::runOnHistoryWorker([answer, ctx = contextFor(*this, cookie, forMerge, false)] {
        kelvo::convertCallHistory(*answer, ctx);
    });
}

void QKSession::onGotQueueCallHistory(std::shared_ptr<const ResponseQueueCalls> answer, int32_t cookie,
                                      bool forMerge) {
    if (!recentsOpen()) {
        klv(m_nSession, QStringLiteral("HTTP GetQueueCallHistory ignored, no view"));
        return;
    }
    klv(m_nSession, QStringLiteral("HTTP GetQueueCallHistory got %1 records").arg(answer->records_size()));
    // The last argument, true, makes deliver call onQueueCallHistoryChanged instead of
    // onCallHistoryChanged.
    kelvo::runOnHistoryWorker([answer, ctx = contextFor(*this, cookie, forMerge, true)] {
        kelvo::convertQueueCalls(*answer, ctx);
    });
}

// Uses the same lookup as the history conversion, but runs on the caller's thread and delivers
// nothing, hence the cookie 0. The context's lookup is replaced so that the caller's noCache takes
// effect. Returns null once the session is closing.
std::shared_ptr<ContactPhonebookItem> QKSession::lookupNumber(const QString& number, bool noCache) const {
    if (m_bClosing) {
        return nullptr;
    }
    QKHistoryContext ctx = contextFor(*this, 0, false, false);
    ctx.lookup = [noCache](const QString& n) { return ModelServices::instance().lookupNumber(n, noCache); };
    return kelvo::lookupHistoryNumber(ctx, number);
}

// Returns a function that can outlive the session, as it owns its context. Conference numbers and
// names are those of the moment of this call, and later changes do not show. While closing, the
// result is an empty function, which a caller has to test for, since calling it throws.
std::function<std::shared_ptr<ContactPhonebookItem>(const QString&)> QKSession::workerNumberLookup() const {
    if (m_bClosing) {
        return {};
    }
    auto ctx = std::make_shared<QKHistoryContext>(contextFor(*this, 0, false, false));
    ctx->deliver = nullptr;  // holds nothing of the main thread's
    ctx->stillWanted = nullptr;
    return [ctx](const QString& n) { return kelvo::lookupHistoryNumber(*ctx, n); };
}

namespace {

// Counts as refused only when the acknowledge (207) says explicitly that it failed; a missing
// success field is no refusal. The reason is returned in either case, so callers have to look at
// the flag first.
QString refusal(const GenericMessage& answer, int id, bool* refused) {
    *refused = id == 207 && answer.acknowledge().has_success() && !answer.acknowledge().success();
    return textOrNull(answer.acknowledge().message(), recordtext::kReason);
}

}  // namespace

bool QKSession::cmdDeleteCallHistory(bool all, const std::vector<int32_t>& ids) {
    return startCall(
        QStringLiteral("requesting DeleteCallHistory"), QStringLiteral("DeleteCallHistory"), 148,
        [all, ids](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_deletecallhistory();
            // Type 1 goes with deleting everything, type 3 with the listed ids. The ids are added
            // to the request in both cases.
            req->set_type(DeleteHistoryType(all ? 1 : 3));
            for (int32_t id : ids) {
                req->add_idlist(id);
            }
        },
        [](QKSession& s, const GenericMessage* answer, int id) {
            if (!answer) {
                return;
            }
            klv(s.number(), QStringLiteral("HTTP DeleteCallHistory response %1").arg(id));
            // The view is fetched after the answer has come, because it may have closed while the
            // request was running.
            QKRecentsView* view = QKViewSlots::instance().recents;
            if (!view || !recentsOpen()) {
                return;
            }
            bool refused = false;
            const QString reason = refusal(*answer, id, &refused);
            if (refused) {
                view->onQKDeleteHistoryFailed(reason);
            } else {
                view->onQKHistoryDeleted();
            }
        });
}

// Neither fills in the message nor looks at the answer; the return value tells just whether the
// call was started.
bool QKSession::cmdResetMissedCalls() {
    return startCall(QStringLiteral("requesting ResetMissedCalls"), QStringLiteral("ResetMissedCalls"), 125,
                     {}, {});
}

bool QKSession::cmdSetQueueCallData(int32_t id, int status, const QString& queueNumber) {
    if (!recentsOpen()) {
        return false;
    }
    // Converted here so that the function filling the request owns its text and does not refer to
    // the caller's QString.
    const std::string queue = queueNumber.toStdString();
    return startCall(
        QStringLiteral("requesting SetQueueCallData"), QStringLiteral("SetQueueCallData"), 147,
        [id, status, queue](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_setqueuecalldata();
            req->set_id(id);
            req->set_queuenumber(queue);
            // Status 3 hides the entry and sends no deal status. Otherwise 1 and 2 are passed on
            // and every other value becomes 0, so a status of 7 is sent as 0.
            if (status == 3) {
                req->set_isvisible(false);
            } else {
                req->set_dealstatus(QueueCallDealStatus(status == 1 || status == 2 ? status : 0));
            }
        },
        [](QKSession& s, const GenericMessage* answer, int messageId) {
            if (!answer) {
                return;
            }
            // Asks for a new count on any answer, even a refusal or with the tab closed, because
            // the count is shown independently of the list.
            s.cmdTriggerGetAbandonedQueueCallsCount();
            QKRecentsView* view = QKViewSlots::instance().recents;
            if (!view || !recentsOpen() || !QKHub::instance().recentsWantQueueHistory()) {
                return;
            }
            bool refused = false;
            const QString reason = refusal(*answer, messageId, &refused);
            if (refused) {
                view->onSetQueueCallStatusFailed(reason);
            } else {
                // Reloads the whole list instead of patching one row. The reload takes a new
                // cookie, so batches of the old list still on their way are dropped.
                s.cmdGetCallHistory(false);
            }
        });
}
