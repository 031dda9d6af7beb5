#include "app/mainwindow/ListDates.h"

#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"

#include <QDateTime>
#include <QFontMetrics>
#include <algorithm>

namespace mw {

int dateColumnWidth(const QFont& font) {
    const QFontMetrics fm(font);
    int widest = 0;
    // Month names and the two-digit hour differ in length: a late hour on the 28th of every month.
    for (int month = 1; month <= 12; ++month) {
        const QDateTime moment(QDate(2026, month, 28), QTime(22, 58));
        widest = std::max(widest, fm.horizontalAdvance(tools::formatDateStyled(
                                      moment, tools::DateStyle::Medium, tools::DateStyle::Short)));
    }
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
