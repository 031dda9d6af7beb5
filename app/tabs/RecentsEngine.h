// The recents tab's data, without widgets: the call history and abandoned-queue-call records that arrive in
// chunks stamped with the request's cookie, the five filters, the rows of the current filter (newest first),
// and the names of unnamed numbers, learnt from named records and from the contacts.
//
// Main thread, except the contacts re-match: it looks numbers up on a pool thread from a copy of them, with a
// lookup built on the main thread from a snapshot of the session, and hands a number → name map back through
// the main loop, where it is applied. Chunks are never dropped while a
// re-match runs, and a chunk of an outdated request changes nothing.
#pragma once

#include "app/model/UICallHistoryChunk.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RecentsEngine {
public:
    // Looks a number up in the contacts (runs on a pool thread); empty when unknown.
    using NameLookup = std::function<QString(const QString& number)>;
    // Builds a NameLookup on the main thread from what it may read there (the session is main-thread only).
    using NameLookupFactory = std::function<NameLookup()>;

    RecentsEngine();
    ~RecentsEngine();

    // ---- Feeds ----
    // Main thread; the session calls it for every request it sends for the tab.
    void assignMTCookie(int32_t cookie);
    int32_t getMTCookie() const;
    // A null chunk: the list is gone (connection changed) or the answer was empty.
    void onCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& c);
    void onQueueCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& c);
    // A new request is on its way: whatever sequence was running will not finish.
    void onNewRequest() { m_bChunkInProgress = false; }

    // ---- Filters and rows ----
    // Answers whether the data of that kind still has to be requested (the flag is set meanwhile).
    bool setFilter(int type);
    int filter() const { return nCHType; }
    void updateSorting();
    // The records of the current filter whose name or number (under filter 5 also the queue's name)
    // contains the text without regard to case, newest first; the shown rows stay as they are.
    std::vector<CallHistoryItemPtr> search(const QString& text) const;
    const std::vector<CallHistoryItemPtr>& shown() const { return m_shown; }
    bool connectionLost() const { return m_bConnectionLost; }
    void setConnectionLost() { m_bConnectionLost = true; }
    bool wantQueueCallsHistory() const { return nCHType == 5; }
    bool hasRawCalls() const { return !m_rawcalls.empty(); }
    bool gotCalls() const { return m_bGotCalls; }
    bool gotQueueCalls() const { return m_bGotQueueCalls; }

    // ---- Contacts re-match ----
    void setNameLookup(NameLookupFactory factory) { m_lookup = std::move(factory); }
    // Around the pool work: hold the session (lockUse) and release it.
    std::function<void(bool)> holdSession;
    // The contacts changed: look the unnamed numbers up again.
    void onMTContactsChanged();
    bool isProgress() const { return m_bProgress; }
    bool needRematch() const { return m_bNeedRematch; }
    bool chunkInProgress() const { return m_bChunkInProgress; }
    // Called after the rows changed (a chunk, a filter, a re-match).
    std::function<void()> rowsChanged;
    // Before the rows are replaced (the view remembers its selection).
    std::function<void()> rowsWillChange;
    // Drops everything (the tab closes); a running re-match's result is then ignored.
    void clear();

private:
    void merge(const std::shared_ptr<UICallHistoryChunk>& c, bool queue);
    void resolveNames();
    std::vector<CallHistoryItemPtr> rowsOfFilter(
        const std::function<bool(const CallHistoryItem&)>& keep) const;
    void applyRematch(const QHash<QString, QString>& names, uint64_t generation);
    void endProgress();

    std::vector<CallHistoryItemPtr> m_shown, m_rawcalls, m_rawqueues;
    QHash<QString, QString> m_resolved;
    bool m_bConnectionLost = true;
    bool m_bProgress = false;
    bool m_bNeedRematch = false;
    bool m_bGotCalls = false;
    bool m_bGotQueueCalls = false;
    bool m_bChunkInProgress = false;
    std::atomic<int32_t> m_mtCookie{0};
    int nCHType = 0;
    NameLookupFactory m_lookup;
    uint64_t m_generation = 0;  // bumped by clear(): older re-match results are stale
    std::unique_ptr<QObject> m_guard;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};
