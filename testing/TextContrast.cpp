#include "testing/TextContrast.h"

#include "testing/Contrast.h"

#include "app/core/ImageStore.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

namespace testing_colours {

namespace {

struct NotedText {
    QWidget* widget = nullptr;  // the one whose paint event drew it
    QString text;
    QFont font;
    QRectF box;
    QColor ink;
    bool covered = false;  // an opaque fill painted over it afterwards (a selection's background)
};

struct NotedPicture {
    QWidget* widget = nullptr;
    QImage image;  // the source part that was drawn
    QRectF box;    // where, in the window's coordinates
    QRegion clip;  // the part of the box left by the clip, in the window's coordinates
    qreal opacity = 1.0;
};

// Paints nothing; keeps each text item with the pen and the transform it is drawn with.
class NotingEngine : public QPaintEngine {
public:
    NotingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    std::vector<NotedText> noted;
    std::vector<NotedPicture> pictures;
    QWidget* painting = nullptr;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override {
        const auto dirty = state.state();
        if (dirty & DirtyPen)
            m_pen = state.pen();
        if (dirty & DirtyBrush)
            m_brush = state.brush();
        if (dirty & DirtyOpacity)
            m_opacity = state.opacity();
        if (dirty & DirtyTransform)
            m_transform = state.transform();
    }
    // Text and pictures are of interest; the rest of the picture comes from the window's own grab.
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
        notePicture(r, pm.toImage(), sr);
    }
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF* rects, int count) override {
        if (m_brush.style() != Qt::SolidPattern || m_brush.color().alpha() < 255 || m_opacity < 1.0)
            return;
        for (int i = 0; i < count; ++i) {
            QRegion filled(rects[i].toAlignedRect());
            if (painter() && painter()->hasClipping())
                filled &= painter()->clipRegion();
            filled = m_transform.map(filled);
            for (NotedText& t : noted)
                if ((QRegion(t.box.adjusted(1, 1, -1, -1).toAlignedRect()) - filled).isEmpty())
                    t.covered = true;
        }
    }
    void drawRects(const QRect* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            const QRectF r(rects[i]);
            drawRects(&r, 1);
        }
    }
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                   Qt::ImageConversionFlags) override {
        notePicture(r, image, sr);
    }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        if (item.text().trimmed().isEmpty() || m_pen.style() == Qt::NoPen)
            return;
        // Text clipped away where it is drawn (a line edit draws the unselected part apart from the rest).
        QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        if (painter() && painter()->hasClipping()) {
            const QRect shown = painter()->clipRegion().intersected(box.toAlignedRect()).boundingRect();
            if (shown.width() < 2 || shown.height() < 2)
                return;
            box &= QRectF(shown);
        }
        QColor ink = m_pen.color();
        ink.setAlphaF(ink.alphaF() * m_opacity);
        noted.push_back({painting, item.text(), item.font(), m_transform.mapRect(box), ink});
    }

private:
    void notePicture(const QRectF& r, const QImage& image, const QRectF& sr) {
        if (r.isEmpty() || image.isNull())
            return;
        NotedPicture pic{painting, image, m_transform.mapRect(r), QRegion(), m_opacity};
        const QRect part = sr.toAlignedRect() & image.rect();
        if (part != image.rect())
            pic.image = image.copy(part);
        pic.clip = QRegion(pic.box.toAlignedRect());
        if (painter() && painter()->hasClipping())
            pic.clip &= m_transform.map(painter()->clipRegion());
        pictures.push_back(std::move(pic));
    }

    QPen m_pen;
    QBrush m_brush;
    qreal m_opacity = 1.0;
    QTransform m_transform;
};

// Tells the engine whose paint event runs: the window's render sends one to each widget in turn.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(NotingEngine& engine) : m_engine(engine) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            m_engine.painting = static_cast<QWidget*>(watched);
        return false;
    }

private:
    NotingEngine& m_engine;
};

