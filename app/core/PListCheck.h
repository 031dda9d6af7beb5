// What a property list's text must pass before libplist 2.2 reads it. The library trusts its input: it
// recurses once per nesting level (a deep file overflows the stack), decodes each XML entity by moving the
// rest of the string, inserts XML dictionary keys in time growing with the dictionary, follows a binary
// list's offsets wherever they point and copies a shared binary object once per reference. These checks
// walk the text without building anything, so that any text up to the size cap is read, or refused with a
// reason, in time and memory near those of a plain file of its size.
//
// Pure functions of the bytes; safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace plist::check {

// The deepest a value may lie below the root (the root is at depth 0).
constexpr int kMaxDepth = 256;
// Nodes the library may build, a shared binary object counted once per reference. A node costs about 120
// bytes once read (the library's and ours), so this keeps the largest tree near 8 MiB; our largest files
// (settings, profiles, layouts, the redial list) hold a few hundred.
constexpr quint64 kMaxNodes = 1 << 16;
// Bytes of strings and data the library may copy beyond the text's own size (binary lists share objects).
constexpr quint64 kMaxExpansion = 4 << 20;
// Bytes the XML entity decoder may move: per element, its references times its text's length.
constexpr quint64 kMaxEntityWork = quint64(1) << 30;
// XML dictionary inserts cost the keys already there: per dictionary, its keys squared (16,384 keys in one).
constexpr quint64 kMaxKeyWork = quint64(1) << 28;

// Empty when libplist may parse `text`, a binary list ("bplist..."), else why not.
QString binary(const QByteArray& text);

// Empty when libplist may parse `text` as XML, else why not. A text that is not well formed in a way the
// library will notice itself may pass.
QString xml(const QByteArray& text);

}  // namespace plist::check
