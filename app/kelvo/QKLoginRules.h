// The login's pure rules: the MD5 digests and the check of the PBX's version against the client's protocol.
#pragma once

#include <QByteArray>
#include <QString>

namespace kelvo {

inline constexpr char kClientVersion[] = "1.9";
inline constexpr char kProtocolVersion[] = "1.10";

// MD5 of the text's UTF-8 bytes (up to the first NUL) as 32 upper-case hex digits.
QString md5(const QString& text);
QString md5(const QByteArray& bytes);

// The login answer's version rule: `supported` false when the client's protocol is newer than the PBX's;
// `protocol110` when the PBX speaks 1.10 or later. "1.9" counts as "1.10"; an absent version is "".
struct VersionCheck {
    bool supported = false;
    bool protocol110 = false;
};
VersionCheck checkServerVersion(const QString& serverVersion);

// The phrase a PBX puts in ValidationMessage for a client it does not support (any letter case).
bool saysClientNotSupported(const QString& validationMessage);

}  // namespace kelvo
