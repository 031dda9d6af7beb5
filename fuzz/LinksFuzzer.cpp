// What the desktop hands the application at launch or from a running browser: an argument is a link to dial
// (scheme test), whose number is unescaped and its scheme taken off (the link reader), refused with a
// control character and checked as a number to dial (its dial characters kept for matching); or a file, as a
// path or a file: link. The input is the argument's UTF-8.
//
// A number that passes holds no control character; the dial characters are only + * 0-9 a-z A-Z; reading a
// link never makes it longer.
#include <QFileInfo>
#include <QString>

#include "app/core/Tools.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"

namespace {

bool dialChar(QChar c) {
    const char16_t u = c.unicode();
    return u == '+' || u == '*' || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString arg = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!tools::isDialLink(arg)) {
        const QString path = tools::launchArgumentPath(arg);
        (void)QFileInfo(path).isFile();
        return 0;
    }
    const QString number = tools::stringFromLink(arg);
    if (number.toUtf8().size() > arg.toUtf8().size()) {
        fuzz::fail("a link of %lld bytes read as %lld", static_cast<long long>(arg.toUtf8().size()),
                   static_cast<long long>(number.toUtf8().size()));
    }
    const QString dial = preparseCallURL(number);
    for (const QChar c : dial) {
        if (!dialChar(c)) {
            fuzz::fail("U+%04X kept as a dial character", unsigned(c.unicode()));
        }
    }
    if (isValidDialNumber(number) && tools::hasControlCharacter(number)) {
        fuzz::fail("a number with a control character passes");
    }
    (void)tools::stringIsValidQORNumber(number, true, false);
    return 0;
}
