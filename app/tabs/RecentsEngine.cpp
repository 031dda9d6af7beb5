/*
 * Collects call history chunks into two raw lists, one for calls and one for abandoned queue
 * calls, and derives the shown rows from the list the filter selects. Chunks go through merge(),
 * contact changes through onMTContactsChanged() and a pool thread to applyRematch(); both paths
 * end in updateSorting(). Only one re-match runs at a time: a contact change during a chunk
 * sequence or a running re-match sets m_bNeedRematch and is taken up afterwards.
 */
#include "app/tabs/RecentsEngine.h"

#include "app/core/MainLoop.h"

#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>

// The guard object exists only so that a QPointer to it turns null when the engine is destroyed.
RecentsEngine::RecentsEngine() : m_guard(std::make_unique<QObject>()) {}

// Makes a running pool job stop before its next number; its posted answer then finds the guard
// gone.
RecentsEngine::~RecentsEngine() {
    if (m_cancel)
        m_cancel->store(true);
}

void RecentsEngine::assignMTCookie(int32_t cookie) {
    // A new request: a sequence of the old one may have been cut short and will not send its last chunk.
    m_mtCookie.store(cookie);
    m_bChunkInProgress = false;
}

int32_t RecentsEngine::getMTCookie() const {
    return m_mtCookie.load();
}

void RecentsEngine::onCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& c) {
    merge(c, false);
}

void RecentsEngine::onQueueCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& c) {
    merge(c, true);
}

// Operations 0 and 1 start the list anew, 3 adds only records with unknown ids, and other values
// append. A null chunk empties the list of its kind and ends the sequence.
void RecentsEngine::merge(const std::shared_ptr<UICallHistoryChunk>& c, bool queue) {
    // A chunk of an outdated request must not touch the newer list, not even to empty it.
    if (c && c->m_mtCookie != getMTCookie())
        return;
    auto& raw = queue ? m_rawqueues : m_rawcalls;
    if (!c) {
        // Has to be tested before the clear below, which would make the list empty in every case
        // of a null call chunk.
        if (m_rawcalls.empty())
            m_bConnectionLost = true;
        (queue ? m_bGotQueueCalls : m_bGotCalls) = false;
        raw.clear();
        if (!queue)
            m_resolved.clear();
    } else {
        m_bConnectionLost = false;
    }
    // Records of the other kind are kept for their filter; only the rows of the current one are rebuilt.
    const bool mine = queue ? nCHType == 5 : nCHType != 5;
    if (!c || c->m_operation == 0 || c->m_operation == 1) {
        // The view must be told while m_shown still holds the old rows. updateSorting() calls it
        // again later, when they are already gone.
        if (mine && rowsWillChange)
            rowsWillChange();
        if (mine)
            m_shown.clear();
        raw.clear();
        if (!queue)
            m_resolved.clear();
        m_bNeedRematch = false;
        if (!c) {
            m_bChunkInProgress = false;
            if (mine)
                updateSorting();
            return;
        }
    }
    m_bChunkInProgress = true;
    (queue ? m_bGotQueueCalls : m_bGotCalls) = true;
    // With ids 7 and 8 present, a chunk of 8 and 9 leaves 7, 8, 9; the record already held wins
    // over the incoming one. Adding each id to the set also catches duplicates within the chunk.
    if (c->m_operation == 3) {
        QSet<int32_t> ids;
        for (const auto& r : raw)
            ids.insert(r->m_idqk);
        for (const auto& r : c->m_records)
            if (r && !ids.contains(r->m_idqk)) {
                ids.insert(r->m_idqk);
                raw.push_back(r);
            }
    } else {
        for (const auto& r : c->m_records)
            if (r)
                raw.push_back(r);
    }
    if (c->m_bLast) {
        // Must be reset before onMTContactsChanged() below, which would otherwise only postpone
        // itself again.
        m_bChunkInProgress = false;
        if (!queue)
            resolveNames();
        if (m_bNeedRematch) {
            m_bNeedRematch = false;
            onMTContactsChanged();
        }
    }
    if (mine)
        updateSorting();
}

// Learns all names first and fills in second, so a name found late in the list also reaches
// earlier records. The first name seen for a number is kept.
void RecentsEngine::resolveNames() {
    bool added = false;
    for (const auto& r : m_rawcalls) {
        if (!r->m_name.isEmpty() && !m_resolved.contains(r->m_number)) {
            m_resolved.insert(r->m_number, r->m_name);
            added = true;
        }
    }
    if (!added)
        return;
    for (const auto& r : m_rawcalls) {
        if (r->m_name.isEmpty()) {
            auto it = m_resolved.constFind(r->m_number);
            if (it != m_resolved.constEnd())
                r->m_name = *it;
        }
    }
}

bool RecentsEngine::setFilter(int type) {
    if (type == nCHType)
        return false;
    nCHType = type;
    // Filter 5 has its own flag; all other filters share the call list and its flag. The flag is
    // set before the answer arrives so that switching back and forth does not request twice; a
    // null chunk resets it.
    bool& got = type == 5 ? m_bGotQueueCalls : m_bGotCalls;
    if (got) {
        updateSorting();
        return false;
    }
    got = true;
    return true;
}

