/*
 * Offers contacts as rows to tick and turns a tick into a participant of the conference. Both fill
 * methods copy the present rows, append new ones through addRow(), link participants that have no
 * contact yet, and publish the result with commit(), which sorts and redoes a running search. Rows
 * and participants live in the conference m_conf points to, while the search text and hits stay in
 * the picker. The private flag is tested first; a conference that is neither private nor audio is
 * a web one.
 */
#include "app/windows/ConferencePicker.h"

#include <algorithm>

#include "app/core/Tools.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/windows/ConferenceParticipants.h"

namespace {

// The conference stores its rows as untyped pointers and this cast checks nothing, so only
// V15PbContact objects may be put into m_phonebook.
PbRowPtr rowOf(const std::shared_ptr<void>& p) {
    return std::static_pointer_cast<V15PbContact>(p);
}

// Tells null from empty: an empty but non-null string counts as provided.
bool provided(const QString& s) {
    return !s.isNull();
}

}  // namespace

// Outside private conferences the contact's address is preferred, even if m_dest holds a number.
QString V15PbContact::destName(bool isPrivate) const {
    if (!isPrivate && m_pbitem) {
        const QString mail = m_pbitem->getEmail();
        if (!mail.isEmpty())
            return mail;
    }
    return m_dest;
}

// Copies the pointers, not the rows: appending to the result leaves the conference as it is until
// commit(), but changing a row changes the shared one.
std::vector<PbRowPtr> ConferencePicker::rows() const {
    std::vector<PbRowPtr> out;
    out.reserve(m_conf->m_phonebook.size());
    for (const auto& p : m_conf->m_phonebook)
        out.push_back(rowOf(p));
    return out;
}

std::vector<PbRowPtr> ConferencePicker::visibleRows() const {
    return m_bInSearch ? m_hits : rows();
}

// Appends a row unless an existing one matches by the given rule; the earlier row wins and is not
// updated. Existing rows from other fills are compared too. The contact must not be null, since
// commit() reads its name.
void ConferencePicker::addRow(std::vector<PbRowPtr>& work, const ContactPtr& contact, const QString& dest,
                              Equal rule) {
    for (const PbRowPtr& r : work) {
        switch (rule) {
            case Equal::Dest:
                if (tools::stringEquals(r->m_dest, dest))
                    return;
                break;
            // Allows one row per contact, whichever address or number the earlier row carries.
            case Equal::SameContactOrDest:
                if (r->m_pbitem == contact || tools::stringEquals(r->m_dest, dest))
                    return;
                break;
            case Equal::SameFullExtension:
                if (r->m_pbitem &&
                    tools::stringEquals(r->m_pbitem->getFullExtension(), contact->getFullExtension()))
                    return;
                break;
            // Compares the mobile of the row's contact, not the row's own destination, so a row
            // listed under an extension can match as well.
            case Equal::SameFirstMobile:
                if (r->m_pbitem && tools::stringEquals(r->m_pbitem->getFullFirstMobile(), dest))
                    return;
                break;
            case Equal::SameEmail:
                if (r->m_pbitem && tools::stringEquals(r->m_pbitem->getEmail(), dest))
                    return;
                break;
        }
    }
    auto row = std::make_shared<V15PbContact>();
    row->m_pbitem = contact;
    row->m_dest = dest;
    work.push_back(row);
}

// Links the first participant with this number that has no contact yet. The name is taken over too
// because toggle() compares names; under the old name it would not recognise the participant.
void ConferencePicker::backfillByExtension(const ContactPtr& contact, const QString& dest) {
    for (const WebParticipantPtr& p : m_conf->m_emails) {
        if (!p->m_pbitem && tools::stringEquals(p->m_extension, dest)) {
            p->m_name = contact->getDisplayName();
            p->m_pbitem = contact;
            return;
        }
    }
}

// The same link by address, here ignoring case.
void ConferencePicker::backfillByEmail(const ContactPtr& contact, const QString& dest) {
    for (const WebParticipantPtr& p : m_conf->m_emails) {
        if (!p->m_pbitem && tools::stringEqualsCI(p->m_email, dest)) {
            p->m_name = contact->getDisplayName();
            p->m_pbitem = contact;
            return;
        }
    }
}

// The stable sort keeps rows of equal names, such as one contact's extension and mobile, in the
// order they were added. The hits are recomputed last because they must come from the new rows.
void ConferencePicker::commit(std::vector<PbRowPtr>& work) {
    std::stable_sort(work.begin(), work.end(), [](const PbRowPtr& a, const PbRowPtr& b) {
        return a->m_pbitem->getDisplayName().compare(b->m_pbitem->getDisplayName(), Qt::CaseInsensitive) < 0;
    });
    m_conf->m_phonebook.assign(work.begin(), work.end());
    recomputeHits();
}

