// The status pictures must tell every status apart by their shape, not only by a hue: an operator scanning
// the switchboard's grid, where no status words are shown, may see no colour at all (a greyscale screen) or
// see it as one of the three colour-vision deficiencies do. Each picture is drawn as the views draw it (the
// shipped image scaled smoothly to their sizes), laid on a light and a dark row, seen through each of those
// eyes, and compared with every other status's pixel by pixel.
#include "app/core/ImageStore.h"
#include "app/model/PresenceItem.h"
#include "testing/GalleryStatuses.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace {

enum class Eye { Colour, Grey, Deuteranopia, Protanopia, Tritanopia };
constexpr std::array kEyes{Eye::Grey, Eye::Deuteranopia, Eye::Protanopia, Eye::Tritanopia};

const char* nameOf(Eye eye) {
    switch (eye) {
        case Eye::Colour:
            return "full colour";
        case Eye::Grey:
            return "greyscale";
        case Eye::Deuteranopia:
            return "deuteranopia";
        case Eye::Protanopia:
            return "protanopia";
        case Eye::Tritanopia:
            return "tritanopia";
    }
    return "";
}

double linear(int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int encoded(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

// What the eye sees of a colour: the colour, its luminance as a grey, or the full-severity simulation of
// Machado, Oliveira and Fernandes (2009) on linear RGB.
QColor seenBy(Eye eye, QColor c) {
    if (eye == Eye::Colour)
        return c;
    const double r = linear(c.red()), g = linear(c.green()), b = linear(c.blue());
    if (eye == Eye::Grey) {
        const int y = encoded(0.2126 * r + 0.7152 * g + 0.0722 * b);
        return QColor(y, y, y);
    }
    static constexpr double kDeutan[9] = {0.367322, 0.860646,  -0.227968, 0.280085, 0.672501,
                                          0.047413, -0.011820, 0.042940,  0.968881};
    static constexpr double kProtan[9] = {0.152286, 1.052583,  -0.204868, 0.114503, 0.786281,
                                          0.099216, -0.003882, -0.048116, 1.051998};
    static constexpr double kTritan[9] = {1.255528, -0.076749, -0.178779, -0.078411, 0.930809,
                                          0.147602, 0.004733,  0.691367,  0.303900};
    const double* m = eye == Eye::Deuteranopia ? kDeutan : eye == Eye::Protanopia ? kProtan : kTritan;
    return QColor(encoded(m[0] * r + m[1] * g + m[2] * b), encoded(m[3] * r + m[4] * g + m[5] * b),
                  encoded(m[6] * r + m[7] * g + m[8] * b));
}

// `picture` scaled to `size` as the lists scale it, on a row of `ground`, as `eye` sees it.
QImage shown(const QImage& picture, int size, const QColor& ground, Eye eye) {
    QImage out(size, size, QImage::Format_RGB32);
    out.fill(ground);
    {
        QPainter p(&out);
        QImage scaled = picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(1);  // one pixel a point, as the views draw it on a plain screen
        p.drawImage(0, 0, scaled);
    }
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            out.setPixelColor(x, y, seenBy(eye, out.pixelColor(x, y)));
    return out;
}

// The share of the square in which two pictures differ clearly: by a quarter of a channel's range or more,
// which a faint edge of smoothing never reaches. A shape's mark of its own, readable at the size, covers
// this much of the square in one picture and not in the other.
double apart(const QImage& a, const QImage& b) {
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                    std::abs(p.blue() - q.blue())});
            differ += d >= 64;
        }
    return double(differ) / (a.width() * a.height());
}

// Two statuses look alike below this share: 4 pixels of the switchboard grid's 14-point picture. Two marks of
// their own differ in 6 or more there; one figure in two hues of one lightness, in none.
constexpr double kApart = 0.02;

