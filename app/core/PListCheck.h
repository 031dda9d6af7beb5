// The bounds of every property list read, and what a binary list must pass before libplist 2.2 reads it
// (XML lists are read by PListXml.h, never by the library). The library trusts its input: it recurses once
// per nesting level (a deep list overflows the stack), follows a binary list's offsets wherever they point
// and copies a shared object once per reference. The check walks the list without building anything, so that
// any list up to the size cap is read, or refused with a reason, in time and memory near those of a plain
// file of its size.
//
// Pure functions of the bytes; safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace plist::check {

// The deepest a value may lie below the root (the root is at depth 0).
constexpr int kMaxDepth = 256;
// Nodes a list may hold: XML elements (the <plist> wrapper and keys too), binary objects with a shared one
// counted once per reference. A node costs about 120 bytes once read, so this keeps the largest tree near
// 8 MiB; our largest files (settings, profiles, layouts, the redial list) hold a few hundred.
constexpr quint64 kMaxNodes = 1 << 16;
// Bytes of strings and data the library may copy beyond the text's own size (binary lists share objects).
constexpr quint64 kMaxExpansion = 4 << 20;

// Empty when libplist may parse `text`, a binary list ("bplist..."), else why not.
QString binary(const QByteArray& text);

}  // namespace plist::check
