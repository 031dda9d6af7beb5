#include "app/tabs/tests/TabFakes.h"

#include "app/core/ToolsDurations.h"

ContactPtr makeContact(int32_t id, const QString& first, const QString& last, const QString& ext,
                       int32_t kelvo, bool companyExtension) {
    ContactPtr c = ContactPhonebookItem::create();
    c->contactid = id;
    c->firstname = first;
    c->lastname = last;
    c->kelvoid = kelvo;
    c->bIsCompanyExtension = companyExtension;
    if (!ext.isEmpty())
        c->setExtension(ext);
    return c;
}

#include "app/kelvo/NSVoicemail.h"
#include "app/kelvo/QKDates.h"
#include "app/model/BridgesMap.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/model/UICallHistoryChunk.h"
#include "app/model/V15ConferenceStats.h"

namespace {

PresenceItemPtr member(const PresenceGroupPtr& g, const ContactPtr& c, bool registered,
                       const QString& status) {
    auto item = std::make_shared<PresenceItem>();
    item->pbitem = c;
    item->contactid = c->contactid;
    item->bRegistered = registered;
    item->fwcurstatus = status;
    item->group = g;
    item->statusimage2 =
        ImageRef::ofRole(registered ? ModelImage::StatusAvailable : ModelImage::StatusOffline);
    g->items.push_back(item);
    return item;
}

PresenceGroupPtr group(const BridgePtr& b, int id, const QString& name) {
    auto g = PresenceGroup::create();
    g->groupid = id;
    g->name = name;
    g->bridgeId = b->m_vex;
    g->bridge = b;
    g->header->group = g;
    b->m_groups.push_back(g);
    return g;
}

}  // namespace

void fillBridges(BridgesMap& map, SwitchboardLists& sw, int extraPerGroup) {
    auto local = std::make_shared<NSBridge>();
    local->m_bLocal = true;
    auto remote = std::make_shared<NSBridge>();
    remote->m_vex = "9";
    remote->m_name = "Branch";
    const ContactPtr ann = makeContact(1, "Ann", "Lee", "201", 11);
    const ContactPtr bob = makeContact(2, "Bob", "Stone", "202", 12);
    const ContactPtr cid = makeContact(3, "Cid", "Ames", "1000", 13);
    const ContactPtr dee = makeContact(4, "Dee", "Park", "300", 14);
    const ContactPtr eve = makeContact(5, "Eve", "Moreau", "101", 15);
    eve->setBridge(remote);
    auto sales = group(local, 1, "Sales");
    member(sales, ann, true, "Available");
    member(sales, bob, false, "Offline");
    member(sales, cid, true, "Away");
    auto support = group(local, 2, "Support");
    member(support, bob, true, "Available");
    member(support, dee, true, "Out of office");
    auto team = group(remote, 3, "Team");
    member(team, eve, true, "Available");
    for (int i = 0; i < extraPerGroup; ++i)
        member(sales,
               makeContact(1000 + i, QStringLiteral("User%1").arg(i), "Bulk", QString::number(5000 + i),
                           1000 + i),
               true, "Available");
    map.mergeBridge(local);
    map.mergeBridge(remote);
    sw.m_swBridgesActive.clear();
    for (const BridgePtr& b : {local, remote}) {
        auto entry = std::make_shared<SwitchboardBridge>();
        entry->m_vex = b->m_vex;
        entry->m_name = b->m_name;
        for (const auto& g : b->m_groups) {
            auto sg = std::make_shared<SwitchboardGroup>();
            sg->m_groupid = g->groupid;
            sg->m_name = g->name;
            entry->m_groups.push_back(sg);
        }
        sw.m_swBridgesActive.push_back(entry);
    }
    sw.m_swBridges = sw.m_swBridgesActive;
}

