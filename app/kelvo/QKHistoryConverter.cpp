#include "app/kelvo/QKHistoryConverter.h"
#include "app/kelvo/QKText.h"

#include <QThreadPool>

#include "app/core/ToolsDurations.h"
#include "app/kelvo/QKDates.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;

namespace kelvo {

std::shared_ptr<ContactPhonebookItem> lookupHistoryNumber(const QKHistoryContext& ctx,
                                                          const QString& number) {
    if (number.size() < 2) {
        return nullptr;
    }
    auto pseudo = [&ctx, &number](const QString& group) {
        auto c = std::make_shared<ContactPhonebookItem>();
        c->setExtension(number);
        c->firstname = ctx.conferenceLabel;
        c->group = group;
        return c;
    };
    if (!ctx.privateConferenceNumber.isEmpty() && number == ctx.privateConferenceNumber) {
        return pseudo({});
    }
    const QString prefix = ctx.conferenceExtension + '*';
    if (!ctx.conferenceExtension.isEmpty() && number.startsWith(prefix)) {
        const QString pin = number.mid(prefix.size());
        return pseudo(pin.isEmpty() ? QString() : ctx.conferenceNameByPin.value(pin));
    }
    return ctx.lookup ? ctx.lookup(number) : nullptr;
}

namespace {

// Batches of 20, then up to the next multiple of 200, then 200 each; a merge answer in one.
bool batchDue(bool merge, int i, bool last) {
    return merge ? last : (i == 19 || last || i % 200 == 199);
}

void fillTimes(CallHistoryItem& item, const DateTime& start) {
    item.m_dtLocal = localFromUtc(start);
    item.m_strStartTime = localDateTimeText(item.m_dtLocal);
    item.m_datecompare = datetime2int(start);
}

int historyType(const CallHistoryParty& p) {
    switch (p.has_calltype() ? int(p.calltype()) : 0) {
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 3;
        default:
            return 1;
    }
}

QDateTime utcOf(const DateTime& t) {
    return QDateTime(QDate(t.year(), t.month(), t.day()), QTime(t.hour(), t.minute(), t.second()), Qt::UTC);
}

// Hands the converted entries over in batches (see batchDue) as the conversion goes.
struct Batches {
    Batches(const QKHistoryContext& context, int count) : ctx(context), total(count) {}

    const QKHistoryContext& ctx;
    const int total;
    bool first = true;
    std::vector<CallHistoryItemPtr> work;

