/*
 * Builds duration texts from seconds, with unit words where the short marks are not used.
 * stringFormatDuration splits the seconds and hands the parts to the other two formatters; unit
 * words come from translate(), which shares one locked hook with setTranslator.
 */
#include "app/core/ToolsDurations.h"

#include <mutex>

namespace tools {
namespace {

std::mutex g_translatorLock;
std::function<QString(const QString&)> g_translator;

}  // namespace

void setTranslator(std::function<QString(const QString&)> translator) {
    std::lock_guard<std::mutex> g(g_translatorLock);
    g_translator = std::move(translator);
}

QString translate(const QString& key) {
    std::function<QString(const QString&)> translator;
    {
        std::lock_guard<std::mutex> g(g_translatorLock);
        // Copied out and called without the lock, so a translator may itself call translate() or
        // setTranslator() without a deadlock.
        translator = g_translator;
    }
    return translator ? translator(key) : key;
}

QString stringFormatMins(qint64 minutes, qint64 seconds, bool compact) {
    // Seconds that are not 0 decide the form whatever `compact` says: 5 and 7 give 5'07".
    if (seconds != 0) {
        return QString::asprintf("%lld'%02lld\"", static_cast<long long>(minutes),
                                 static_cast<long long>(seconds));
    }
    if (compact) {
        return QString::asprintf("%lld'", static_cast<long long>(minutes));
    }
    return QStringLiteral("%1 %2").arg(minutes).arg(translate(QStringLiteral(".time.min")));
}

QString stringFormatSecs(qint64 seconds, bool compact) {
    if (compact) {
        return QStringLiteral("%1\"").arg(seconds);
    }
    return QStringLiteral("%1 %2").arg(seconds).arg(translate(QStringLiteral(".time.sec")));
}

QString stringFormatDuration(qint64 seconds, bool compact) {
    if (seconds == 0) {
        return QString();
    }
    // 3725 gives h = 1, r = 125, m = 2 and s = 5, shown as 1h 2'05".
    const qint64 h = seconds / 3600;
    const qint64 r = seconds % 3600;
    const qint64 m = r / 60;
    const qint64 s = r % 60;
    const bool underHour = seconds > -3600 && seconds < 3600;
    // Division and remainder truncate toward zero, so the parts of a negative duration are
    // negative as well and both signs need a test.
    const bool hasMinutes = r >= 60 || r <= -60;
    if (underHour) {
        if (hasMinutes) {
            return stringFormatMins(m, s, compact);
        }
        // Only seconds are left here, and they are not 0.
        return stringFormatSecs(s, compact);
    }
    if (hasMinutes) {
        return QStringLiteral("%1h %2").arg(h).arg(stringFormatMins(m, s, compact));
    }
    if (s != 0) {
        return QStringLiteral("%1h %2").arg(h).arg(stringFormatSecs(s, compact));
    }
    return QStringLiteral("%1 %2").arg(h).arg(translate(QStringLiteral(".time.hr")));
}

}  // namespace tools