class NotingDevice : public QPaintDevice {
public:
    explicit NotingDevice(QSize size) : m_size(size) {}
    ~NotingDevice() override = default;
    NotingEngine engine;
    QPaintEngine* paintEngine() const override { return const_cast<NotingEngine*>(&engine); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return m_size.width();
            case PdmHeight:
                return m_size.height();
            case PdmWidthMM:
                return m_size.width() * 254 / 960;
            case PdmHeightMM:
                return m_size.height() * 254 / 960;
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    QSize m_size;
};

QColor over(const QColor& ink, const QColor& ground) {
    const double a = ink.alphaF();
    auto mix = [a](double f, double b) { return f * a + b * (1 - a); };
    return QColor::fromRgbF(float(mix(ink.redF(), ground.redF())), float(mix(ink.greenF(), ground.greenF())),
                            float(mix(ink.blueF(), ground.blueF())));
}

// The commonest colour in `box` apart from the ink itself (colours a few steps apart count as one, so a
// gradient picture still has a commonest colour), and whether any pixel there shows the ink.
struct Ground {
    QColor colour;
    bool inkSeen = false;
};

Ground groundUnder(const QImage& image, const QRect& box, const QColor& ink) {
    std::map<int, std::map<QRgb, int>> buckets;
    std::vector<QColor> pixels;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            pixels.push_back(image.pixelColor(x, y));
    for (const QColor& c : pixels) {
        if (contrast(c, ink) < 1.2)
            continue;
        ++buckets[(c.red() >> 3) << 10 | (c.green() >> 3) << 5 | (c.blue() >> 3)][c.rgb()];
    }
    // The fullest bucket, and in it the commonest colour.
    const std::map<QRgb, int>* best = nullptr;
    int bestCount = 0;
    for (const auto& [key, colours] : buckets) {
        int count = 0;
        for (const auto& [rgb, n] : colours)
            count += n;
        if (count > bestCount) {
            best = &colours;
            bestCount = count;
        }
    }
    if (!best)
        return {ink, true};
    Ground ground;
    ground.colour =
        QColor::fromRgb(std::max_element(best->begin(), best->end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first);
    const QColor shown = over(ink, ground.colour);
    // Thin glyphs may nowhere reach their pen: a pixel nearer the ink than the ground is ink enough.
    for (const QColor& c : pixels)
        if (contrast(c, ground.colour) >= 1.2 && contrast(c, shown) < contrast(c, ground.colour)) {
            ground.inkSeen = true;
            break;
        }
    return ground;
}

// The topmost shown widget at `p` (in `parent`'s coordinates). Unlike QWidget::childAt it does not skip
// widgets that let the mouse through: a button's caption is such a label, and it is what shows there.
QWidget* topmostAt(QWidget* parent, const QPoint& p) {
    const QObjectList& children = parent->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto* child = qobject_cast<QWidget*>(*it);
        if (!child || child->isWindow() || child->isHidden() || !child->geometry().contains(p))
            continue;
        const QPoint local = p - child->pos();
        if (child->mask().isEmpty() || child->mask().contains(local))
            return topmostAt(child, local);
    }
    return parent;
}

// Whether text `w` painted at `p` shows: no other widget lies over it there.
bool uncovered(QWidget& window, QWidget* w, const QPoint& p) {
    QWidget* top = topmostAt(&window, p);
    return !w || w == top || w->isAncestorOf(top);
}

// Disabled controls, menu entries and list rows are exempt from the contrast rule.
bool enabledAt(QWidget& window, QWidget* w, const QPoint& p) {
    if (!w)
        w = &window;
    if (!w->isEnabled())
        return false;
    const QPoint local = w->mapFrom(&window, p);
    if (auto* menu = qobject_cast<QMenu*>(w))
        if (QAction* a = menu->actionAt(local))
            return a->isEnabled();
    if (auto* bar = qobject_cast<QMenuBar*>(w))
        if (QAction* a = bar->actionAt(local))
            return a->isEnabled();
    for (QWidget* up = w; up && up != &window; up = up->parentWidget())
        if (auto* view = qobject_cast<QAbstractItemView*>(up)) {
            const QModelIndex index = view->indexAt(view->viewport()->mapFrom(&window, p));
            return !index.isValid() || (index.flags() & Qt::ItemIsEnabled);
        }
    return true;
}

QString describe(const QWidget* w) {
    QString s = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        s += QLatin1Char('#') + w->objectName();
    return s;
}

// The contrast `share` of the given pixels reach, or more: 0.05 is the contrast the
// strongest twentieth reaches.
double reachedBy(std::vector<double> contrasts, double share) {
    if (contrasts.empty())
        return 1.0;
    const auto k = std::min(contrasts.size() - 1, size_t(double(contrasts.size()) * (1.0 - share)));
    std::nth_element(contrasts.begin(), contrasts.begin() + std::ptrdiff_t(k), contrasts.end());
    return contrasts[k];
}

// What the glyphs in `box` really reach against the ground: small, thin glyphs are mostly edge pixels
// blended with the ground and never show their pen's colour. The ink is taken as the contrast the strongest
// twentieth of the glyph pixels (those on the pen's side of the ground) reaches: the stems' cores, which a
// readable size draws in its pen's colour.
double inkRatio(const QImage& image, const QRect& box, const QColor& ground, const QColor& pen) {
    const double lg = luminance(ground);
    const bool lighter = luminance(pen) > lg;
    std::vector<double> glyph;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if ((luminance(c) > lg) == lighter && contrast(c, ground) >= 1.1)
                glyph.push_back(contrast(c, ground));
        }
    return reachedBy(std::move(glyph), 0.05);
}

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
    return !name.isEmpty() && !name.contains(QLatin1String("logo"), Qt::CaseInsensitive) && name != "finger";
}

