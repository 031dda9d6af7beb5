/*
 * Holds the data the fake PBX serves: a small built-in set from the constructor, or the contents
 * of a JSON file. Loading fills a second state object and moves it over the current one at the
 * very end, so a failed load changes nothing. Entries with missing or wrongly typed values are
 * accepted with defaults; only an unreadable file, a root that is not an object, or a user without
 * an extension is an error. The order of the steps matters for conferences, which are filled in
 * two passes.
 */
#include "testing/fakepbx/FakePbxState.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fakepbx {

namespace {

// Relabels the parsed time as UTC without moving the clock: 12:00 in the file stays 12:00. A
// conversion with toUTC() would shift it by the machine's own zone. Missing or malformed text
// gives an invalid date, which users of the value have to test for.
QDateTime utcOf(const QJsonValue& v) {
    QDateTime t = QDateTime::fromString(v.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    return t;
}

// Call history, queue calls, web meetings and the schedules' own fields of the conferences.
void loadActivity(const QJsonObject& root, PbxState& next) {
    const QJsonArray conferences = root.value(QStringLiteral("conferences")).toArray();
    // Entries are matched by position, which works because load() has already added one conference
    // per array element in the same order. Skipping or sorting elements there would attach these
    // fields to the wrong conference.
    for (size_t i = 0; i < next.conferences.size() && i < size_t(conferences.size()); ++i) {
        const QJsonObject o = conferences[qsizetype(i)].toObject();
        Conference& c = next.conferences[i];
        c.description = o.value(QStringLiteral("description")).toString();
        c.internals = o.value(QStringLiteral("internals")).toString();
        c.externals = o.value(QStringLiteral("externals")).toString();
        c.moderators = o.value(QStringLiteral("moderators")).toString();
        c.emails = o.value(QStringLiteral("emails")).toString();
        c.active = o.value(QStringLiteral("active")).toBool();
    }
    for (const QJsonValue& v : root.value(QStringLiteral("callHistory")).toArray()) {
        const QJsonObject o = v.toObject();
        HistoryRecord r{
            o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("owner")).toString(), {}};
        for (const QJsonValue& pv : o.value(QStringLiteral("parties")).toArray()) {
            const QJsonObject p = pv.toObject();
            // The values are assigned by position, so their order must follow the member order of
            // the struct. A party without numberType gets 1; times that are missing stay invalid.
            r.parties.push_back(
                {p.value(QStringLiteral("id")).toInt(), p.value(QStringLiteral("number")).toString(),
                 p.value(QStringLiteral("numberType")).toInt(1), p.value(QStringLiteral("name")).toString(),
                 p.value(QStringLiteral("callerId")).toString(), p.value(QStringLiteral("callType")).toInt(),
                 utcOf(p.value(QStringLiteral("start"))), utcOf(p.value(QStringLiteral("connected"))),
                 utcOf(p.value(QStringLiteral("ended")))});
        }
        next.callHistory.push_back(r);
    }
    for (const QJsonValue& v : root.value(QStringLiteral("queueCalls")).toArray()) {
        const QJsonObject o = v.toObject();
        // Also filled by position. A queue call is visible unless the file says otherwise, while
        // isManager has to be switched on.
        next.queueCalls.push_back(
            {o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("queue")).toString(),
             o.value(QStringLiteral("from")).toString(), o.value(QStringLiteral("fromName")).toString(),
             utcOf(o.value(QStringLiteral("start"))), o.value(QStringLiteral("polling")).toString(),
             o.value(QStringLiteral("dealStatus")).toInt(), o.value(QStringLiteral("visible")).toBool(true),
             o.value(QStringLiteral("isManager")).toBool()});
    }
    for (const QJsonValue& v : root.value(QStringLiteral("webMeetings")).toArray()) {
        const QJsonObject o = v.toObject();
        WebMeeting w;
        w.id = o.value(QStringLiteral("id")).toInt();
        w.name = o.value(QStringLiteral("name")).toString();
        w.description = o.value(QStringLiteral("description")).toString();
        // Kept as text and not parsed, since the meeting messages send it on unchanged.
        w.startAt = o.value(QStringLiteral("startAt")).toString();
        w.duration = o.value(QStringLiteral("duration")).toInt(60);
        w.pin = o.value(QStringLiteral("pin")).toString();
        // Passing the current value as the default keeps the struct's own rights when the file has
        // none.
        w.rights = o.value(QStringLiteral("rights")).toString(w.rights);
        for (const QJsonValue& pv : o.value(QStringLiteral("participants")).toArray()) {
            const QJsonObject p = pv.toObject();
            w.participants.push_back(
                {p.value(QStringLiteral("key")).toString(), p.value(QStringLiteral("name")).toString(),
                 p.value(QStringLiteral("email")).toString(), p.value(QStringLiteral("extension")).toString(),
                 p.value(QStringLiteral("moderator")).toBool()});
        }
        next.webMeetings.push_back(w);
    }
}

}  // namespace

