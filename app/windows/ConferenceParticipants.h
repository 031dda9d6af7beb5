// The participants list of the conference window: adding a participant typed as an e-mail address or a
// number (lookups and duplicate rules per conference kind), removing one, and importing participants from a
// CSV file. Works on the window's V15Conference; the window shows the errors. Main thread only, but for
// readCsv().
#pragma once

#include <QString>

#include "app/core/InputCaps.h"
#include "app/model/V15Conference.h"
#include "app/windows/CsvReader.h"

namespace participants {

// The longest e-mail address a participant may have; a longer one is refused, never cut.
constexpr int kMaxEmailLength = 70;
// CSV files above this size are refused before they are read.
constexpr qint64 kMaxCsvBytes = caps::kCsvImport;

enum class Result {
    Added,
    Refused,  // the entry cannot be a participant
    Skipped,  // the entry is the user or already listed
};

struct Outcome {
    Result result = Result::Refused;
    QString error;  // the text to show
};

// The entry is an e-mail address or a number; `name` may be empty.
Outcome addExternal(V15Conference& conference, const QString& name, const QString& entry);

// A participant the running conference has: it can be removed from neither table.
bool isLocked(const WebParticipant& participant);

// Removes the participant unless it is locked; records it as removed. False when nothing changed.
bool removeParticipant(V15Conference& conference, const WebParticipantPtr& participant);

struct ImportResult {
    bool read = false;
    int added = 0;
    int skipped = 0;  // rows that were duplicates, the user, invalid or without an address
    QString error;    // unreadable file: the text to show
};

// The first non-empty file of a list, read (at most kMaxCsvBytes) and parsed.
struct CsvFile {
    bool found = false;  // none of the files exists or holds anything
    caps::ReadResult::Status status = caps::ReadResult::Status::Unreadable;
    QString readError;  // why it could not be read
    csvreader::Result csv;
};

// Reads and parses the first non-empty file of the list. Touches nothing else, so it runs on any thread:
// the window runs it on the thread pool (caps::readAsync).
CsvFile readCsv(const QStringList& paths);

// Adds the participants of the file: field 1 the name, field 2 the e-mail address or number. Values are
// trimmed, blank lines skipped, a "name,email" header row skipped.
ImportResult importCsv(V15Conference& conference, const CsvFile& file);

// readCsv() then importCsv(), on the calling thread.
ImportResult importCsv(V15Conference& conference, const QStringList& paths);

}  // namespace participants
