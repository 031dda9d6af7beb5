#include "app/model/RecordText.h"

#include "base/LogLine.h"

#include <QStringView>
#include <algorithm>
#include <limits>
#include <string_view>

namespace recordtext {

namespace {

constexpr QChar kEllipsis(0x2026);

// Line breaks and other control characters of a text from outside would start a forged line of the log: they
// are escaped as every log sink escapes them (base/LogLine.h). `utf8` is a bounded head.
QString oneLine(std::string_view utf8) {
    return QString::fromStdString(qp::logline::oneLine(utf8, std::numeric_limits<size_t>::max()));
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
    // An escape is longer than what it stands for: only the head that can show is escaped.
    const QString line = oneLine(QStringView(text).left(maxUnits + 1).toUtf8().toStdString());
    if (text.size() <= maxUnits && line.size() <= maxUnits) {
        return line;
    }
    return cut(line, maxUnits) + QStringLiteral(" (%1 characters)").arg(text.size());
}

QString forLog(const std::string& utf8, qsizetype maxUnits) {
    // As fromUtf8, told apart from a whole text that happens to end in "…".
    const size_t scan = std::min(utf8.size(), size_t(std::max<qsizetype>(maxUnits, 2) + 2) * 3);
    const QString line = oneLine(std::string_view(utf8).substr(0, scan));
    if (scan == utf8.size() && line.size() <= maxUnits) {
        return line;
    }
    return cut(line, maxUnits) + QStringLiteral(" (%1 bytes)").arg(utf8.size());
}

}  // namespace recordtext
