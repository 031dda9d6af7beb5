// The phonebook picker of the conference window: one row per destination (e-mail address or number) the
// conference may use, filled from the local PBX's presence items and from the full contact list, per
// conference kind; the ticks mirror the participants list; ticking adds or removes a participant; a search
// narrows the rows and is recomputed after every fill. The rows live in the conference (m_phonebook).
// Main thread only.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "app/model/ModelServices.h"
#include "app/model/V15Conference.h"

class NSBridge;

// One picker row.
struct V15PbContact {
    bool m_bSelected = false;
    ContactPtr m_pbitem;
    QString m_dest;
    // The "mail" column: the contact's e-mail outside private conferences when it has one, else the row's
    // destination.
    QString destName(bool isPrivate) const;
};
using PbRowPtr = std::shared_ptr<V15PbContact>;

class ConferencePicker {
public:
    explicit ConferencePicker(V15ConferencePtr conference) : m_conf(std::move(conference)) {}

    std::vector<PbRowPtr> rows() const;
    // The rows shown: the hits while searching, else every row.
    std::vector<PbRowPtr> visibleRows() const;

    // Null bridge: the participants list is emptied (the picker stays).
    void fillFromLocalBridge(const std::shared_ptr<NSBridge>& local);
    // Null list: subject, notes and participants are emptied, and the picker too.
    void fillFromContacts(const std::vector<ContactPtr>* contacts);
    void cleanData();

    void search(const QString& text);
    void endSearch();
    bool inSearch() const { return m_bInSearch; }

    // The participant the row stands for (the first whose address or number equals the destination).
    WebParticipantPtr participantFor(const V15PbContact& row) const;
    bool isTicked(const V15PbContact& row) const { return participantFor(row) != nullptr; }
    // Whether the row's tick can be changed (its participant is not locked).
    bool canToggle(const V15PbContact& row) const;
    // Ticks or unticks the row; the text to show when the tick was refused, else empty.
    QString toggle(const PbRowPtr& row);

private:
    enum class Equal { Dest, SameContactOrDest, SameFullExtension, SameFirstMobile, SameEmail };
    void addRow(std::vector<PbRowPtr>& work, const ContactPtr& contact, const QString& dest, Equal rule);
    void backfillByExtension(const ContactPtr& contact, const QString& dest);
    void backfillByEmail(const ContactPtr& contact, const QString& dest);
    void commit(std::vector<PbRowPtr>& work);
    void recomputeHits();

    V15ConferencePtr m_conf;
    std::vector<PbRowPtr> m_hits;
    QString m_search;
    bool m_bInSearch = false;
};