// Pictures that are letters: text, so text's rule.
bool holdsText(const QString& name) {
    return name.startsWith(QLatin1String("digit"));
}

std::optional<PictureReading> readPicture(QWidget& window, const QImage& image, const NotedPicture& pic) {
    const QString name = pictureNames().nameOf(pic.image);
    if (!meaningful(name) || pic.opacity < 0.5)
        return std::nullopt;
    const QRect box = pic.box.toAlignedRect() & image.rect();
    if (box.width() < 2 || box.height() < 2)
        return std::nullopt;
    QWidget* who = pic.widget ? pic.widget : &window;
    if (!uncovered(window, pic.widget, box.center()) || !enabledAt(window, who, box.center()))
        return std::nullopt;
    // The picture's own pixels where it is drawn (its opaque part) against what shows where it is clear and
    // just around it.
    const QImage mask =
        pic.image.scaled(pic.box.toAlignedRect().size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
    contrasts.reserve(drawn.size());
    for (const QPoint& at : drawn)
        contrasts.push_back(contrast(image.pixelColor(at), r.ground));
    // A third of the picture must stand out: its shape, not a stray edge pixel. Letters go by text's rule.
    const bool text = holdsText(name);
    r.ratio = reachedBy(std::move(contrasts), text ? 0.05 : 1.0 / 3);
    r.needed = text ? 4.5 : 3.0;
    return r;
}

}  // namespace

double neededRatio(double pointSize, bool bold) {
    return pointSize >= 18 || (bold && pointSize >= 14) ? 3.0 : 4.5;
}

Readings readWindow(QWidget& window, QImage* picture) {
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (picture)
        *picture = image;
    NotingDevice device(window.size());
    {
        PaintWatch watch(device.engine);
        window.render(&device);
    }
    Readings readings;
    for (const NotedText& t : device.engine.noted) {
        if (t.covered)
            continue;
        const QRect box = t.box.toAlignedRect() & image.rect();
        if (box.width() < 2 || box.height() < 2)
            continue;
        QWidget* who = t.widget ? t.widget : &window;
        if (!enabledAt(window, who, box.center()))
            continue;
        const Ground ground = groundUnder(image, box, t.ink);
        const QColor shown = over(t.ink, ground.colour);
        const double penRatio = contrast(shown, ground.colour);
        // Ink that shows nowhere in its box is clipped or covered, unless it is too near the ground to show.
        if (!ground.inkSeen && penRatio >= 1.5)
            continue;
        if (ground.inkSeen)
            ++readings.inkedTexts;
        if (!uncovered(window, t.widget, box.center()))
            continue;
        const double points = t.font.pointSizeF() > 0 ? t.font.pointSizeF() : t.font.pixelSize() * 0.75;
        CaptionReading r;
        r.text = t.text;
        r.widget = describe(who);
        r.box = box;
        r.ink = shown;
        r.ground = ground.colour;
        r.penRatio = penRatio;
        r.ratio = std::min(penRatio, inkRatio(image, box, ground.colour, shown));
        r.needed = neededRatio(points, t.font.weight() >= QFont::Bold);
        readings.captions.push_back(r);
    }
    for (const NotedPicture& pic : device.engine.pictures)
        if (auto r = readPicture(window, image, pic))
            readings.pictures.push_back(*r);
    return readings;
}

std::vector<CaptionReading> readCaptions(QWidget& window, QImage* picture) {
    return readWindow(window, picture).captions;
}

}  // namespace testing_colours
