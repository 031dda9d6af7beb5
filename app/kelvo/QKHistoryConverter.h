// Turns a call-history or queue-call answer into recents entries, in batches of 20, then 180, then 200
// (a merge answer in one), and hands each batch over as soon as it is built. It runs on the history
// worker: it reads only its own copy of the answer and `Context`, a snapshot taken on the main thread, so
// it shares nothing with the session, which may go away meanwhile.
#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

#include "app/model/UICallHistoryChunk.h"
#include "app/schema/SchemaFwd.h"

class QThreadPool;

namespace Kelvo::Notifications {
class ResponseCallHistory;
class ResponseQueueCalls;
}  // namespace Kelvo::Notifications

class ContactPhonebookItem;

struct QKHistoryContext {
    int32_t cookie = 0;
    bool forMerge = false;
    QString privateConferenceNumber;
    QString conferenceExtension;
    QHash<QString, QString> conferenceNameByPin;
    QString conferenceLabel;    // ".etype.conference", translated
    QString numberUnavailable;  // ".number.unavailable", translated
    // The contacts store's lookup; must be safe on the worker (the store is locked).
    std::function<std::shared_ptr<ContactPhonebookItem>(const QString&)> lookup;
    // False once a newer request was made or the list is gone: the conversion stops at its next entry.
    std::function<bool()> stillWanted;
    // Hands one batch (null: the answer had no records) on to the recents tab; it must not wait for the main
    // thread, which may be waiting for this worker.
    std::function<void(std::shared_ptr<UICallHistoryChunk>)> deliver;
};

namespace kelvo {

// The one serial worker of the history conversions (tests wait for it before their main loop goes).
QThreadPool& historyWorker();

// The session's number lookup with the conference pseudo-contacts, on the snapshot.
std::shared_ptr<ContactPhonebookItem> lookupHistoryNumber(const QKHistoryContext& ctx, const QString& number);

void convertCallHistory(const Kelvo::Notifications::ResponseCallHistory& answer, const QKHistoryContext& ctx);
void convertQueueCalls(const Kelvo::Notifications::ResponseQueueCalls& answer, const QKHistoryContext& ctx);

// Seconds of a queue call's "HH:MM:SS[.fffffff]" text, rounded on the first fraction digit.
int pollingSeconds(const QString& polling);

// Runs conversions one after the other on one worker thread (the process's history worker).
void runOnHistoryWorker(std::function<void()> job);
// Waits until the worker has nothing left (tests and shut-down).
void waitForHistoryWorker();

}  // namespace kelvo