// Adds to the rows already there, so call cleanData() first for a fresh list. Without a bridge the
// participants are cleared and the rows stay.
void ConferencePicker::fillFromLocalBridge(const std::shared_ptr<NSBridge>& local) {
    if (!local) {
        m_conf->m_emails.clear();
        return;
    }
    const bool isPrivate = m_conf->m_bIsPrivate;
    const bool isWeb = !isPrivate && !m_conf->m_bIsAudio;
    std::vector<PbRowPtr> work = rows();
    for (const PresenceGroupPtr& group : local->m_groups) {
        for (const PresenceItemPtr& item : group->items) {
            const ContactPtr c = item ? item->pbitem : nullptr;
            if (!c)
                continue;
            const bool me = c->isMe();
            if (isPrivate) {
                // The user's own extension is not offered, but the user's mobile below is, so a
                // private conference can call it.
                if (!me) {
                    const QString ext = c->getFullExtension();
                    if (provided(ext)) {
                        addRow(work, c, ext, Equal::Dest);
                        backfillByExtension(c, ext);
                    }
                }
                const QString mobile = c->getFullFirstMobile();
                if (provided(mobile)) {
                    addRow(work, c, mobile, Equal::Dest);
                    backfillByExtension(c, mobile);
                }
            } else if (me) {
                continue;
            } else if (!isWeb) {
                const QString mail = c->getEmail();
                if (provided(mail)) {
                    addRow(work, c, mail, Equal::SameContactOrDest);
                    backfillByEmail(c, mail);
                }
                QString number = c->getFullExtension();
                if (!provided(number))
                    number = c->getFullFirstMobile();
                if (!provided(number))
                    continue;
                // The number becomes a row only if the contact has no address, but a participant
                // listed under that number is linked either way.
                if (!provided(mail))
                    addRow(work, c, number, Equal::SameContactOrDest);
                backfillByExtension(c, number);
            } else {
                const QString mail = c->getEmail();
                if (tools::stringIsValidEmail(mail)) {
                    // Rows are told apart by extension here, so two contacts sharing an address
                    // but not an extension both appear.
                    addRow(work, c, mail, Equal::SameFullExtension);
                    backfillByEmail(c, mail);
                }
            }
        }
    }
    commit(work);
}

// A null list resets the form: subject, notes, participants and rows. An empty list differs, as it
// only sorts and publishes the present rows again.
void ConferencePicker::fillFromContacts(const std::vector<ContactPtr>* contacts) {
    if (!contacts) {
        m_conf->m_subject = QStringLiteral("");
        m_conf->m_notes = QStringLiteral("");
        m_conf->m_emails.clear();
        cleanData();
        return;
    }
    const bool isPrivate = m_conf->m_bIsPrivate;
    const bool isWeb = !isPrivate && !m_conf->m_bIsAudio;
    std::vector<PbRowPtr> work = rows();
    for (const ContactPtr& c : *contacts) {
        if (!c || c->getDisplayName().isEmpty())
            continue;
        const bool phonebook = c->contactid == kContactCompany || c->contactid == kContactPersonal;
        if (isPrivate) {
            if (phonebook) {
                const QString mobile = c->getFullFirstMobile();
                if (mobile.isEmpty())
                    continue;
                addRow(work, c, mobile, Equal::SameFirstMobile);
                backfillByExtension(c, mobile);
            } else if (c->contactid >= 1) {
                const QString ext = c->getFullExtension();
                if (!c->isMe() && !ext.isEmpty()) {
                    addRow(work, c, ext, Equal::Dest);
                    backfillByExtension(c, ext);
                }
                const QString mobile = c->getFullFirstMobile();
                if (!mobile.isEmpty()) {
                    // The rule also sees the extension row just added for this contact, so a
                    // contact that got one is not given a mobile row as well.
                    addRow(work, c, mobile, Equal::SameFirstMobile);
                    backfillByExtension(c, mobile);
                }
            }
            continue;
        }
        // Audio and web conferences take only company and personal contacts from this list.
        if (!phonebook)
            continue;
        const QString mail = c->getEmail();
        if (isWeb) {
            if (!tools::stringIsValidEmail(mail))
                continue;
            addRow(work, c, mail, Equal::SameEmail);
            backfillByEmail(c, mail);
        } else if (provided(mail) && !mail.isEmpty()) {
            addRow(work, c, mail, Equal::Dest);
            backfillByEmail(c, mail);
        } else {
            // Reached only in an audio conference by a contact without an address, which is then
            // offered by number.
            QString number = c->getFullFirstMobile();
            if (number.isEmpty())
                number = c->getMobile();
            if (number.isEmpty())
                continue;
            addRow(work, c, number, Equal::Dest);
            backfillByExtension(c, number);
        }
    }
    commit(work);
}

