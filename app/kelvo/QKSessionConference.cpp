// The private conference: its number, the partners the user wants in it, the participant mirror of its row
// in the conference list, and the participant requests (also used for scheduled conferences by PIN).
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/model/NSConferenceStats.h"
#include "app/model/PickedNumber.h"
#include "app/model/V15AudioConfParticipant.h"
#include "app/model/V15ConferenceStats.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// The view pointer is null while no line manager is registered, and the refresh is then dropped.
void refreshLines(bool partnersChanged) {
    if (QKLineManagerView* lines = QKViewSlots::instance().lineManager) {
        lines->onConferenceRefresh(partnersChanged);
    }
}

// Builds the closure that fills a conference request. Member and PIN are copied, but method, mute
// and hold are kept as bare pointers, so they must be string literals or outlive the request. A
// null mute or hold leaves that field unset, which differs from sending "0".
QKSession::Compose changeConference(const char* method, const QString& member, const char* mute,
                                    const char* hold, const QString& pin) {
    const std::string m = member.toStdString();
    const std::string p = pin.toStdString();
    return [method, m, mute, hold, p](QKSession&, GenericMessage& msg) {
        auto* r = msg.mutable_changeconference();
        r->set_method(method);
        r->set_member(m);
        if (mute) {
            r->set_mute(mute);
        }
        if (hold) {
            r->set_hold(hold);
        }
        // An empty PIN leaves the field unset, as in the calls made by startConference.
        if (!p.empty()) {
            r->set_pin(p);
        }
    };
}

}  // namespace

void QKSession::setConferenceExtension(const QString& conferenceExtension) {
    // Both values change under one lock, so a reader that takes the same lock cannot see a new
    // extension with an old number.
    std::lock_guard lock(m_directory->confMutex);
    m_directory->conferenceExtension = conferenceExtension.isEmpty() ? QString() : conferenceExtension;
    // Extension 800 for user 100 gives "800**100". An empty extension clears the number as well,
    // so no bare "**100" is left behind.
    m_directory->privateConferenceNumber = conferenceExtension.isEmpty()
                                               ? QString()
                                               : QStringLiteral("%1**%2").arg(conferenceExtension, m_strUser);
}

// Asks the PBX to add a number. The partner list is not touched here; it follows when the report
// reaches onGotConferenceInfo.
bool QKSession::cmdAddConferencePartner(const QString& number, const QString& pin) {
    if (!canRequest()) {
        return false;
    }
    // The log gets only the form secretShape makes of the PIN.
    klv(m_nSession,
        QStringLiteral("requesting AddConferencePartner [%1], pin[%2]").arg(number, kelvo::secretShape(pin)));
    // A participant that failed or left is redialled: it shows as joining until the PBX reports.
    for (const auto& row : m_conferences) {
        if (!row->m_audioConference) {
            continue;
        }
        for (const auto& p : row->m_audioConference->m_participants) {
            // These statuses are one higher than those the PBX reports, as onGotConferenceInfo
            // stores them, so 6 and 7 here match 5 and 6 in the partner list.
            if (p->m_id >= 0 && p->m_number == number && (p->m_status == 6 || p->m_status == 7)) {
                p->m_status = 5;
            }
        }
    }
    return startCall({}, QStringLiteral("AddConferencePartner"), 121,
                     changeConference("add", number, nullptr, nullptr, pin), {});
}

// Unlike the add request, which takes a number, member is here a participant id written as text,
// as endPrivateConference passes it.
bool QKSession::cmdDropConferencePartner(const QString& member, const QString& pin) {
    if (!canRequest()) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting DropConferencePartner [%1] pin:[%2]")
                        .arg(member, kelvo::secretShape(pin)));
    return startCall({}, QStringLiteral("DropConferencePartner"), 121,
                     changeConference("drop", member, nullptr, nullptr, pin), {});
}

bool QKSession::cmdMuteConferencePartner(const QString& member, const QString& pin, bool mute) {
    if (!canRequest()) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting MuteConferencePartner [%1]").arg(member));
    // Both directions use the method "mute"; the value "1" or "0" tells them apart.
    return startCall({}, QStringLiteral("MuteConferencePartner"), 121,
                     changeConference("mute", member, mute ? "1" : "0", nullptr, pin), {});
}

