/*
 * Keeps two password keys as hexadecimal text and turns the one in force into bytes on request. A
 * non-empty override wins over the built-in default. applyKeySettings stores both overrides first
 * and then parses them, so a bad setting shows up at once and not at the first import.
 */
#include "app/accounts/ProvisioningKeys.h"

#include "app/core/CoreLog.h"

#include <stdexcept>

namespace provisioning {
namespace {

const char kDefaultSipKey[] = "869d7317c6b38f2e42965046c7f09dbdfc8b46d51e1372fe08f1fb2cca77e4f4";
const char kDefaultTunnelKey[] = "3de026765b3903004184b4800af875adcb533046ed343f4e3c0bd1ada81dbc88";

QString g_override[2];

}  // namespace

void setKeyOverride(bool tunnel, const QString& hex) {
    g_override[tunnel ? 1 : 0] = hex.trimmed().toLower();
}

bool applyKeySettings(const QString& sipHex, const QString& tunnelHex) {
    bool ok = true;
    // Goes on after a failure, so one call reports both keys if both are malformed.
    for (bool tunnel : {false, true}) {
        setKeyOverride(tunnel, tunnel ? tunnelHex : sipHex);
        try {
            key(tunnel);
        } catch (const std::exception&) {
            // Never the value: it is a key.
            corelog::write(QStringLiteral("PRV: the %1 password key setting is not 64 hexadecimal digits")
                               .arg(tunnel ? QStringLiteral("tunnel") : QStringLiteral("SIP")));
            ok = false;
        }
    }
    return ok;
}

std::string keyHex(bool tunnel) {
    const QString& o = g_override[tunnel ? 1 : 0];
    if (!o.isEmpty())
        return o.toStdString();
    return tunnel ? kDefaultTunnelKey : kDefaultSipKey;
}

VCE::PasswordKey key(bool tunnel) {
    const std::string hex = keyHex(tunnel);
    VCE::PasswordKey k{};
    if (hex.size() != k.size() * 2)
        throw std::runtime_error("password key setting is not 64 hexadecimal digits");
    for (size_t i = 0; i < k.size(); ++i) {
        bool ok = false;
        const uint v = QString::fromLatin1(hex.substr(2 * i, 2)).toUInt(&ok, 16);
        // The digit checks are needed because toUInt also accepts a sign: "+f" would pass as 15,
        // although it is not two hexadecimal digits.
        if (!ok || !isxdigit(static_cast<unsigned char>(hex[2 * i])) ||
            !isxdigit(static_cast<unsigned char>(hex[2 * i + 1])))
            throw std::runtime_error("password key setting is not 64 hexadecimal digits");
        k[i] = static_cast<uint8_t>(v);
    }
    return k;
}

}  // namespace provisioning