// Drops the rows but keeps the participants and the search text, so a later fill is filtered by
// the same search.
void ConferencePicker::cleanData() {
    m_conf->m_phonebook.clear();
    recomputeHits();
}

// The text is kept because commit() has to repeat the search on new rows. An empty text matches
// every row.
void ConferencePicker::search(const QString& text) {
    m_bInSearch = true;
    m_search = text;
    recomputeHits();
}

// The hits need no recomputing, since visibleRows() goes back to all rows once the flag is off.
void ConferencePicker::endSearch() {
    m_bInSearch = false;
    m_search.clear();
    m_hits.clear();
}

// Run after every change of the rows too, so the hits never point at rows that are gone.
void ConferencePicker::recomputeHits() {
    m_hits.clear();
    if (!m_bInSearch)
        return;
    for (const PbRowPtr& r : rows())
        if (r->m_dest.contains(m_search, Qt::CaseInsensitive) ||
            (r->m_pbitem && r->m_pbitem->isThisContactForSearch(m_search)))
            m_hits.push_back(r);
}

// Looks in both fields because a row's destination may be an address or a number; the first match
// counts.
WebParticipantPtr ConferencePicker::participantFor(const V15PbContact& row) const {
    for (const WebParticipantPtr& p : m_conf->m_emails)
        if (tools::stringEquals(p->m_email, row.m_dest) || tools::stringEquals(p->m_extension, row.m_dest))
            return p;
    return nullptr;
}

// A row without a participant can be ticked; only one whose participant is locked is held.
bool ConferencePicker::canToggle(const V15PbContact& row) const {
    const WebParticipantPtr p = participantFor(row);
    return !p || !participants::isLocked(*p);
}

// Returns the text to show if the participant was refused, and an empty string otherwise, also if
// nothing was changed.
QString ConferencePicker::toggle(const PbRowPtr& row) {
    if (!row || !row->m_pbitem || !canToggle(*row))
        return {};
    const ContactPtr& c = row->m_pbitem;
    const bool isPrivate = m_conf->m_bIsPrivate;
    const bool isWeb = !isPrivate && !m_conf->m_bIsAudio;
    // The state wanted after this call, the opposite of the present one.
    const bool ticked = !isTicked(*row);
    row->m_bSelected = ticked;
    const QString name = c->getDisplayName();
    for (const WebParticipantPtr& p : m_conf->m_emails) {
        const bool same = isPrivate ? tools::stringEquals(p->m_extension, row->m_dest)
                                    : tools::stringEquals(p->m_email, c->getEmail());
        // Removing erases from the list being looped over and leaves p dangling, so the return
        // must follow at once. If the row is being ticked, the match means the participant is
        // already listed and no second one is made.
        if (same && tools::stringEquals(p->m_name, name)) {
            if (!ticked)
                participants::removeParticipant(*m_conf, p);
            return {};
        }
    }
    if (!ticked)
        return {};
    const QString dest = isWeb ? c->getEmail() : row->m_dest;
    // Asked before anything is added; on refusal the selection set above is taken back so that the
    // row does not stay marked.
    const QString refusal = m_conf->canAddDest(dest);
    if (!refusal.isEmpty()) {
        row->m_bSelected = false;
        return refusal;
    }
    auto p = std::make_shared<WebParticipant>();
    p->m_pbitem = c;
    p->m_name = c->getDisplayName();
    // Takes the first non-empty value in the order given, or a null string if there is none.
    auto firstOf = [](std::initializer_list<QString> values) {
        for (const QString& v : values)
            if (!v.isEmpty())
                return v;
        return QString();
    };
    if (isPrivate) {
        p->m_extension = row->m_dest;
    } else if (isWeb) {
        p->m_email = c->getEmail();
        p->m_extension = firstOf({c->getFullExtension(), c->getFullFirstMobile()});
    } else if (tools::stringIsValidEmail(row->m_dest)) {
        p->m_email = row->m_dest;
        p->m_extension = firstOf({c->getFullExtension(), c->getFullFirstMobile(), c->getMobile()});
    } else {
        p->m_extension = row->m_dest;
        p->m_email = c->getEmail();
    }
    m_conf->m_emails.push_back(p);
    row->m_bSelected = true;
    return {};
}
