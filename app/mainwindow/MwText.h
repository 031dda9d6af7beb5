// Translated texts and the user-action log of the main window's controls.
#pragma once

#include <QString>

namespace mw {

// The translation of a key (".line"); the key itself without a hub.
QString tr(const QString& key);
// A "USR: ..." line in the system log.
void logUser(const QString& what);

}  // namespace mw
