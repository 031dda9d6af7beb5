// .qorconfig provisioning files (opened from the desktop or downloaded): the import reads the document whole
// and applies it to a copy; a refused document leaves the profile as it was.
#include "app/accounts/SIPAccountProfile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray xml(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SIPAccountProfile profile;
    profile.initNew();
    const QVariantMap before = profile.toDictionary();
    if (!profile.performImport(xml, true, false, QString(), false) && profile.toDictionary() != before) {
        fuzz::fail("a refused document changed the profile");
    }
    return 0;
}