std::shared_ptr<UICallHistoryChunk> historyChunk(int32_t cookie, int count) {
    auto c = std::make_shared<UICallHistoryChunk>();
    c->m_mtCookie = cookie;
    c->m_bLast = true;
    static const char* names[] = {"Ann Lee", "", "Bob Stone", "Carla Diaz", "", "Dev Patel"};
    for (int i = 0; i < count; ++i) {
        auto r = std::make_shared<CallHistoryItem>();
        r->m_idqk = i + 1;
        r->m_type = 2 + i % 3;
        r->m_number = QString::number(200 + i % 97);
        r->m_name = names[i % 6];
        r->m_datecompare = 1000000 - i;
        // Texts as the PBX records become them, so that pictures show the real format.
        r->m_dtLocal = QDateTime(QDate(2026, 12, 14), QTime(9 + i % 8, 10 + i % 50));
        r->m_strStartTime = kelvo::localDateTimeText(r->m_dtLocal);
        r->m_strDuration = tools::stringFormatDuration(i % 5 == 4 ? 3723 : 17 + 61 * i, true);
        c->m_records.push_back(r);
    }
    return c;
}

std::vector<NSVoicemail> sampleVoicemails() {
    std::vector<NSVoicemail> out;
    const char* callers[][2] = {{"201", "Ann Lee"}, {"0612345678", ""}, {"305", "Carla Diaz"}};
    for (int i = 0; i < 3; ++i) {
        NSVoicemail v;
        v.m_recid = 10 + i;
        v.m_folderid = 0;
        v.m_filename = QStringLiteral("vm_%1.wav").arg(i);
        v.m_callerId = callers[i][0];
        v.m_callerName = callers[i][1];
        v.m_tReceived = kelvo::localDateTimeText(QDateTime(QDate(2026, 12, 14), QTime(10 + i, 5)));
        v.m_datecompare = 100 + i;
        v.m_tDuration = tools::stringFormatDuration(i == 2 ? 3723 : 12 + 50 * i, true);
        v.m_bNew = i == 1;
        out.push_back(v);
    }
    return out;
}

QStringList sampleRecordingNames() {
    return {"rec_201-1005_20170412093045(1).wav", "rec_0612%2B345-201_20171101120000(2).wav",
            "unparsable.wav"};
}

std::vector<std::shared_ptr<V15ConferenceStats>> sampleConferences(bool withPrivate) {
    std::vector<std::shared_ptr<V15ConferenceStats>> out;
    auto weekly = V15ConferenceStats::initForAudio();
    weekly->m_audioConference->m_name = "Weekly sales";
    weekly->m_audioConference->m_pin = "4711";
    weekly->m_audioConference->m_startDateForSorting = "2026-12-15 09:00:00";
    weekly->m_audioConference->m_startDate = "15/12/2026 10:00";
    out.push_back(weekly);
    auto meeting = V15ConferenceStats::initForVideo();
    meeting->m_videoConference->m_subject = "Design review";
    out.push_back(meeting);
    if (withPrivate) {
        auto mine = V15ConferenceStats::initForAudio();
        mine->m_bIsPrivate = true;
        mine->m_audioConference->m_pin = "1234";
        int code = 1;
        for (const char* who : {"Ann Lee", "Bob Stone", "Carla Diaz"}) {
            auto p = std::make_shared<V15AudioConfParticipant>();
            p->m_bNew = false;
            p->m_id = code;
            p->m_name = who;
            p->m_number = QString::number(200 + code);
            p->m_status = code == 3 ? 6 : code;
            mine->m_audioConference->m_participants.push_back(p);
            ++code;
        }
        out.push_back(mine);
    }
    return out;
}

std::vector<ContactPtr> samplePhonebook() {
    std::vector<ContactPtr> out;
    auto ann = makeContact(-2, "Ann", "Lee");
    ann->setDef_mobile("0612345678");
    out.push_back(ann);
    out.push_back(makeContact(-3, "bob", "Stone"));
    out.push_back(makeContact(7, "Carla", "Diaz", "305", 30, true));
    out.push_back(makeContact(8, "Dev", "Hidden", "306", 31, false));
    out.push_back(makeContact(-6, "Web", "Guest"));
    return out;
}
