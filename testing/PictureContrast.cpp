// The picture half of the readability check: which painted pictures carry meaning, and how much of each
// stands out from its ground.
#include "testing/ContrastReading.h"

#include "testing/Contrast.h"

#include "app/core/ImageStore.h"

#include <dlfcn.h>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <typeinfo>

namespace testing_colours::detail {

namespace {

// The application's own pictures by their pixels, so that a picture is known also when a list or a button
// draws a scaled or recoloured copy of it (an icon's pixmap at the view's size).
class PictureNames {
public:
    QString nameOf(const QImage& drawn) {
        if (drawn.isNull())
            return {};
        if (m_folder != ImageStore::folder())
            load();
        const QImage shown = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        auto& sized = m_bySize[{shown.width(), shown.height()}];
        if (!sized.filled) {
            sized.filled = true;
            for (const auto& [name, image] : m_images)
                sized.images.emplace_back(
                    name, image.size() == shown.size()
                              ? image
                              : image.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        // Its own colours first (a digit and its light scheme's form share a shape), then the shape alone.
        for (bool byShape : {false, true})
            for (const auto& [name, image] : sized.images)
                if (alike(image, shown, byShape))
                    return name;
        return {};
    }

private:
    struct Sized {
        bool filled = false;
        std::vector<std::pair<QString, QImage>> images;
    };

    void load() {
        m_folder = ImageStore::folder();
        m_images.clear();
        m_bySize.clear();
        const QStringList files =
            QDir(m_folder).entryList({QStringLiteral("*.svg"), QStringLiteral("*.png")});
        for (const QString& file : files) {
            const QString name = QFileInfo(file).completeBaseName();
            const QImage image = ImageStore::named(name).toImage();
            if (!image.isNull())
                m_images.emplace_back(name, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }

    // By shape: a button may draw a picture in another colour (its caption's on a coloured fill), and it is
    // the same picture. A picture without a clear part is compared by its colours only.
    static bool alike(const QImage& a, const QImage& b, bool byShape) {
        if (a.size() != b.size())
            return false;
        const bool colours = !byShape || !hasClearPart(a);
        for (int y = 0; y < a.height(); ++y) {
            const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                if (std::abs(qAlpha(pa[x]) - qAlpha(pb[x])) > 12)
                    return false;
                if (colours && (std::abs(qRed(pa[x]) - qRed(pb[x])) > 12 ||
                                std::abs(qGreen(pa[x]) - qGreen(pb[x])) > 12 ||
                                std::abs(qBlue(pa[x]) - qBlue(pb[x])) > 12))
                    return false;
            }
        }
        return true;
    }

    static bool hasClearPart(const QImage& image) {
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(line[x]) == 0)
                    return true;
        }
        return false;
    }

    QString m_folder;
    std::vector<std::pair<QString, QImage>> m_images;
    std::map<std::pair<int, int>, Sized> m_bySize;
};

PictureNames& pictureNames() {
    static PictureNames names;
    return names;
}

// A picture of the application that carries meaning: all but the logos and the pointer's own picture.
bool meaningful(const QString& name) {
    return !name.contains(QLatin1String("logo"), Qt::CaseInsensitive) && name != "finger";
}

// Pictures that are letters: text, so text's rule.
bool holdsText(const QString& name) {
    return name.startsWith(QLatin1String("digit"));
}

// Whether `w` is of a class of the program's own rather than one of Qt's: what a Qt widget paints beyond the
// pictures it is given is the style's (its frames, panels and arrows), not the program's to mend. Known by
// where the class's type information lives, so a class without Q_OBJECT is told apart too.
bool programsOwn(const QWidget* w) {
    const std::type_info& type = typeid(*w);
    Dl_info info{};
    if (dladdr(&type, &info) == 0 || !info.dli_fname)
        return true;
    return !QByteArray(info.dli_fname).contains("libQt");
}

// A sign the program drew (three dots, a lamp): it leaves part of its box clear and is painted in a few
// flat colours. A photo or a panel fills its box, and a photo has tones without number.
bool drawnSign(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    std::set<QRgb> tones;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) < 192)
                continue;
            ++opaque;
            tones.insert(qRgb(qRed(line[x]) >> 4, qGreen(line[x]) >> 4, qBlue(line[x]) >> 4));
        }
    }
    const int all = image.width() * image.height();
    return opaque > 0 && opaque * 100 < all * 85 && tones.size() <= 16;
}

