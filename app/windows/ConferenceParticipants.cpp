/*
 * Adds participants to a conference, removes them and imports them from CSV. Typed entries and CSV
 * rows both end in add(), which sorts an entry into address or number, looks up its contact,
 * checks for duplicates and only then appends to the conference's list. A private conference takes
 * numbers only, a web one addresses only and an audio one both. The ParticipantIndex mirrors the
 * list, so it is built from it and told of each addition. Reading a file is kept apart from
 * importing it, since only the import touches the conference.
 */
#include "app/windows/ConferenceParticipants.h"

#include <QFileInfo>
#include <QSet>

#include "app/core/InputCaps.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/windows/CsvReader.h"
#include "app/windows/WindowsSession.h"

using tools::translate;

namespace participants {

namespace {

const QString& invalidNumber() {
    static const QString text = QStringLiteral("Participant number is invalid");
    return text;
}

const QString& duplicateNumber() {
    static const QString text = QStringLiteral(
        "A participant with this number already exists. There can be only one participant with this number.");
    return text;
}

Outcome refused(const QString& text) {
    return {Result::Refused, text};
}
Outcome skipped(const QString& text) {
    return {Result::Skipped, text};
}

// Accepts what preparseCallURL() leaves if it is digits after at most one leading plus; a plus
// alone is refused because nothing remains.
bool isNumber(const QString& entry) {
    QString reduced = preparseCallURL(entry);
    if (reduced.startsWith(u'+'))
        reduced.remove(0, 1);
    if (reduced.isEmpty())
        return false;
    for (const QChar c : reduced)
        if (!c.isDigit())
            return false;
    return true;
}

// The listed participants' e-mail addresses (case-folded) and numbers (reduced to their dial digits), so that
// each duplicate check is one look-up: an import of many rows stays linear.
class ParticipantIndex {
public:
    // A snapshot of the list: a participant appended or removed elsewhere while the index is in
    // use would not be noticed.
    explicit ParticipantIndex(const V15Conference& conf) {
        m_emails.reserve(qsizetype(conf.m_emails.size()));
        m_numbers.reserve(qsizetype(conf.m_emails.size()));
        for (const WebParticipantPtr& p : conf.m_emails)
            add(*p);
    }
    void add(const WebParticipant& p) {
        if (!p.m_email.isNull())
            m_emails.insert(p.m_email.toCaseFolded());
        // Only a null number matches nothing; an empty one matches another empty one.
        if (!p.m_extension.isNull())
            m_numbers.insert(reducedNumber(p.m_extension));
    }
    // As stringEqualsCI against every listed address, for a non-empty address.
    bool hasEmail(const QString& email) const { return m_emails.contains(email.toCaseFolded()); }
    // As stringEqualsPhoneNumbers against every listed number, for a non-null number.
    bool hasNumber(const QString& number) const { return m_numbers.contains(reducedNumber(number)); }

private:
    // Both add() and hasNumber() go through this one reduction, so numbers that differ just by a
    // leading plus share a key.
    static QString reducedNumber(const QString& s) {
        QString r = preparseCallURL(s);
        if (r.startsWith(u'+'))
            r.remove(0, 1);
        return r;
    }
    QSet<QString> m_emails, m_numbers;
};

// Declared ahead so that addExternal() can share it with the CSV import.
Outcome add(V15Conference& conf, const QString& givenName, const QString& entry, ParticipantIndex& index);

}  // namespace

// Builds a new index for the single entry; for many entries use importCsv(), which keeps one index
// for all rows.
Outcome addExternal(V15Conference& conf, const QString& givenName, const QString& entry) {
    ParticipantIndex index(conf);
    return add(conf, givenName, entry, index);
}

namespace {

// Each return before the end leaves the conference and the index unchanged. Refused means the
// entry does not fit this kind of conference, Skipped that it is the user or already listed.
Outcome add(V15Conference& conf, const QString& givenName, const QString& entry, ParticipantIndex& index) {
    const bool isPrivate = conf.m_bIsPrivate;
    const bool isWeb = !conf.m_bIsPrivate && !conf.m_bIsAudio;
    const bool blank = tools::stringTrim(entry).isEmpty();
    // A blank entry for a private conference goes on and is refused further down with the text
    // about the number.
    if (blank && !isPrivate)
        return refused(translate(QStringLiteral(".newwebrtccnf.msg.nomail")));

    QString name = givenName;
    QString email;
    QString extension;
    ContactPtr contact;
    WindowsSession* session = windowsSession();

    if (tools::stringIsValidEmail(entry)) {
        if (isPrivate)
            return refused(invalidNumber());
        if (tools::stringTrim(entry).size() > kMaxEmailLength)
            return refused(translate(QStringLiteral(".newwebrtccnf.msg.longmail")));
        email = entry;
        // A found contact replaces the given name and supplies the extension. With no session or
        // no match the given name stays and the extension remains null, which the index does not
        // record.
        if (ContactPtr found = session ? session->lookupEmail(entry) : nullptr) {
            if (found->isMe())
                return skipped(translate(QStringLiteral(".newwebrtccnf.msg.invmail")));
            name = found->getDisplayName();
            extension = found->getFullExtension();
            contact = found;
        }
    } else {
        if (isWeb)
            return refused(translate(QStringLiteral(".newwebrtccnf.msg.invmail")));
        if (!isNumber(entry))
            return refused(invalidNumber());
        ContactPtr found = session ? session->lookupNumber(entry) : nullptr;
        // The user's own number is always skipped in an audio conference. A private one skips it
        // only if the entry is exactly the user's full extension, so another number of the user's,
        // such as a mobile, passes.
        if (found && found->isMe()) {
            if (!isPrivate)
                return skipped(translate(QStringLiteral(".newwebrtccnf.msg.invmail")));
            if (found->getFullExtension() == entry)
                return skipped(invalidNumber());
        }
        // The number stays as typed, even if the contact found for it has a different extension.
        extension = entry;
        if (found) {
            email = found->getEmail();
            name = found->getDisplayName();
            contact = found;
        } else {
            if (name.isEmpty())
                name = entry;
            email = QStringLiteral("");
        }
    }

    auto duplicate = [](const QString& what, const QString& why) {
        return skipped(QStringLiteral("%1\n%2").arg(what, why));
    };
    // A private conference compares numbers alone, so two participants may share an address.
    // Otherwise the address is checked first, then the number, and empty values are left out so
    // that participants lacking one do not clash.
    if (isPrivate) {
        if (index.hasNumber(extension))
            return duplicate(extension, duplicateNumber());
    } else {
        if (!email.isEmpty() && index.hasEmail(email))
            return duplicate(email, translate(QStringLiteral(".newwebrtccnf.msg.dupmail")));
        if (!extension.isEmpty() && index.hasNumber(extension))
            return duplicate(extension, duplicateNumber());
    }

    auto p = std::make_shared<WebParticipant>();
    p->m_email = email;
    p->m_name = name;
    p->m_extension = extension;
    p->m_pbitem = contact;
    conf.m_emails.push_back(p);
    // Keeps the index in step with the list; without it a CSV file naming the same number twice
    // would add it twice.
    index.add(*p);
    return {Result::Added, {}};
}

}  // namespace

// Both conditions are needed: an id of 0 or more alone does not lock a participant.
bool isLocked(const WebParticipant& p) {
    return p.m_id2 >= 0 && p.m_bIsInActive;
}

bool removeParticipant(V15Conference& conf, const WebParticipantPtr& participant) {
    if (!participant || isLocked(*participant))
        return false;
    // Compares pointers, so an equal copy of a listed participant is not found.
    auto it = std::find(conf.m_emails.begin(), conf.m_emails.end(), participant);
    if (it == conf.m_emails.end())
        return false;
    // The argument may be a reference to the list's own element, as in ConferencePicker::toggle(),
    // so the removal is recorded before the erase and the argument is not used after it.
    conf.deleteParticipant(participant);
    conf.m_emails.erase(it);
    return true;
}

// Missing and empty files are passed over. The first file with content ends the search even if
// reading it fails, and its status then tells the reason.
CsvFile readCsv(const QStringList& paths) {
    CsvFile file;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists() || info.size() == 0)
            continue;
        file.found = true;
        caps::ReadResult read = caps::readFile(path, kMaxCsvBytes);
        file.status = read.status;
        file.readError = read.error;
        if (read.ok())
            file.csv = csvreader::parse(read.data);
        return file;
    }
    return file;
}