// The built-in data fits together: users 101 and 102 have the same ids, 1 and 2, as their
// extensions, and both are members of the one group. Keep these in step when changing one of them,
// because messages look users up by number and send their ids.
PbxState::PbxState() {
    // The map key has to equal the extension inside the record, as user() searches by key only.
    users[QStringLiteral("101")] = {QStringLiteral("101"),
                                    QStringLiteral("secret"),
                                    1,
                                    QStringLiteral("Anna"),
                                    QStringLiteral("Berg"),
                                    QStringLiteral("anna@example.org"),
                                    QStringLiteral("+4915100000101"),
                                    1};
    users[QStringLiteral("102")] = {QStringLiteral("102"),
                                    QStringLiteral("other"),
                                    2,
                                    QStringLiteral("Bert"),
                                    QStringLiteral("Cole"),
                                    QString(),
                                    QString(),
                                    1};
    extensions = {{1, 1, QStringLiteral("101"), QStringLiteral("Anna"), QStringLiteral("Berg"), {}, {}},
                  {2, 1, QStringLiteral("102"), QStringLiteral("Bert"), QStringLiteral("Cole"), {}, {}},
                  {10, 2, QStringLiteral("800"), QStringLiteral("Sales queue"), QString(), {}, {}},
                  {11, 32, QStringLiteral("700"), QStringLiteral("Conference"), QString(), {}, {}}};
    phonebook = {
        {500, 1, QStringLiteral("Carl"), QStringLiteral("Dent"), QStringLiteral("+4930123456"), {}, {}, {}}};
    groups = {{1, QStringLiteral("DEFAULT"), {QStringLiteral("101"), QStringLiteral("102")}}};
    recordings = {QStringLiteral("rec1.wav")};
    // The last member, the time of receipt, is left empty, so this voicemail is sent without one.
    voicemails = {{1, QStringLiteral("vm1.wav"), QStringLiteral("102"), 4000, true, {}}};
}

// Returns null for an unknown extension, which callers must check. The pointer leads into the map,
// so it must not be kept across a load() that replaces the state.
const User* PbxState::user(const QString& extension) const {
    auto it = users.find(extension);
    return it == users.end() ? nullptr : &it->second;
}

