#include "app/model/RecordText.h"

#include <algorithm>

namespace recordtext {

namespace {

constexpr QChar kEllipsis(0x2026);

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

}  // namespace recordtext