// No file found gives a result with neither read nor an error text set, which tells it apart from
// a failed read. Past the checks read is true even if no row is added.
ImportResult importCsv(V15Conference& conf, const CsvFile& file) {
    ImportResult result;
    if (!file.found)
        return result;
    const QString heading = translate(QStringLiteral(".csv.msg.err"));
    if (file.status == caps::ReadResult::Status::TooLarge) {
        result.error = QStringLiteral("%1:\n%2").arg(heading, translate(QStringLiteral(".csv.msg.toolarge")));
        return result;
    }
    if (file.status != caps::ReadResult::Status::Ok) {
        result.error =
            file.readError.isEmpty() ? heading : QStringLiteral("%1:\n%2").arg(heading, file.readError);
        return result;
    }
    const csvreader::Result& csv = file.csv;
    if (!csv.error.isEmpty()) {
        result.error = QStringLiteral("%1:\n%2").arg(heading, csv.error);
        return result;
    }
    result.read = true;
    ParticipantIndex index(conf);
    bool first = true;
    for (const QStringList& record : csv.records) {
        // value() gives an empty string for a missing field, so a record with one field needs no
        // length check.
        const QString name = record.value(0).trimmed();
        const QString email = record.value(1).trimmed();
        // Only the first record can be the heading, and it is not counted as skipped.
        const bool header = first && tools::stringEqualsCI(name, QStringLiteral("name")) &&
                            tools::stringEqualsCI(email, QStringLiteral("email"));
        first = false;
        if (header || (name.isEmpty() && email.isEmpty()))
            continue;
        const bool web = !conf.m_bIsPrivate && !conf.m_bIsAudio;
        if (web && !tools::stringIsValidEmail(email)) {
            ++result.skipped;
            continue;
        }
        // Refusals and duplicates are counted alike and their texts dropped. In a private
        // conference the rows "Ann,201" and "Bob,201" give one added and one skipped, provided 201
        // is not the user's or already listed.
        if (add(conf, name, email, index).result == Result::Added)
            ++result.added;
        else
            ++result.skipped;
    }
    return result;
}

ImportResult importCsv(V15Conference& conf, const QStringList& paths) {
    return importCsv(conf, readCsv(paths));
}

}  // namespace participants
