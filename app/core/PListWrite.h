// Writing the QVariant trees of PList.h as XML property lists, streamed straight from the tree: no library
// tree in between, so a dictionary costs the same whatever its keys (libplist's hashed dictionary made a list
// of keys sharing one hash bucket cost seconds per save). The text is byte for byte what libplist 2.2 wrote
// for the same tree (tests hold one against the other), so files stay readable by any reader that read them:
// the same declaration and DOCTYPE, a tab per level, &, < and > escaped (nothing else), reals as "%.17g"
// ("0.0", "nan", "+infinity"), dates in whole seconds, base64 data in lines narrowing with depth.
//
// Pure functions of the tree; safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace plist::writer {

// Serialises `value`; fails, saying why in `error`, on a value of a type a property list cannot hold, a
// date outside the years 1 to 9999, or a tree nested deeper than check::kMaxDepth. As libplist took them, a
// string or key ends at its first U+0000, and keys made equal by that keep the first one's place and the last
// one's value.
bool toXml(const QVariant& value, QByteArray* out, QString* error);

}  // namespace plist::writer
