// A certificate file offered for trust or found in the Certificates folder, as the certificate store reads it
// (certstore::offerOf over caps::readFile, as a drop reads it, and checkCertificate), and the store built
// from it (buildCertificatesDatabase, loadDatabase): the store is what the engine and the provisioning
// downloads trust. The input is a recipe (Script.h's expand) of a file of up to 256 KiB, past the size of any
// certificate file read.
//
// A file is accepted by both readers or by neither, and an accepted one comes back from its store as the one
// certificate that was offered: a file the store's reader took otherwise would change what is trusted.
#include <QDir>
#include <QTemporaryDir>

#include "app/accounts/CertificateStore.h"
#include "app/core/CoreLog.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

namespace {

constexpr size_t kLargestFile = size_t(256) << 10;

QTemporaryDir* g_dir = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    corelog::setSink([](const QString&) {});
    g_dir = new QTemporaryDir;
    return g_dir->isValid() && QDir(g_dir->path()).mkpath(QStringLiteral("offered")) &&
                   QDir(g_dir->path()).mkpath(QStringLiteral("Certificates"))
               ? 0
               : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script recipe(data, size);
    const std::string file = fuzz::expand(recipe, kLargestFile);
    const QString offered = g_dir->filePath(QStringLiteral("offered/office.crt"));
    const QString folder = g_dir->filePath(QStringLiteral("Certificates"));
    fuzz::writeFile(offered, file);
    const std::optional<certstore::Offer> offer =
        certstore::offerOf(offered, caps::readFile(offered, certstore::kMaxFileBytes), folder);
    if (offer.has_value() != certstore::checkCertificate(offered)) {
        fuzz::fail("a file of %zu bytes is accepted by one reader only", file.size());
    }
    QFile::remove(QDir(folder).filePath(QStringLiteral("office.crt")));
    if (!offer) {
        return 0;
    }
    if (offer->pem.size() > certstore::kMaxFileBytes || offer->certificate.isNull()) {
        fuzz::fail("an offer of %lld bytes with%s certificate", static_cast<long long>(offer->pem.size()),
                   offer->certificate.isNull() ? "out a" : " a");
    }
    if (!certstore::install(*offer, folder)) {
        fuzz::fail("an accepted offer is not installed");
    }
    const QString store = certstore::buildCertificatesDatabase(folder, QString());
    const QList<QSslCertificate> trusted = certstore::loadDatabase(store);
    if (trusted.size() != 1 || trusted.first() != offer->certificate) {
        fuzz::fail("a store of one accepted file holds %lld certificates",
                   static_cast<long long>(trusted.size()));
    }
    return 0;
}
