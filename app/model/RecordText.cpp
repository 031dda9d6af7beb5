#include "app/model/RecordText.h"

#include <algorithm>

namespace recordtext {

namespace {

constexpr QChar kEllipsis(0x2026);

// Line breaks and other control characters of a text from outside would start a forged line of the log.
QString oneLine(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            c = u' ';
        }
    }
    return text;
}

}  // namespace

QString cut(const QString& text, qsizetype maxUnits) {
    maxUnits = std::max<qsizetype>(maxUnits, 2);
    if (text.size() <= maxUnits) {
        return text;
    }
    qsizetype keep = maxUnits - 1;
    if (text.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    return text.left(keep) + kEllipsis;
}

QString fromUtf8(const std::string& utf8, qsizetype maxUnits) {
    // A UTF-8 byte never makes more than one UTF-16 unit: a text of no more bytes than units fits.
    if (qsizetype(utf8.size()) <= maxUnits) {
        return QString::fromStdString(utf8);
    }
    // Each UTF-16 unit comes from at most 3 bytes, so the whole characters among this many bytes make more
    // units than are kept: the cut below always falls before a sequence split at the end of the scan.
    const size_t scan = std::min(utf8.size(), size_t(std::max<qsizetype>(maxUnits, 2) + 2) * 3);
    return cut(QString::fromUtf8(utf8.data(), qsizetype(scan)), maxUnits);
}

QString forLog(const QString& text, qsizetype maxUnits) {
    if (text.size() <= maxUnits) {
        return oneLine(text);
    }
    return oneLine(cut(text, maxUnits)) + QStringLiteral(" (%1 characters)").arg(text.size());
}

QString forLog(const std::string& utf8, qsizetype maxUnits) {
    // As fromUtf8, told apart from a whole text that happens to end in "…".
    const size_t scan = std::min(utf8.size(), size_t(std::max<qsizetype>(maxUnits, 2) + 2) * 3);
    const QString head = QString::fromUtf8(utf8.data(), qsizetype(scan));
    if (scan == utf8.size() && head.size() <= maxUnits) {
        return oneLine(head);
    }
    return oneLine(cut(head, maxUnits)) + QStringLiteral(" (%1 bytes)").arg(utf8.size());
}

}  // namespace recordtext
