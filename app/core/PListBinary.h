// Reading binary property lists ("bplist00") straight into the QVariant trees of PList.h, without libplist's
// dictionary (which hashed every key: keys sharing a bucket made one list cost seconds). Only a list that
// check::binary passed is read, so every object, length and reference is known to lie inside the list, it
// nests at most kMaxDepth deep without cycles and expands to a bounded tree. What comes out is what
// libplist's reader made of it: integers as their low 64 bits, sets as arrays, a repeated key keeping its
// last value.
//
// Pure functions of the bytes; safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace plist::binary {

// The date of a date object's seconds, as the rest of PList.cpp reads them; absent when out of range.
using DateReader = std::function<std::optional<QVariant>(double seconds)>;

// Reads `text`, which check::binary passed; on failure answers false and says why in `error`.
bool read(const QByteArray& text, const DateReader& date, QVariant* out, QString* error);

}  // namespace plist::binary
