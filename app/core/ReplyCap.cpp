/*
 * Three signal handlers on one reply share a single refusal, so whichever first sees the cap
 * passed ends the download.
 */
#include "app/core/ReplyCap.h"

#include <QNetworkReply>
#include <memory>

namespace caps {

void capReply(QNetworkReply* reply, qint64 cap, std::function<void()> onTooLarge) {
    // Each connection holds its own copy of refuse; the shared flag stops a signal emitted during
    // or after abort() from refusing twice.
    auto fired = std::make_shared<bool>(false);
    auto refuse = [reply, fired, onTooLarge = std::move(onTooLarge)] {
        if (*fired)
            return;
        *fired = true;
        if (onTooLarge)
            onTooLarge();
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A length of exactly cap passes; without a valid header the two handlers below decide.
        if (length.isValid() && length.toLongLong() > cap)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [cap, refuse](qint64 received, qint64) {
        if (received > cap)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, cap, refuse] {
        if (reply->bytesAvailable() > cap)
            refuse();
    });
}

}  // namespace caps
