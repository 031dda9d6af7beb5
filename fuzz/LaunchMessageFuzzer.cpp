// The launch message a later start of the program hands the running one over its private local socket: the
// arguments as a Qt data stream, read after the message's length (SingleInstance::readMessage). The input is
// the message, up to the largest one taken.
//
// A message read is written and read back unchanged, and names no more arguments than it has 4-byte groups.
#include <QByteArray>
#include <QStringList>

#include "app/platform/SingleInstance.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(SingleInstance::kMaxMessage)) {
        return 0;
    }
    const QByteArray message(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QStringList> args = SingleInstance::readMessage(message);
    if (!args) {
        return 0;
    }
    if (args->size() > message.size() / 4) {
        fuzz::fail("%lld arguments from %lld bytes", static_cast<long long>(args->size()),
                   static_cast<long long>(message.size()));
    }
    const std::optional<QStringList> again = SingleInstance::readMessage(SingleInstance::writeMessage(*args));
    if (!again || *again != *args) {
        fuzz::fail("%lld arguments read back as %lld", static_cast<long long>(args->size()),
                   again ? static_cast<long long>(again->size()) : -1LL);
    }
    return 0;
}
