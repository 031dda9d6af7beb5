#include "app/mainwindow/ListDates.h"

#include "app/core/Tools.h"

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
    return widest + 16;
}

}  // namespace mw
