// Reading XML property lists (settings, profiles, layouts, the redial list) straight into the QVariant trees
// of PList.h. The shared XML reader (XmlReader.h) takes the text, so what is read is well-formed XML (but for
// the characters XML refuses, which libplist writes in strings as they are), in time linear in its bytes, and
// the tree is built element by element under the bounds of PListCheck.h: values nest at most kMaxDepth deep,
// at most kMaxNodes elements, no DOCTYPE with an internal subset (so no entity the document declares: only
// XML's own and character references). Dictionaries are QVariantMaps, ordered by comparison, so no key a file
// chooses makes them slow. What the tree holds is what libplist's reader made of the files it and other
// writers produce (see read()).
//
// Pure functions of the bytes; safe on any thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace plist::xml {

// Parses `text`, UTF-8 with or without its byte-order mark; on failure answers false and says why in `error`.
// As libplist read it: a string keeps its text as it is (carriage returns and C0 controls included, which
// XML itself refuses or changes); an integer, real or date skips leading white space and reads what strtoull
// (any base), strtod (in the C locale) and strptime take of the rest; a date that is no date of 11 to 31
// characters is 1970-01-01; base64 data skips white space and any other character it does not know;
// <true> and <false> ignore their text; a <key> outside a dictionary's key place is a string; a duplicate key
// keeps its last value; a key without its value is dropped; the <plist> wrapper is optional. Refused besides
// what XML refuses: anything after the one value, a <plist> inside another or inside a value, an element or
// processing instruction inside a string, number, date or data, a dictionary value without its key.
// With `keys`, a dictionary at the root holds only its items under them; the others are read, and refuse the
// text, as they would, but nothing is built for them.
bool read(const QByteArray& text, QVariant* out, QString* error, const QStringList* keys = nullptr);

// As read(), but through the pass that builds no tree first, which read() takes for a text with more places
// a start tag can be than a list may hold elements: for the tests and the fuzz harness, which hold that pass
// to every answer of read().
bool readCheckingFirst(const QByteArray& text, QVariant* out, QString* error);

// As read(), but through expat alone, never the plain reader (XmlReader.h's readPlain): for the tests and the
// fuzz harness, which hold the plain reader to it.
bool readThroughExpat(const QByteArray& text, QVariant* out, QString* error);

// The date `seconds` after 2001-01-01 00:00:00 UTC, to the millisecond; absent outside the years 1 to 9999,
// the range the XML form writes and reads back.
std::optional<QDateTime> dateFromSeconds(double seconds);

}  // namespace plist::xml