std::vector<CallHistoryItemPtr> RecentsEngine::rowsOfFilter(
    const std::function<bool(const CallHistoryItem&)>& keep) const {
    const auto& source = nCHType == 5 ? m_rawqueues : m_rawcalls;
    std::vector<CallHistoryItemPtr> rows;
    rows.reserve(source.size());
    // Filter 1 takes every type but 5, the others only their own type. An empty `keep` accepts all
    // records.
    for (const auto& r : source)
        if ((nCHType == 1 ? r->m_type != 5 : r->m_type == nCHType) && (!keep || keep(*r)))
            rows.push_back(r);
    // Records with equal dates come in no fixed order, since std::sort is not stable.
    std::sort(rows.begin(), rows.end(), [](const CallHistoryItemPtr& a, const CallHistoryItemPtr& b) {
        return a->m_datecompare > b->m_datecompare;
    });
    return rows;
}

void RecentsEngine::updateSorting() {
    std::vector<CallHistoryItemPtr> rows = rowsOfFilter(nullptr);
    if (rowsWillChange)
        rowsWillChange();
    m_shown = std::move(rows);
    if (rowsChanged)
        rowsChanged();
}

std::vector<CallHistoryItemPtr> RecentsEngine::search(const QString& text) const {
    const bool queues = nCHType == 5;
    // Capturing the text by reference is fine because rowsOfFilter() runs the lambda before it
    // returns. An empty text matches every record.
    return rowsOfFilter([&text, queues](const CallHistoryItem& r) {
        return r.m_name.contains(text, Qt::CaseInsensitive) ||
               r.m_number.contains(text, Qt::CaseInsensitive) ||
               (queues && r.m_queueName.contains(text, Qt::CaseInsensitive));
    });
}

void RecentsEngine::onMTContactsChanged() {
    if (m_bProgress || m_bChunkInProgress) {
        m_bNeedRematch = true;
        return;
    }
    if (m_rawcalls.empty() && m_rawqueues.empty())
        return;
    if (!m_lookup)
        return;
    // The pool thread sees only a copy of the numbers; the records stay the main thread's.
    QStringList numbers;
    QSet<QString> seen;
    auto want = [&](const QString& n) {
        if (!n.isEmpty() && !seen.contains(n)) {
            seen.insert(n);
            numbers << n;
        }
    };
    // Calls are looked up only while unnamed; queue records always, by caller and by queue number,
    // so changed contact names reach them.
    for (const auto& r : m_rawcalls)
        if (r->m_name.isEmpty())
            want(r->m_number);
    for (const auto& r : m_rawqueues) {
        want(r->m_number);
        want(r->m_queueNumber);
    }
    NameLookup lookup = m_lookup();
    m_bProgress = true;
    // The hold is released by endProgress(), either with the answer or in clear().
    if (holdSession)
        holdSession(true);
    if (m_cancel)
        m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    auto cancel = m_cancel;
    const uint64_t generation = m_generation;
    // The weak reference is made here: the engine may be gone before the pool thread posts its answer, and
    // only the main thread may look at the guard.
    QPointer<QObject> alive(m_guard.get());
    MainLoop* loop = &MainLoop::instance();
    QThreadPool::globalInstance()->start([numbers, cancel, lookup, alive, loop, generation, this] {
        QHash<QString, QString> names;
        for (const QString& n : numbers) {
            // A cancelled job still posts the names found so far; the guard or the generation
            // decides whether they are used.
            if (cancel->load())
                break;
            const QString name = lookup ? lookup(n) : QString();
            if (!name.isEmpty())
                names.insert(n, name);
        }
        // `this` is only touched on the main thread, and only while the guard lives.
        loop->post([this, alive, names, generation] {
            if (alive)
                applyRematch(names, generation);
        });
    });
}

// The early return pairs each hold with exactly one release, even if this is called twice.
void RecentsEngine::endProgress() {
    if (!m_bProgress)
        return;
    m_bProgress = false;
    if (holdSession)
        holdSession(false);
}

void RecentsEngine::applyRematch(const QHash<QString, QString>& names, uint64_t generation) {
    // Example: a job started at generation 0, clear() made it 1 and a new job began; the late
    // answer with 0 must not end the new job's hold.
    if (generation != m_generation)
        return;  // clear() ended it; a re-match started since is still running
    endProgress();
    for (const auto& r : m_rawcalls) {
        // Checked again because a chunk may have named the record while the job ran.
        if (r->m_name.isEmpty()) {
            auto it = names.constFind(r->m_number);
            if (it != names.constEnd())
                r->m_name = *it;
        }
    }
    for (const auto& r : m_rawqueues) {
        auto it = names.constFind(r->m_number);
        if (it != names.constEnd())
            r->m_name = *it;
        auto q = names.constFind(r->m_queueNumber);
        // A queue without a contact name shows its number.
        r->m_queueName = q != names.constEnd() ? *q : r->m_queueNumber;
    }
    updateSorting();
    // Runs after endProgress(), so the new re-match can start at once.
    if (m_bNeedRematch) {
        m_bNeedRematch = false;
        onMTContactsChanged();
    }
}

void RecentsEngine::clear() {
    // Outdates a running job's answer, which may already be waiting in the main loop where
    // cancelling no longer reaches it.
    ++m_generation;
    if (m_cancel)
        m_cancel->store(true);
    endProgress();  // the session is not held for an answer nobody will use
    m_shown.clear();
    m_rawcalls.clear();
    m_rawqueues.clear();
    m_resolved.clear();
}