    // After entry `i` of `total`: hands over the batch that is due; false when the conversion is to stop.
    bool entryDone(int i) {
        if (!ctx.stillWanted()) {
            return false;
        }
        const bool last = i == total - 1;
        if (batchDue(ctx.forMerge, i, last)) {
            auto chunk = std::make_shared<UICallHistoryChunk>();
            chunk->m_mtCookie = ctx.cookie;
            chunk->m_bLast = last;
            chunk->m_operation = ctx.forMerge ? 3 : (first ? 0 : 2);
            chunk->m_records = std::move(work);
            work.clear();
            first = false;
            ctx.deliver(chunk);
        }
        return true;
    }
};

}  // namespace

void convertCallHistory(const ResponseCallHistory& answer, const QKHistoryContext& ctx) {
    if (answer.records_size() == 0) {
        ctx.deliver(nullptr);
        return;
    }
    int total = 0;
    for (const CallHistoryRecord& r : answer.records()) {
        total += r.has_connections() ? r.connections().parties_size() : 0;
    }
    Batches batches{ctx, total};
    int i = 0;
    for (const CallHistoryRecord& r : answer.records()) {
        if (!r.has_connections()) {
            continue;
        }
        for (const CallHistoryParty& p : r.connections().parties()) {
            auto item = std::make_shared<CallHistoryItem>();
            batches.work.push_back(item);
            const bool callerId = p.partydntype() == DnExternalLine || p.partydntype() == DnQueue;
            const QString number = recordText(callerId ? p.partycallerid() : p.partydn());
            const QString name = recordText(p.partydnname()).replace(QLatin1String("%22"), "\"");
            if (p.has_starttime()) {
                fillTimes(*item, p.starttime());
                if (p.has_connectedat() && p.has_endedat()) {
                    const qint64 ms = utcOf(p.starttime()).msecsTo(utcOf(p.endedat()));
                    item->m_duration = int32_t((ms + (ms >= 0 ? 500 : -500)) / 1000);
                    item->m_strDuration = tools::stringFormatDuration(item->m_duration, true);
                }
            }
            item->m_type = historyType(p);
            item->m_idqk = p.id();
            item->m_number = number;
            if (!name.isEmpty()) {
                item->m_name = name;
            } else if (auto contact = lookupHistoryNumber(ctx, number)) {
                item->m_name = contact->getDisplayNameBridged();
            } else {
                item->m_name = name;
            }
            if (p.has_viadn()) {
                item->m_viaNumber = recordText(p.viadn());
                QString viaName = p.has_viadnname() ? recordText(p.viadnname()) : QString();
                if (auto contact = lookupHistoryNumber(ctx, item->m_viaNumber)) {
                    viaName = contact->getDisplayNameBridged();
                }
                if (!viaName.isNull()) {
                    item->m_viaName = viaName;
                }
                if (p.has_viarole()) {
                    item->m_viaRole = p.viarole();
                }
            }
            if (!batches.entryDone(i)) {
                return;
            }
            ++i;
        }
    }
}

int pollingSeconds(const QString& polling) {
    auto part = [&polling](int at, int needed) {
        return polling.size() >= needed ? polling.mid(at, 2).toInt() : 0;
    };
    int seconds = part(0, 2) * 3600 + part(3, 5) * 60 + part(6, 8);
    if (polling.size() > 10 && polling.at(9).isDigit() && polling.at(9).digitValue() > 4) {
        ++seconds;
    }
    return seconds;
}

void convertQueueCalls(const ResponseQueueCalls& answer, const QKHistoryContext& ctx) {
    const int total = answer.records_size();
    if (total == 0) {
        ctx.deliver(nullptr);
        return;
    }
    Batches batches{ctx, total};
    for (int i = 0; i < total; ++i) {
        const QueueCallRecord& r = answer.records(i);
        auto item = std::make_shared<CallHistoryItem>();
        batches.work.push_back(item);
        item->m_type = 5;
        item->m_idqk = r.id();
        const QString from = recordText(r.fromuserpart());
        if (!from.isEmpty()) {
            item->m_number = from;
            auto contact = lookupHistoryNumber(ctx, from);
            item->m_name = contact ? contact->getDisplayName() : recordText(r.fromdisplayname());
        } else {
            item->m_number = ctx.numberUnavailable;
            item->m_name = recordText(r.fromdisplayname());
        }
        if (r.has_timestart()) {
            fillTimes(*item, r.timestart());
        }
        if (r.has_polling()) {
            item->m_strDuration =
                tools::stringFormatDuration(pollingSeconds(QString::fromStdString(r.polling())), true);
        }
        if (r.has_ismanager()) {
            item->m_bQueueIsManager = r.ismanager();
        }
        if (r.has_dealstatus() && (r.dealstatus() == 1 || r.dealstatus() == 2)) {
            item->m_nQueueDealtStatus = r.dealstatus();
        }
        if (r.has_queuenumber()) {
            item->m_queueNumber = recordText(r.queuenumber());
            auto queue = lookupHistoryNumber(ctx, item->m_queueNumber);
            item->m_queueName = queue ? queue->getDisplayName() : item->m_queueNumber;
        }
        if (!batches.entryDone(i)) {
            return;
        }
    }
}

QThreadPool& historyWorker() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();  // lives for the process: a conversion may still hand over at exit
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

void runOnHistoryWorker(std::function<void()> job) {
    historyWorker().start(std::move(job));
}

void waitForHistoryWorker() {
    historyWorker().waitForDone();
}

}  // namespace kelvo
