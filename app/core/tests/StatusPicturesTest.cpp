// The status pictures must tell every status apart by their shape, not only by a hue: an operator scanning
// the switchboard's grid, where no status words are shown, may see no colour at all (a greyscale screen) or
// see it as one of the three colour-vision deficiencies do. Each form of a picture is drawn as the views draw
// it (the shipped image scaled smoothly to their sizes), laid on the grounds the views paint that form on,
// seen through each of those eyes, and compared with every other status's pixel by pixel. And whatever row a
// view paints a status on, selected or not, the form it paints holds 3:1 there.
#include "app/core/ImageStore.h"
#include "app/model/PresenceItem.h"
#include "testing/Contrast.h"
#include "testing/GalleryStatuses.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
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

// Each form and the grounds the views paint it on: the plain form on the light scheme's white rows and its
// grey selection, the pale form on the dark scheme's rows and grid, both blue selections and the display's
// picture.
struct Form {
    bool pale;
    std::vector<QColor> grounds;
};
const std::array kForms{
    Form{false, {QColor(0xFF, 0xFF, 0xFF), QColor(0xD0, 0xD0, 0xD0)}},
    Form{true,
         {QColor(0x24, 0x24, 0x24), QColor(0x4E, 0x4E, 0x4E), QColor(0x19, 0x6D, 0x94),
          QColor(0x00, 0x65, 0x8C), QColor(0x1E, 0x4B, 0x1E)}},
};

// The name of the picture the forwarding-profile manager gives a status sample.
QString statusName(const gallery::StatusSample& s, bool large) {
    PresenceItem item;
    item.bRegistered = s.registered;
    item.bBusy = s.busy;
    item.bDND = s.dnd;
    item.currentProfileInternalName = QString::fromLatin1(s.profile);
    item.computeImage();
    return large ? item.statusimage2puppet.name : item.statusimage2.name;
}

// How much of a picture painted on `ground` stands out from it, by the checks' rule for graphics: the ratio
// that a third of its drawn pixels (those it covers three quarters or more; `cover` is the picture painted
// alone) reach.
double standsOut(const QImage& painted, const QImage& cover, const QColor& ground) {
    std::vector<double> ratios;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            if (qAlpha(cover.pixel(x, y)) >= 192)
                ratios.push_back(testing_colours::contrast(painted.pixelColor(x, y), ground));
    if (ratios.empty())
        return 0;
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    return ratios[(ratios.size() - 1) / 3];
}

QImage svgPicture(const QByteArray& svg) {
    QSvgRenderer r(svg);
    QImage out(24, 24, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    r.render(&p);
    return out;
}

}  // namespace

// Every status a person can show, with the picture the forwarding-profile manager gives it, small and large,
// in each of its forms.
TEST(StatusPictures, EveryTwoStatusesLookApartInGreyAndToColourBlindEyes) {
    ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
    for (bool large : {false, true})
        for (const Form& form : kForms) {
            std::vector<std::pair<QString, QImage>> pictures;
            for (const gallery::StatusSample& s : gallery::kStatusSamples) {
                const QString plain = statusName(s, large);
                const QString name = form.pale ? ImageStore::paleName(plain) : plain;
                const QImage image = ImageStore::named(name).toImage();
                ASSERT_FALSE(image.isNull()) << name.toStdString();
                pictures.emplace_back(QStringLiteral("%1 (%2)").arg(s.first, name), image);
            }
            QStringList alike;
            for (int size : kSizes)
                for (const QColor& ground : form.grounds)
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

// A view paints a status through its icon for the view's rows and selection, in the mode of the row (what
// every list's delegate does): each scheme's rows and selections, selected or not, at the grid's and the
// lists' sizes. The plain form alone fails the dark rows and the selections, the pale form alone the light
// rows.
TEST(StatusPictures, APaintedStatusStandsOutFromItsRowSelectedOrNot) {
    ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
    struct View {
        const char* what;
        QColor rows, selection;
    };
    const View views[] = {
        {"dark lists", QColor(0x24, 0x24, 0x24), QColor(0x19, 0x6D, 0x94)},
        {"light lists", QColor(0xFF, 0xFF, 0xFF), QColor(0x00, 0x65, 0x8C)},
        {"dark grid", QColor(0x4E, 0x4E, 0x4E), QColor(0x36, 0x36, 0x36)},
        {"light grid", QColor(0xFA, 0xFA, 0xFA), QColor(0xD0, 0xD0, 0xD0)},
        {"light tab list", QColor(0xFF, 0xFF, 0xFF), QColor(0xF0, 0xF0, 0xF0)},
    };
    QStringList faint;
    for (const View& v : views)
        for (bool selected : {false, true})
            for (int size : {14, 16})
                for (const gallery::StatusSample& s : gallery::kStatusSamples) {
                    const QString name = statusName(s, false);
                    const QIcon icon = ImageStore::icon(name, v.rows, v.selection);
                    QStyleOptionViewItem row;
                    row.state =
                        QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
                    const QColor ground = selected ? v.selection : v.rows;
                    QImage painted(size, size, QImage::Format_RGB32),
                        cover(size, size, QImage::Format_ARGB32);
                    painted.fill(ground);
                    cover.fill(Qt::transparent);
                    for (QImage* image : {&painted, &cover}) {
                        QPainter p(image);
                        ImageStore::paintInRow(&p, QRect(0, 0, size, size), icon, row);
                    }
                    if (const double ratio = standsOut(painted, cover, ground); ratio < 3.0)
                        faint << QStringLiteral("%1 on the %2 (%3%4) at %5: %6")
                                     .arg(name, QLatin1String(v.what), ground.name(),
                                          selected ? QStringLiteral(", selected") : QString())
                                     .arg(size)
                                     .arg(ratio, 0, 'f', 2);
                }
    EXPECT_EQ(faint.join('\n'), QString());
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
