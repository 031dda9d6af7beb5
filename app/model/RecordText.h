// Texts the PBX sends for its records (names, numbers, companies, statuses, chat messages) cut to a length
// the views can lay out: Qt lays out a label's whole text at each repaint, so one contact with a name of
// megabytes would stall every click and scroll of a list that shows it. The cut is made where a record is
// read from the API, never inside a UTF-8 sequence or a UTF-16 surrogate pair, and a cut text ends in "…".
// Pure functions, any thread.
#pragma once

#include <QString>
#include <QtGlobal>
#include <string>

namespace recordtext {

// Names, numbers, addresses, companies, status and profile names.
inline constexpr qsizetype kField = 256;
// Descriptions, notes and other free texts of a record.
inline constexpr qsizetype kNote = 4000;
// One chat message: as much as the chat window's composer lets a user write.
inline constexpr qsizetype kChat = 1000;
// The PBX's reason for refusing or failing a command: a sentence or two, more than a notice shows.
inline constexpr qsizetype kReason = 400;
// A text from the PBX or the network inside one log line.
inline constexpr qsizetype kLog = 200;

// The UTF-8 text `utf8` as a QString of at most `maxUnits` UTF-16 units. A text that fits is decoded as
// QString::fromStdString would; a longer one is decoded only as far as it is kept.
QString fromUtf8(const std::string& utf8, qsizetype maxUnits = kField);

// `text` cut to at most `maxUnits` UTF-16 units (at least 2), ending in "…" when cut.
QString cut(const QString& text, qsizetype maxUnits = kField);

// A text from outside for a log line: on one line (control characters escaped as base/LogLine.h escapes
// them), cut as above and then followed by " (N characters)" or, for UTF-8, " (N bytes)", so that the log
// tells how long the whole was. A log line so grows by a few hundred bytes whatever the PBX sends.
QString forLog(const QString& text, qsizetype maxUnits = kLog);
QString forLog(const std::string& utf8, qsizetype maxUnits = kLog);

}  // namespace recordtext
