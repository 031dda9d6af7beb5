/*
 * Puts a prefix and the session number before each text for the core log, and describes a secret
 * by its length alone.
 */
#include "app/kelvo/KelvoLog.h"

#include "app/core/CoreLog.h"

namespace kelvo {

namespace {
// Session 7 prints as [007]. The text is filled in last, so a "%1" inside it stays as it is.
void write(const char* prefix, int session, const QString& text) {
    corelog::write(QStringLiteral("%1[%2]%3")
                       .arg(QLatin1String(prefix))
                       .arg(session, 3, 10, QLatin1Char('0'))
                       .arg(text));
}
}  // namespace

void klv(int session, const QString& text) {
    write("KLV: ", session, text);
}
void kld(int session, const QString& text) {
    write("KLD: ", session, text);
}
void pbb(int session, const QString& text) {
    write("PBB: ", session, text);
}

QString secretShape(const QString& secret) {
    return secret.isEmpty() ? QStringLiteral("none")
                            : QStringLiteral("set, %1 characters").arg(secret.size());
}

}  // namespace kelvo
