#include "app/mainwindow/ListDates.h"

#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"

#include <QDateTime>
#include <QFontMetrics>
#include <algorithm>

namespace mw {

QString compactDateText(const QDateTime& local, const QDate& today) {
    if (!local.isValid())
        return {};
    if (local.date() == today)
        return tools::formatDateStyled(local, tools::DateStyle::None, tools::DateStyle::Short);
    return tools::formatDateStyled(local, tools::DateStyle::Short, tools::DateStyle::None);
}

int dateColumnWidth(const QFont& font) {
    const QFontMetrics fm(font);
    // Two-digit months and days, and a late hour: the widest short date and the widest time.
    int widest = fm.horizontalAdvance(
        compactDateText(QDateTime(QDate(2026, 12, 28), QTime(22, 58)), QDate(2026, 12, 28)));
    for (int month = 1; month <= 12; ++month)
        widest = std::max(widest, fm.horizontalAdvance(compactDateText(
                                      QDateTime(QDate(2026, month, 28), QTime(22, 58)), QDate(2000, 1, 1))));
    return widest + 10;
}

int durationColumnWidth(const QFont& font) {
    const QFontMetrics fm(font);
    // The PBX's compact form ("9h 59'59\"") and the clock form some lists show ("9:59:59").
    const int widest =
        std::max(fm.horizontalAdvance(tools::stringFormatDuration(9 * 3600 + 59 * 60 + 59, true)),
                 fm.horizontalAdvance(QStringLiteral("9:59:59")));
    return widest + 10;
}

}  // namespace mw
