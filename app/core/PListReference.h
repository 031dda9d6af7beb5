// libplist's own reading and writing of property lists, into and from the same QVariant trees as fromXml and
// toXml but without their bounds: for tests and benchmarks that hold our reader and writer against the
// library's. The library trusts its input
// (PListCheck.h says how far), so only small inputs of known shape may be given to it.
//
// Safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace plist::reference {

// As fromXml answers: false, with why in `error`, when the library refuses `text` or its tree.
bool fromLibrary(const QByteArray& text, QVariant* out, QString* error = nullptr);

// libplist's own writing of a tree, as toXml wrote it before it streamed the text itself: through the
// library's hashed dictionary, slow for keys that share a bucket.
bool toLibraryXml(const QVariant& value, QByteArray* out, QString* error = nullptr);

// libplist's reading of a binary list (which check::binary passed), as fromXml read it before it had its own
// binary reader.
bool fromLibraryBinary(const QByteArray& text, QVariant* out, QString* error = nullptr);

}  // namespace plist::reference
