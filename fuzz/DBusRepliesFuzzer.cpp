// Answers read from other programs over D-Bus: a music player's playback status
// (`MprisMusicPlayers::statusOf`; any program on the session bus may answer under a player's name) and the
// real-time service's limits
// (`RealtimeService::readLimit`).
//
// The input is a script: a byte of choices (error or answer, how many arguments, which limit), then each
// argument as a type byte and its value, variants nested up to a few levels. Properties: a status is one of
// the three a player may have or nothing; a limit is taken only inside its range, and a refused one says why.
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <cstring>

#include "app/platform/MprisMusicPlayers.h"
#include "app/platform/RealtimeService.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Script.h"

namespace {

QVariant value(fuzz::Script& in, int depth) {
    const uint8_t type = in.u8();
    switch (type % 11) {
        case 0:
            return QString::fromUtf8(in.bytes(in.u8()));
        case 1:
            return int(in.u32());
        case 2:
            return qlonglong(quint64(in.u32()) << 32 | in.u32());
        case 3:
            return uint(in.u32());
        case 4:
            return qulonglong(quint64(in.u32()) << 32 | in.u32());
        case 5: {
            const quint64 bits = quint64(in.u32()) << 32 | in.u32();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 6:
            return bool(in.u8() & 1);
        case 7:
            return depth < 4 ? QVariant::fromValue(QDBusVariant(value(in, depth + 1))) : QVariant();
        case 8: {
            QStringList list;
            for (int n = in.u8() % 8; n > 0; --n)
                list << QString::fromUtf8(in.bytes(in.u8()));
            return list;
        }
        case 9: {
            const std::string_view b = in.bytes(in.u8());
            return QByteArray(b.data(), qsizetype(b.size()));
        }
        default:
            return QVariant();
    }
}

const char* const kLimits[] = {"MaxRealtimePriority", "MinNiceLevel", "RTTimeUSecMax", "Other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script in(data, size);
    const uint8_t choice = in.u8();
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.example.Peer"), QStringLiteral("/"),
                                       QStringLiteral("org.example.Peer"), QStringLiteral("Get"));
    QVariantList args;
    for (int n = (choice >> 1) % 4; n > 0; --n)
        args << value(in, 0);
    const QDBusMessage reply = (choice & 1) ? call.createErrorReply(QStringLiteral("org.example.Error"),
                                                                    QString::fromUtf8(in.bytes(in.u8())))
                                            : call.createReply(args);

    const QString status = MprisMusicPlayers::statusOf(reply);
    if (!status.isEmpty() && status != QLatin1String("Playing") && status != QLatin1String("Paused") &&
        status != QLatin1String("Stopped"))
        fuzz::fail("a playback status no player has: %s", qPrintable(status.left(80)));

    const char* name = kLimits[(choice >> 3) % 4];
    RealtimeService::Limits limits;
    const QVariant limit = args.isEmpty() ? QVariant() : args.first();
    const QString why = RealtimeService::readLimit(QLatin1String(name), limit, &limits);
    if (why.isEmpty()) {
        const bool inRange = (limits.maxPriority >= 1 && limits.maxPriority <= 99) ||
                             (limits.minNice >= -20 && limits.minNice <= 19 && limits.minNice != 0) ||
                             limits.rttimeMaxUs >= 1000 ||
                             (std::strcmp(name, "MinNiceLevel") == 0 && limits.minNice == 0);
        if (!inRange)
            fuzz::fail("%s taken out of its range", name);
    } else if (why.size() > 200) {
        fuzz::fail("a refusal of %lld characters", qlonglong(why.size()));
    }
    return 0;
}