bool QKSession::cmdHoldConferencePartner(const QString& member, bool hold) {
    if (!canRequest()) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting HoldConferencePartner [%1]").arg(member));
    // Sends no PIN, so unlike mute it cannot name a scheduled conference.
    return startCall({}, QStringLiteral("HoldConferencePartner"), 121,
                     changeConference("hold", member, nullptr, hold ? "1" : "0", {}), {});
}

// Adds a wanted partner to the local list only; nothing is sent until startConference runs. A null
// or empty pick and an extension already listed are ignored.
void QKSession::addConferencePartner2(const PickedNumber* pick) {
    if (!pick || pick->number.isEmpty()) {
        return;
    }
    for (const auto& p : m_conferencePartners) {
        if (p->m_extension == pick->number) {
            return;
        }
    }
    auto partner = std::make_shared<NSConferencePartner>();
    // Any negative id marks a partner the PBX has not reported yet. startConference looks for
    // that, and updatePrivateConferenceParticipants puts the real id in its place.
    partner->m_pcmid = -2;
    partner->m_extension = pick->number;
    m_conferencePartners.push_back(partner);
    refreshLines(true);
}

void QKSession::startConference() {
    // Copy: a request may not change the list, but the loop must not depend on that.
    const auto partners = m_conferencePartners;
    for (const auto& p : partners) {
        // Asks for partners not yet reported, and for the user when the own entry has status 6. A
        // partner with id 12 and status 0 is skipped, while one still at -2 is asked for again on
        // each call.
        if (p->m_pcmid < 0 || (p->m_status == 6 && p->m_extension == m_strUser)) {
            cmdAddConferencePartner(p->m_extension, {});
        }
    }
}

// Only sends drop requests. The row and the partner list stay until the PBX reports the
// participants gone and onGotConferenceInfo removes them.
void QKSession::endPrivateConference() {
    const auto row = getPrivateConference();
    if (!row) {
        return;
    }
    const auto audio = row->m_audioConference;
    if (audio) {
        // The vector is copied so that the loop does not depend on the live list staying unchanged
        // while requests are made.
        const auto participants = audio->m_participants;
        for (const auto& p : participants) {
            // A participant without a reported id has nothing the PBX could be asked to drop.
            if (p->m_id >= 0) {
                cmdDropConferencePartner(QString::number(p->m_id), audio->m_pin);
            }
        }
    }
    refreshLines(true);
}

// Returns the first row that is both audio and private, or null; onGotConferenceInfo adds one only
// when this finds none.
std::shared_ptr<V15ConferenceStats> QKSession::getPrivateConference() const {
    for (const auto& row : m_conferences) {
        if (row->m_bIsAudio && row->m_bIsPrivate) {
            return row;
        }
    }
    return nullptr;
}

// Replaces the whole list and refreshes the lines, so callers prepare a complete list first.
void QKSession::setConferencePartners(std::vector<std::shared_ptr<NSConferencePartner>> partners) {
    m_conferencePartners = std::move(partners);
    refreshLines(true);
}

bool QKSession::isNumberInPrivateConference(const QString& number) const {
    if (number == privateConferenceNumber() || number == conferenceExtension()) {
        // Before an extension is set both stored values are empty and an empty number would equal
        // them, hence this test.
        return !number.isEmpty();
    }
    for (const auto& row : m_conferences) {
        const auto& audio = row->m_audioConference;
        if (!row->m_bIsAudio || !audio || !audio->m_bActive) {
            continue;
        }
        for (const auto& p : audio->m_participants) {
            if (p->m_id >= 0 && p->m_number == number) {
                // The first reported participant with this number decides. Status 5 and 1
                // correspond to 4 and 0 in a PBX report.
                return p->m_status == 5 || p->m_status == 1;
            }
        }
    }
    return false;
}

