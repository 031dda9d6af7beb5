// Relative luminance and the contrast ratio of two colours, as the readability rules for text (4.5:1) and
// graphics (3:1) define them: the style picks captions with it and the pixel tests measure with it. Header
// only, any thread.
#pragma once

#include <QColor>
#include <algorithm>
#include <cmath>

namespace colour {

inline double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace colour