// The commonest colour (colours a few steps apart count as one, so an antialiased edge does not split it).
QColor commonest(const std::vector<QColor>& colours) {
    std::map<int, std::map<QRgb, int>> buckets;
    for (const QColor& c : colours)
        ++buckets[(c.red() >> 3) << 10 | (c.green() >> 3) << 5 | (c.blue() >> 3)][c.rgb()];
    const std::map<QRgb, int>* best = nullptr;
    int bestCount = 0;
    for (const auto& [key, members] : buckets) {
        int count = 0;
        for (const auto& [rgb, n] : members)
            count += n;
        if (count > bestCount) {
            best = &members;
            bestCount = count;
        }
    }
    if (!best)
        return {};
    return QColor::fromRgb(std::max_element(best->begin(), best->end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first);
}

// The part of a drawn picture that carries its meaning: all of it, less a thin outline or halo of a colour of
// its own along its edge (a white ring that carries a status picture on dark rows tells nothing of the
// status: its fill does). `drawn` are the picture's opaque pixels, in `image`'s coordinates.
std::vector<QPoint> meaningPart(const QImage& image, const std::vector<QPoint>& drawn) {
    if (drawn.empty())
        return drawn;
    QRect box;
    for (const QPoint& p : drawn)
        box |= QRect(p, QSize(1, 1));
    const int w = box.width(), h = box.height();
    auto at = [&](int x, int y) { return (y - box.top()) * w + (x - box.left()); };
    // The distance of each drawn pixel from the nearest pixel that is not drawn (1 along the edge).
    constexpr int kFar = 1 << 20;
    std::vector<int> distance(size_t(w) * size_t(h), 0);
    for (const QPoint& p : drawn)
        distance[size_t(at(p.x(), p.y()))] = kFar;
    std::deque<QPoint> queue;
    for (const QPoint& p : drawn) {
        bool edge = false;
        for (int dy = -1; dy <= 1 && !edge; ++dy)
            for (int dx = -1; dx <= 1 && !edge; ++dx) {
                const QPoint n(p.x() + dx, p.y() + dy);
                edge = !box.contains(n) || distance[size_t(at(n.x(), n.y()))] == 0;
            }
        if (edge) {
            distance[size_t(at(p.x(), p.y()))] = 1;
            queue.push_back(p);
        }
    }
    while (!queue.empty()) {
        const QPoint p = queue.front();
        queue.pop_front();
        const int d = distance[size_t(at(p.x(), p.y()))];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint n(p.x() + dx, p.y() + dy);
                if (!box.contains(n))
                    continue;
                int& nd = distance[size_t(at(n.x(), n.y()))];
                if (nd > d + 1) {
                    nd = d + 1;
                    queue.push_back(n);
                }
            }
    }
    // Thin: a twelfth of the picture's size, at least a pixel.
    const int thin = std::max(1, std::min(w, h) / 12);
    std::vector<QColor> edge, inside;
    for (const QPoint& p : drawn)
        (distance[size_t(at(p.x(), p.y()))] <= thin ? edge : inside).push_back(image.pixelColor(p));
    if (inside.empty())
        return drawn;  // all edge: a thin sign is all meaning
    const QColor outline = commonest(edge);
    if (contrast(outline, commonest(inside)) < 1.5)
        return drawn;  // no outline of a colour of its own
    std::vector<QPoint> part;
    for (const QPoint& p : drawn)
        if (distance[size_t(at(p.x(), p.y()))] > 2 * thin || contrast(image.pixelColor(p), outline) >= 1.5)
            part.push_back(p);
    return part.size() >= 4 ? part : drawn;
}

// The picture's coverage at the size it was drawn: its own alpha, or the filled shape's.
QImage coverage(const NotedPicture& pic) {
    const QRect box = pic.box.toAlignedRect();
    if (!pic.image.isNull())
        return pic.image.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage mask(box.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-box.topLeft());
    p.fillPath(pic.shape, Qt::white);
    return mask;
}

}  // namespace

std::optional<PictureReading> readPicture(QWidget& window, const QImage& image, const NotedPicture& pic) {
    // The application's pictures by name; any other only when the program's own code drew it as a sign.
    const QString name = pictureNames().nameOf(pic.image);
    if (name.isEmpty()) {
        if (!pic.widget || !programsOwn(pic.widget))
            return std::nullopt;
        if (!drawnSign(pic.image.isNull() ? coverage(pic) : pic.image))
            return std::nullopt;
    } else if (!meaningful(name)) {
        return std::nullopt;
    }
    const QRect box = pic.box.toAlignedRect() & image.rect();
    if (box.width() < 2 || box.height() < 2)
        return std::nullopt;
    // A faint picture is exempt only where what it stands for is disabled: on an enabled control it is as
    // faint as it looks.
    QWidget* who = pic.widget ? pic.widget : &window;
    if (!uncovered(window, pic.widget, box.center()) || !enabledAt(window, who, box.center()))
        return std::nullopt;
    // The picture's own pixels where it is drawn (its opaque part) against what shows where it is clear and
    // just around it.
    const QImage mask = coverage(pic);
    const QPoint origin = pic.box.toAlignedRect().topLeft();
    std::vector<QPoint> drawn;
    std::map<QRgb, int> around;
    const QRect ring = box.adjusted(-2, -2, 2, 2) & image.rect();
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x) {
            const QPoint at(x, y);
            const QPoint m = at - origin;
            const int alpha = mask.rect().contains(m) ? qAlpha(mask.pixel(m)) : 0;
            if (alpha >= 192 && pic.clip.contains(at))
                drawn.push_back(at);
            else if (alpha == 0)
                ++around[image.pixel(at)];
        }
    if (drawn.size() < 4 || around.empty())
        return std::nullopt;
    PictureReading r;
    r.name = name;
    r.widget = describe(who);
    r.box = box;
    r.ground =
        QColor::fromRgb(std::max_element(around.begin(), around.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first);
    std::vector<double> contrasts;
    for (const QPoint& at : meaningPart(image, drawn))
        contrasts.push_back(contrast(image.pixelColor(at), r.ground));
    // A third of the picture's meaning must stand out: its shape, not a stray edge pixel. Letters go by
    // text's rule.
    const bool text = holdsText(name);
    r.ratio = reachedBy(std::move(contrasts), text ? 0.05 : 1.0 / 3);
    r.needed = text ? 4.5 : 3.0;
    return r;
}

}  // namespace testing_colours::detail
