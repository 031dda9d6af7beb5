// Duration texts for call and queue histories, and the translation hook the core's formatting uses.
#pragma once

#include <QString>
#include <functional>

namespace tools {

// The text shown for a translation key; the hub installs TranslationManager::translate. Without one (or
// with nullptr) the key itself is shown.
void setTranslator(std::function<QString(const QString&)> translator);
QString translate(const QString& key);
inline QString translate(const char* key) {
    return translate(QString::fromLatin1(key));
}

// m'ss" (or m' / "m <min>" when the seconds are 0).
QString stringFormatMins(qint64 minutes, qint64 seconds, bool compact);
// s" (compact) or "s <sec>".
QString stringFormatSecs(qint64 seconds, bool compact);
// Hours, minutes and seconds in the shortest form; null for 0.
QString stringFormatDuration(qint64 seconds, bool compact);

}  // namespace tools
