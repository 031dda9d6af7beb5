// The stored-password container of provisioning files: AES-256-CBC under a key shared with the
// PBX, the extension's GUID as the vector, Base64 text outside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace VCE {

using PasswordKey = std::array<uint8_t, 32>;

// Every failure throws std::runtime_error with one of the container's error texts.
// The key is read from the settings provider (IGlobals::getPasswordKey): the tunnel key when
// tunnel is true, the SIP key otherwise.
std::string EncryptPassword(const std::string& password, const std::string& extGuid, bool tunnel);
std::string DecryptPassword(const std::string& stored, const std::string& extGuid, bool tunnel);

// The same with an explicit key.
std::string EncryptPassword(const std::string& password, const std::string& extGuid, const PasswordKey& key);
std::string DecryptPassword(const std::string& stored, const std::string& extGuid, const PasswordKey& key);

// The key the settings provider holds for the given kind; throws "password key not set" when it
// holds none or one that is not 64 hexadecimal digits.
PasswordKey PasswordKeyFromSettings(bool tunnel);

// The 16 bytes of a GUID "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": first three groups least
// significant byte first, the rest as written. False when the text is not such a GUID.
bool GuidToBytes(const std::string& guid, uint8_t out[16]);

// Fills out with count random lower-case hexadecimal digits (no terminator).
bool CreateRandomString(char* out, size_t count);

}  // namespace VCE