// The list sizes: the switchboard grid and the queue tree draw 14 points, the presence tab, contacts, search
// pop-up and status panel 16, the greetings window 24 (the pictures' own size, also the large ones').
constexpr std::array kSizes{14, 16, 24};
const std::array kGrounds{QColor(0xFF, 0xFF, 0xFF), QColor(0x24, 0x24, 0x24)};

QImage svgPicture(const QByteArray& svg) {
    QSvgRenderer r(svg);
    QImage out(24, 24, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    r.render(&p);
    return out;
}

}  // namespace

// Every status a person can show, with the picture the forwarding-profile manager gives it, small and large.
TEST(StatusPictures, EveryTwoStatusesLookApartInGreyAndToColourBlindEyes) {
    ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
    for (bool large : {false, true}) {
        std::vector<std::pair<QString, QImage>> pictures;
        for (const gallery::StatusSample& s : gallery::kStatusSamples) {
            PresenceItem item;
            item.bRegistered = s.registered;
            item.bBusy = s.busy;
            item.bDND = s.dnd;
            item.currentProfileInternalName = QString::fromLatin1(s.profile);
            item.computeImage();
            const QString name = large ? item.statusimage2puppet.name : item.statusimage2.name;
            const QImage image = ImageStore::named(name).toImage();
            ASSERT_FALSE(image.isNull()) << name.toStdString();
            pictures.emplace_back(QStringLiteral("%1 (%2)").arg(s.first, name), image);
        }
        QStringList alike;
        for (int size : kSizes)
            for (const QColor& ground : kGrounds)
                for (Eye eye : kEyes) {
                    std::vector<QImage> seen;
                    for (const auto& [name, image] : pictures)
                        seen.push_back(shown(image, size, ground, eye));
                    for (size_t i = 0; i < seen.size(); ++i)
                        for (size_t j = i + 1; j < seen.size(); ++j)
                            if (const double share = apart(seen[i], seen[j]); share < kApart)
                                alike << QStringLiteral("%1 and %2 at %3 on %4 in %5: %6 apart")
                                             .arg(pictures[i].first, pictures[j].first)
                                             .arg(size)
                                             .arg(ground.name(), QLatin1String(nameOf(eye)))
                                             .arg(share, 0, 'f', 3);
                }
        EXPECT_EQ(alike.join('\n'), QString()) << "draw the statuses apart (scripts/draw_images.py)";
    }
    ImageStore::setFolder(QString());
}

// The comparison itself: one figure in two hues of one lightness (green and amber, as every status once was)
// looks alike in grey and to a deuteranope, not to a full-colour eye; the figure with a mark of its own
// looks apart from it to every eye.
TEST(StatusPictures, ComparisonSeesShapesNotHues) {
    const auto person = [](const char* colour, const char* mark = "") {
        return svgPicture(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\">"
                                     "<circle cx=\"8\" cy=\"10\" r=\"4\" fill=\"") +
                          colour + "\"/><path d=\"M1 21a7 6 0 0 1 14 0z\" fill=\"" + colour + "\"/>" + mark +
                          "</svg>");
    };
    const QImage green = person("#1B7A33"), amber = person("#8A6300");
    const QImage ticked = person("#1B7A33",
                                 "<path d=\"M13 7l3.5 3.5L22 4\" stroke=\"#1B7A33\" "
                                 "stroke-width=\"3\" fill=\"none\"/>");
    const QColor white(Qt::white);
    for (int size : kSizes) {
        for (Eye eye : {Eye::Grey, Eye::Deuteranopia})
            EXPECT_LT(apart(shown(green, size, white, eye), shown(amber, size, white, eye)), kApart)
                << size << " " << nameOf(eye);
        EXPECT_GE(apart(shown(green, size, white, Eye::Colour), shown(amber, size, white, Eye::Colour)),
                  kApart)
            << size;
        for (Eye eye : kEyes)
            EXPECT_GE(apart(shown(green, size, white, eye), shown(ticked, size, white, eye)), kApart)
                << size << " " << nameOf(eye);
    }
}