bool QKSession::iamInActiveConference() const {
    for (const auto& p : m_conferencePartners) {
        if (p->m_extension == m_strUser) {
            // Partner statuses are stored as reported, so 0 here is what the participant list
            // holds as 1.
            if (p->m_status == 0) {
                return true;
            }
            break;
        }
    }
    // When the own entry does not settle it, one active conference in the list is enough for true.
    for (const auto& row : m_conferences) {
        if (row->m_audioConference && row->m_audioConference->m_bActive) {
            return true;
        }
    }
    return false;
}

// Applies a report to the partner list first and then to the private row. The order matters:
// removing the row also clears the partners, which a later update would fill again. A count of 0
// ends the conference, whatever items the report holds.
void QKSession::onGotConferenceInfo(const ConferenceParticipants& report, int count) {
    klv(m_nSession, QStringLiteral("got %1 private conference participants, %2")
                        .arg(count)
                        .arg(actionAsText(report.action())));
    updatePrivateConferenceParticipants(report, count);
    QKViewSlots& views = QKViewSlots::instance();
    auto removeRow = [this](const std::shared_ptr<V15ConferenceStats>& row) {
        // The row must be in m_conferences, since erasing at the end iterator is undefined. Both
        // uses hold to this: the row was either found there or just added. Callers keep their own
        // shared pointer, so the row outlives the erase.
        m_conferences.erase(std::find(m_conferences.begin(), m_conferences.end(), row));
        m_conferencePartners.clear();
        if (QKConferenceWindowView* window = QKViewSlots::instance().conferenceWindow) {
            window->onPrivateConferenceEnded();
        }
    };
    auto row = getPrivateConference();
    if (count == 0) {
        if (!row) {
            return;
        }
        removeRow(row);
        if (views.conferencesTab) {
            views.conferencesTab->onQKGotConferences(m_conferences);
        }
        refreshLines(true);
        klv(m_nSession, QStringLiteral("removed private conference"));
        return;
    }
    // The first report with participants creates the row; later ones reuse it.
    if (!row) {
        row = V15ConferenceStats::initForAudio();
        row->m_bIsPrivate = true;
        row->m_audioConference->m_bActive = true;
        m_conferences.push_back(row);
    }
    auto& list = row->m_audioConference->m_participants;
    for (const ConferenceParticipant& item : report.items()) {
        const int id = item.id();
        // A full update without a number gives nothing to show or to match later, so it is passed
        // over.
        if (item.action() == FullUpdate && item.number().empty()) {
            continue;
        }
        auto byId = std::find_if(list.begin(), list.end(), [id](const auto& p) { return p->m_id == id; });
        if (item.action() == Deleted) {
            if (byId != list.end()) {
                list.erase(byId);
                klv(m_nSession, QStringLiteral("removed private conference participant id:%1").arg(id));
            }
            continue;
        }
        V15AudioConfParticipantPtr target = byId != list.end() ? *byId : nullptr;
        // When a participant is dialled again it can return under a new id. If 205 is held with id
        // 3 and status 7 and the report says id 9, the same entry gets id 9 and status 5 instead
        // of a second row appearing. A status in the item then overrides the 5.
        if (!target && item.has_number()) {
            const QString number = recordText(item.number());
            auto byNumber =
                std::find_if(list.begin(), list.end(), [&](const auto& p) { return p->m_number == number; });
            if (byNumber != list.end()) {
                target = *byNumber;
                target->m_id = id;
                if (target->m_status == 6 || target->m_status == 7) {
                    target->m_status = 5;
                }
            }
        }
        if (!target) {
            target = std::make_shared<V15AudioConfParticipant>();
            // Shown as joining until a report carries a status.
            target->m_status = 5;
            list.push_back(target);
        }
        target->m_id = id;
        if (item.has_number()) {
            target->m_bNew = false;
            target->m_number = recordText(item.number());
        }
        if (item.has_displayname()) {
            target->m_name = recordText(item.displayname());
        }
        if (item.has_status()) {
            // Shifted by one against the report: 0 is stored as 1 and 4 as 5. The partner list
            // keeps the unshifted value, so the two must not be compared directly.
            target->m_status = int(item.status()) + 1;
        }
    }
    bool removed = false;
    // Single deletions can empty the list although count was not 0, so the end of the conference
    // is tested here as well.
    if (list.empty()) {
        removeRow(row);
        removed = true;
        klv(m_nSession, QStringLiteral("removed private conference since all participants were deleted"));
    }
    if (views.conferencesTab) {
        views.conferencesTab->onQKGotConferences(m_conferences);
        if (removed) {
            views.conferencesTab->switchToPresenceView();
        }
    }
    refreshLines(true);
}

