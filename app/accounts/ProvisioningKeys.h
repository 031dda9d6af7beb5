// The two keys of the enciphered passwords in provisioning files (the SIP password key and the tunnel
// password key). They are part of the provisioning contract with the PBX: the defaults live here and
// nowhere else, and the test fixtures and the fake PBX's files are made with them. Settings may name
// other keys (64 hexadecimal digits each); a malformed setting is an error, never a silent fallback.
// Main thread only.
#pragma once

#include "engine/PasswordEncryption.h"

#include <QString>
#include <string>

namespace provisioning {

// The key text the settings name for the kind; empty restores the default.
void setKeyOverride(bool tunnel, const QString& hex);

// Takes both keys from the settings at start-up (empty keeps a built-in key). A malformed key is kept, so
// that imports needing it fail, and logged by kind only; false then.
bool applyKeySettings(const QString& sipHex, const QString& tunnelHex);

// The key in force as 64 lower-case hexadecimal digits (what IGlobals::getPasswordKey hands the engine).
std::string keyHex(bool tunnel);

// The key in force; throws std::runtime_error when the setting is malformed.
VCE::PasswordKey key(bool tunnel);

}  // namespace provisioning
