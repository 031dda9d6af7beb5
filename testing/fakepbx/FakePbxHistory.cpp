// Call history and queue calls: 106 and 145 answer a page of the records (newest first), 147 marks or hides
// a queue call, 148 deletes history entries, 125 resets the missed-calls count.
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

// Answers pages of call history and queue calls from m_state and applies the changes clients make
// to them. Both listings work alike: collect pointers to the records that may be shown, cut a page
// from them, then copy that page into the answer. Filtering comes before paging, so offsets count
// only what the requester can see. Times are split into calendar fields by setDateTime, and failed
// requests go through refuse. Successful changes leave the answer as it was handed in.
void setDateTime(DateTime* out, const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    out->set_year(d.year());
    out->set_month(d.month());
    out->set_day(d.day());
    out->set_hour(h.hour());
    out->set_minute(h.minute());
    out->set_second(h.second());
}

namespace {

// The slice [offset, offset + limit) of `total` records; a negative or missing limit means none.
std::pair<int, int> page(int total, int offset, int limit) {
    // An offset past the end gives an empty slice instead of an error. With 25 records, offset 20
    // and limit 10 give {20, 25}, and offset 40 gives {25, 25}.
    const int from = std::clamp(offset, 0, total);
    return {from, std::clamp(from + std::max(limit, 0), from, total)};
}

}  // namespace

void FakePbx::installHistoryHandlers() {
    setHandler(106, [this](const QString& user, const GenericMessage& req, GenericMessage& answer) {
        const RequestCallHistory& r = req.getcallhistory();
        // Nobody reads another extension's history.
        if (QString::fromStdString(r.dnowner()) != user) {
            refuse(answer, "Not allowed");
            return;
        }
        // Pointers avoid copying the records; they hold because nothing alters the history while
        // the answer is built. Stored order is kept and nothing is sorted here, so newest first
        // depends on how m_state.callHistory is filled.
        std::vector<const HistoryRecord*> own;
        for (const HistoryRecord& rec : m_state.callHistory) {
            if (rec.owner == user) {
                own.push_back(&rec);
            }
        }
        answer.set_messageid(204);
        auto* list = answer.mutable_callhistory();
        const auto [from, to] = page(int(own.size()), r.recordoffset(), r.recordlimit());
        for (int i = from; i < to; ++i) {
            const HistoryRecord& rec = *own[size_t(i)];
            auto* out = list->add_records();
            out->set_dnowner(rec.owner.toStdString());
            out->set_id(rec.id);
            auto* connections = out->mutable_connections();
            for (const HistoryParty& p : rec.parties) {
                auto* party = connections->add_parties();
                party->set_id(p.id);
                party->set_partydn(p.number.toStdString());
                // Types are stored as plain ints, so here and for the call type a number the enum
                // does not define is left out.
                if (DnType_IsValid(p.numberType)) {
                    party->set_partydntype(DnType(p.numberType));
                }
                if (!p.name.isEmpty()) {
                    party->set_partydnname(p.name.toStdString());
                }
                if (!p.callerId.isEmpty()) {
                    party->set_partycallerid(p.callerId.toStdString());
                }
                if (CallHistoryType_IsValid(p.callType)) {
                    party->set_calltype(CallHistoryType(p.callType));
                }
                // A time that was never set is an invalid QDateTime. Leaving the field out lets
                // the client see that it is missing, where copying it would send meaningless date
                // parts.
                if (p.start.isValid()) {
                    setDateTime(party->mutable_starttime(), p.start);
                }
                if (p.connected.isValid()) {
                    setDateTime(party->mutable_connectedat(), p.connected);
                }
                if (p.ended.isValid()) {
                    setDateTime(party->mutable_endedat(), p.ended);
                }
            }
        }
    });
    setHandler(145, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const RequestQueueCalls& r = req.getqueuecalls();
        std::vector<const QueueCall*> shown;
        for (const QueueCall& c : m_state.queueCalls) {
            // Calls hidden through 147 drop out before the page is cut: with 10 calls of which 3
            // are hidden, offsets run over 7.
            if (c.visible) {
                shown.push_back(&c);
            }
        }
        answer.set_messageid(223);
        auto* list = answer.mutable_queuecalls();
        const auto [from, to] = page(int(shown.size()), r.recordoffset(), r.recordlimit());
        for (int i = from; i < to; ++i) {
            const QueueCall& c = *shown[size_t(i)];
            auto* out = list->add_records();
            out->set_id(c.id);
            out->set_queuenumber(c.queue.toStdString());
            if (c.start.isValid()) {
                setDateTime(out->mutable_timestart(), c.start);
            }
            if (!c.polling.isEmpty()) {
                out->set_polling(c.polling.toStdString());
            }
            out->set_fromuserpart(c.from.toStdString());
            out->set_fromdisplayname(c.fromName.toStdString());
            if (QueueCallDealStatus_IsValid(c.dealStatus)) {
                out->set_dealstatus(QueueCallDealStatus(c.dealStatus));
            }
            out->set_ismanager(c.isManager);
        }
    });
    setHandler(147, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const RequestSetQueueCallData& r = req.setqueuecalldata();
        auto it = std::find_if(m_state.queueCalls.begin(), m_state.queueCalls.end(),
                               [&](const QueueCall& c) { return c.id == r.id(); });
        // The queue number must match as well as the id. The end test has to come first, since the
        // second half dereferences the iterator.
        if (it == m_state.queueCalls.end() || it->queue != QString::fromStdString(r.queuenumber())) {
            refuse(answer, "No such queue call");
            return;
        }
        // Each field is applied only when sent, so a client can hide a call without touching its
        // deal status, and the reverse.
        if (r.has_isvisible()) {
            it->visible = r.isvisible();
        }
        if (r.has_dealstatus()) {
            it->dealStatus = int(r.dealstatus());
        }
    });
    setHandler(148, [this](const QString& user, const GenericMessage& req, GenericMessage& answer) {
        const RequestDeleteCallHistory& r = req.deletecallhistory();
        auto& history = m_state.callHistory;
        // Clearing everything touches the requester's records only, and succeeds even when there
        // were none.
        if (r.type() == DeleteAllHistory) {
            std::erase_if(history, [&](const HistoryRecord& rec) { return rec.owner == user; });
            return;
        }
        if (r.type() != DeleteListedHistory) {
            refuse(answer, "Unsupported deletion");
            return;
        }
        // The listed ids are the parties' (what the list shows); a record left without parties goes.
        int removed = 0;
        // Counts the parties removed across all the user's records, which later tells a real
        // deletion from a list of unknown ids.
        for (HistoryRecord& rec : history) {
            if (rec.owner != user) {
                continue;
            }
            // With parties 7 and 8 in one record, a list of 7 removes that party and keeps the
            // record with 8; a later request for 8 empties it.
            removed += int(std::erase_if(rec.parties, [&](const HistoryParty& p) {
                return std::find(r.idlist().begin(), r.idlist().end(), p.id) != r.idlist().end();
            }));
        }
        // Must follow the loop above, which is what leaves records empty.
        std::erase_if(history, [](const HistoryRecord& rec) { return rec.parties.empty(); });
        if (removed == 0) {
            refuse(answer, "No such history entry");
        }
    });
}

// Turns an answer into a failed acknowledgement with the reason as text. It does not clear other
// fields, so handlers call it before filling in a result, and return right after it or have
// nothing left to do.
void FakePbx::refuse(GenericMessage& answer, const char* why) {
    answer.set_messageid(207);
    answer.mutable_acknowledge()->set_success(false);
    answer.mutable_acknowledge()->set_message(why);
}

}  // namespace fakepbx