// Brings the partner list in line with a report. The vector is a copy but the partners in it are
// shared, so field changes show at once, while additions and removals take effect with the final
// setConferencePartners.
void QKSession::updatePrivateConferenceParticipants(const ConferenceParticipants& report, int) {
    auto work = m_conferencePartners;
    auto text = [](const NSConferencePartner& p) {
        return QStringLiteral("[%1][%2][%3]").arg(p.m_extension).arg(p.m_pcmid).arg(p.m_status);
    };
    // Deletions go first, so that an entry about to vanish cannot absorb an item for the same
    // number under a new id.
    for (const ConferenceParticipant& item : report.items()) {
        if (item.action() != Deleted) {
            continue;
        }
        auto it =
            std::find_if(work.begin(), work.end(), [&](const auto& p) { return p->m_pcmid == item.id(); });
        if (it != work.end()) {
            klv(m_nSession, QStringLiteral("removing private conference participant %1").arg(text(**it)));
            work.erase(it);
        }
    }
    for (const ConferenceParticipant& item : report.items()) {
        const int id = item.id();
        if (item.action() == Deleted) {
            klv(m_nSession, QStringLiteral("ignoring adding private conference participant [%1][%2][%3]")
                                .arg(recordtext::forLog(item.number()))
                                .arg(id)
                                .arg(item.has_status() ? int(item.status()) : -1));
            continue;
        }
        const QString number = item.number().empty() ? QString() : recordText(item.number());
        // -1 stands for a report without a status and leaves the stored one alone in the matches
        // below.
        const int status = item.has_status() ? int(item.status()) : -1;
        bool found = false;
        for (const auto& p : work) {
            // Live means reported by the PBX and not in status 5 or 6. Such a partner may be
            // matched by id or by number; the others only by number, so a left-over id cannot
            // match them.
            const bool live = p->m_pcmid >= 0 && p->m_status != 5 && p->m_status != 6;
            if (live) {
                if (p->m_pcmid != id && (number.isEmpty() || p->m_extension != number)) {
                    continue;
                }
                p->m_pcmid = id;
                if (!number.isEmpty()) {
                    p->m_extension = number;
                }
                if (status >= 0) {
                    p->m_status = status;
                }
                klv(m_nSession, QStringLiteral("found private conference participant 2 %1").arg(text(*p)));
            } else {
                if (number.isEmpty() || p->m_extension != number) {
                    continue;
                }
                const bool unreported = p->m_pcmid < 0;
                p->m_pcmid = id;
                if (status >= 0) {
                    p->m_status = status;
                } else if (unreported && p->m_status < 0) {
                    p->m_status = 4;
                }
                klv(m_nSession, QStringLiteral("found private conference participant 1 %1").arg(text(*p)));
            }
            found = true;
            break;
        }
        if (found) {
            continue;
        }
        // Without a number a new partner could be neither shown nor matched again by extension, so
        // none is made.
        if (number.isEmpty()) {
            klv(m_nSession, QStringLiteral("not found private conference participant but no number [%1][%2]")
                                .arg(id)
                                .arg(status));
            continue;
        }
        // Somebody the user did not pick, such as a participant added from elsewhere, enters the
        // list here.
        auto partner = std::make_shared<NSConferencePartner>();
        partner->m_pcmid = id;
        partner->m_extension = number;
        partner->m_status = status == -1 ? 4 : status;
        work.push_back(partner);
        klv(m_nSession, QStringLiteral("added new private conference participant %1").arg(text(*partner)));
    }
    setConferencePartners(std::move(work));
}
