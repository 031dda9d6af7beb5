// Trees and binary lists of chosen shapes for the writer's tests and its benchmark: dictionaries of keys that
// share one bucket of libplist's hash (see PListShapes.h) or of distinct keys, as trees and as binary lists.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include "app/core/tests/PListShapes.h"

namespace plistsaveshapes {

// `count` keys of `length` bytes: colliding in one bucket, or distinct ones of the same length.
inline QList<QByteArray> keys(int count, int length, bool colliding) {
    QList<QByteArray> out;
    if (colliding) {
        const QByteArray dict = plistshapes::collidingKeysDict(count, length);
        for (const QByteArray& part : dict.split('<'))
            if (part.startsWith("key>"))
                out += part.mid(4);
        return out;
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += QByteArray(length - n.size(), 'k') + n;
    }
    return out;
}

// A profile-like dictionary: each key holds `value` (a short string unless given).
inline QVariantMap dictOf(const QList<QByteArray>& keys, const QVariant& value = QStringLiteral("value")) {
    QVariantMap map;
    for (const QByteArray& k : keys)
        map.insert(QString::fromLatin1(k), value);
    return map;
}

// The same dictionary as a binary list: the dictionary, its keys, then one string all values share.
inline QByteArray binaryDictOf(const QList<QByteArray>& keys) {
    using plistshapes::bigEndian;
    const quint64 count = quint64(keys.size());
    QList<QByteArray> objects;
    QByteArray dict = plistshapes::marker(0xD, count);
    for (quint64 i = 0; i < count; ++i)
        dict += bigEndian(1 + i, 4);
    for (quint64 i = 0; i < count; ++i)
        dict += bigEndian(1 + count, 4);
    objects += dict;
    for (const QByteArray& k : keys)
        objects += plistshapes::marker(0x5, quint64(k.size())) + k;
    objects += QByteArray("\x55value");
    return plistshapes::bplist(objects, 4, 4);
}

}  // namespace plistsaveshapes
