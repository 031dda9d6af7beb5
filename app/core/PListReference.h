// libplist's own reading of a property list, XML or binary, into the same QVariant tree as fromXml but
// without its bounds: for tests that hold our XML reader against the library's. The library trusts its input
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

}  // namespace plist::reference
