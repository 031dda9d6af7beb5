// The update server's manifest, and the version comparison applied to what it names.
#include "app/core/UpdateChecker.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto manifest = update::parseManifest(body)) {
        const QString own = QStringLiteral("1.0.0");
        if (update::isNewerVersion(manifest->version, own) &&
            update::isNewerVersion(own, manifest->version)) {
            fuzz::fail("[%s] both newer and older than %s", qPrintable(manifest->version), qPrintable(own));
        }
        if (update::isNewerVersion(manifest->version, manifest->version)) {
            fuzz::fail("[%s] newer than itself", qPrintable(manifest->version));
        }
    }
    return 0;
}