bool PbxState::load(const QString& path, QString* error) {
    // Gives all failures one exit. The caller may pass no error pointer if the result alone is
    // enough.
    auto fail = [&](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("cannot open %1").arg(path));
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Covers both a syntax error, where the document is null, and valid JSON whose root is an
    // array.
    if (!doc.isObject()) {
        return fail(QStringLiteral("%1: %2").arg(path, parseError.errorString()));
    }
    const QJsonObject root = doc.object();
    PbxState next;
    // `next` starts out with the constructor's sample data. Without these calls the file's entries
    // would be mixed with the samples, and a missing section would show them instead of an empty
    // list. The system parameters and the bridge name are not cleared, as they serve as defaults
    // further down.
    next.users.clear();
    next.extensions.clear();
    next.phonebook.clear();
    next.groups.clear();
    next.recordings.clear();
    next.voicemails.clear();
    for (const QJsonValue& v : root.value(QStringLiteral("users")).toArray()) {
        const QJsonObject o = v.toObject();
        User u;
        u.extension = o.value(QStringLiteral("extension")).toString();
        u.password = o.value(QStringLiteral("password")).toString();
        u.id = o.value(QStringLiteral("id")).toInt();
        u.firstName = o.value(QStringLiteral("firstName")).toString();
        u.lastName = o.value(QStringLiteral("lastName")).toString();
        u.email = o.value(QStringLiteral("email")).toString();
        u.mobile = o.value(QStringLiteral("mobile")).toString();
        u.currentProfile = o.value(QStringLiteral("currentProfile")).toInt(1);
        u.allowRecordings = o.value(QStringLiteral("allowRecordings")).toBool();
        // The extension is the map key, so a user without one could not be found. The whole file
        // is refused, not just this entry.
        if (u.extension.isEmpty()) {
            return fail(QStringLiteral("a user without extension"));
        }
        // If an extension appears twice, the later user replaces the earlier one.
        next.users[u.extension] = u;
    }
    for (const QJsonValue& v : root.value(QStringLiteral("extensions")).toArray()) {
        const QJsonObject o = v.toObject();
        // Filled by position in the member order of Extension. The type falls back to 1, the one
        // the built-in users have.
        next.extensions.push_back(
            {o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("type")).toInt(1),
             o.value(QStringLiteral("number")).toString(), o.value(QStringLiteral("firstName")).toString(),
             o.value(QStringLiteral("lastName")).toString(), o.value(QStringLiteral("mobile")).toString(),
             o.value(QStringLiteral("email")).toString()});
    }
    for (const QJsonValue& v : root.value(QStringLiteral("phonebook")).toArray()) {
        const QJsonObject o = v.toObject();
        // The addresses may be an array or a single string, which becomes a list of one; a missing
        // entry gives an empty list.
        next.phonebook.push_back(
            {o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("type")).toInt(1),
             o.value(QStringLiteral("firstName")).toString(), o.value(QStringLiteral("lastName")).toString(),
             o.value(QStringLiteral("number")).toString(),
             o.value(QStringLiteral("extensionNumber")).toString(),
             o.value(QStringLiteral("company")).toString(),
             o.value(QStringLiteral("addresses")).toVariant().toStringList()});
    }
    for (const QJsonValue& v : root.value(QStringLiteral("groups")).toArray()) {
        const QJsonObject o = v.toObject();
        Group g{o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("name")).toString(), {}};
        for (const QJsonValue& m : o.value(QStringLiteral("members")).toArray()) {
            // Numbers must be written as strings in the file: toString() turns a JSON number such
            // as 101 into empty text.
            g.members << m.toString();
        }
        next.groups.push_back(g);
    }
    for (const QJsonValue& v : root.value(QStringLiteral("recordings")).toArray()) {
        next.recordings << v.toString();
    }
    for (const QJsonValue& v : root.value(QStringLiteral("voicemails")).toArray()) {
        const QJsonObject o = v.toObject();
        next.voicemails.push_back(
            {o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("file")).toString(),
             o.value(QStringLiteral("callerId")).toString(), o.value(QStringLiteral("durationMs")).toInt(),
             o.value(QStringLiteral("isNew")).toBool(true), utcOf(o.value(QStringLiteral("receivedAt")))});
    }
    const QJsonArray greetings = root.value(QStringLiteral("greetings")).toArray();
    // There are six greeting slots. Further entries are ignored, and with fewer the remaining
    // slots keep their initial value.
    for (int i = 0; i < 6 && i < greetings.size(); ++i) {
        next.greetings[i] = greetings[i].toString();
    }
    for (const QJsonValue& v : root.value(QStringLiteral("chat")).toArray()) {
        const QJsonObject o = v.toObject();
        ChatEntry c;
        c.id = o.value(QStringLiteral("id")).toInt();
        c.sender = o.value(QStringLiteral("from")).toString();
        c.recipient = o.value(QStringLiteral("to")).toString();
        c.text = o.value(QStringLiteral("text")).toString();
        c.isNew = o.value(QStringLiteral("isNew")).toBool(true);
        c.party = o.value(QStringLiteral("party")).toString();
        // The time is set only if the file has one; otherwise the default of ChatEntry stays,
        // where utcOf() would put an invalid date.
        if (o.contains(QStringLiteral("at")))
            c.at = utcOf(o.value(QStringLiteral("at")));
        next.chat.push_back(c);
    }
    for (const QJsonValue& v : root.value(QStringLiteral("queues")).toArray()) {
        const QJsonObject o = v.toObject();
        QueueEntry q{o.value(QStringLiteral("id")).toInt(),
                     o.value(QStringLiteral("number")).toString(),
                     o.value(QStringLiteral("name")).toString(),
                     {}};
        for (const QJsonValue& a : o.value(QStringLiteral("agents")).toArray()) {
            // As with group members, agents have to be strings; messages later look them up among
            // the users by this number.
            q.agents << a.toString();
        }
        next.queues.push_back(q);
    }
    for (const QJsonValue& v : root.value(QStringLiteral("conferences")).toArray()) {
        const QJsonObject o = v.toObject();
        // Just the first five members are set here; loadActivity() adds the others. Every array
        // element must yield one entry, even an incomplete one, to keep the positions equal.
        next.conferences.push_back(
            {o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("name")).toString(),
             o.value(QStringLiteral("pin")).toString(), o.value(QStringLiteral("startAt")).toString(),
             o.value(QStringLiteral("endAt")).toString()});
    }
    const QJsonObject sp = root.value(QStringLiteral("systemParameters")).toObject();
    // A missing section gives an empty object, so each lookup falls back to the value already in
    // `next`.
    next.sysParams.vmailDialCode =
        sp.value(QStringLiteral("vmailDialCode")).toString(next.sysParams.vmailDialCode);
    next.sysParams.intercomDialCode =
        sp.value(QStringLiteral("intercomDialCode")).toString(next.sysParams.intercomDialCode);
    next.sysParams.chatEnabled = sp.value(QStringLiteral("chatEnabled")).toBool(true);
    next.localBridgeName = root.value(QStringLiteral("localBridgeName")).toString(next.localBridgeName);
    // Has to run after the conferences are in `next`, because it completes them by index, and
    // before `next` is moved away.
    loadActivity(root, next);
    *this = std::move(next);
    return true;
}

}  // namespace fakepbx
