// Whether two property-list trees are the same, for the harnesses that hold two readers to each other: a
// NaN equals a NaN, and a number equals only the same bits (0.0 is not -0.0).
#pragma once

#include <QVariant>
#include <cmath>
#include <cstring>

namespace fuzz {

inline bool sameTree(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
        case QMetaType::Double: {
            const double x = a.toDouble(), y = b.toDouble();
            return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
        }
        case QMetaType::QVariantList: {
            const QVariantList x = a.toList(), y = b.toList();
            if (x.size() != y.size())
                return false;
            for (qsizetype i = 0; i < x.size(); ++i)
                if (!sameTree(x[i], y[i]))
                    return false;
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap x = a.toMap(), y = b.toMap();
            if (x.keys() != y.keys())
                return false;
            for (auto it = x.begin(); it != x.end(); ++it)
                if (!sameTree(*it, y.value(it.key())))
                    return false;
            return true;
        }
        default:
            return a == b;
    }
}

}  // namespace fuzz
