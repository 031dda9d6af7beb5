// Account profiles as read at start (a property-list dictionary in the private Profiles folder). A profile
// that loads must save and load again to the same dictionary: the first save may normalise, the second
// must change nothing.
#include <QTemporaryDir>

#include "app/accounts/SIPAccountProfile.h"
#include "app/core/PList.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"

namespace {

QVariantMap reloaded(const QVariantMap& dict, const QString& path) {
    QString error;
    if (!plist::saveFile(path, dict, &error)) {
        fuzz::fail("a loaded profile's dictionary does not save: %s", qPrintable(error));
    }
    SIPAccountProfile p;
    if (!p.loadFromFile(path, true)) {
        fuzz::fail("a loaded profile's dictionary does not load");
    }
    return p.toDictionary();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    SIPAccountProfile::setProfilesFolder(dir.path());
    const QString path = dir.path() + QStringLiteral("/fuzz.macprof");
    fuzz::writeFile(path, data, size);
    SIPAccountProfile profile;
    if (!profile.loadFromFile(path, (size & 1) != 0)) {
        return 0;
    }
    const QString again = dir.path() + QStringLiteral("/again.macprof");
    const QVariantMap first = reloaded(profile.toDictionary(), again);
    const QVariantMap second = reloaded(first, again);
    if (first != second) {
        fuzz::fail("a profile changes each time it is saved and loaded");
    }
    return 0;
}
