// A download held to its cap (InputCaps.h): a reply that announces a longer body (Content-Length) or has
// received more than `cap` bytes is aborted at once, so that its finished() follows with
// OperationCanceledError and nothing past the cap stays in memory or on disk. What the reply holds unread
// is checked on readyRead as well, for a body that Qt decompressed. The reply's thread (the main thread).
#pragma once

#include <QtGlobal>
#include <functional>

class QNetworkReply;

namespace caps {

// `onTooLarge` runs once, just before the abort (a log line, a flag the finished() handler reads).
void capReply(QNetworkReply* reply, qint64 cap, std::function<void()> onTooLarge);

}  // namespace caps
