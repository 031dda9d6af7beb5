#include "testing/TextContrast.h"

#include "testing/ContrastReading.h"

#include "testing/Contrast.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGlyphRun>
#include <QMenu>
#include <QMenuBar>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QPushButton>
#include <QRawFont>
#include <QRegion>
#include <QTextItem>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace testing_colours {

using detail::NotedPicture;

namespace {

struct NotedText {
    QWidget* widget = nullptr;  // the one whose paint event drew it
    QString text;
    QFont font;
    QRectF box;
    QColor ink;
    bool covered = false;              // an opaque fill painted over it afterwards (a selection's background)
    std::vector<QPainterPath> glyphs;  // each glyph's outline, in the window's coordinates
};

// The outline of each glyph of `item` drawn at `p` (its baseline's left end), as the item lays it out.
std::vector<QPainterPath> glyphOutlines(const QPointF& p, const QTextItem& item,
                                        const QTransform& transform) {
    QTextLayout layout(item.text(), item.font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    std::vector<QPainterPath> out;
    if (!line.isValid())
        return out;
    const QPointF origin(p.x(), p.y() - line.ascent());
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            QPainterPath glyph = font.pathForGlyph(indexes[i]);
            if (glyph.isEmpty())
                continue;
            glyph.translate(origin + positions[i]);
            out.push_back(transform.map(glyph));
        }
    }
    return out;
}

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
    // A filled shape may be a sign the widget's own code draws (a lamp, a dot); strokes and rectangles are
    // lines and backgrounds.
    void drawPath(const QPainterPath& path) override { noteShape(path); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        noteShape(path);
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.addPolygon(QPolygonF(QPolygon(QList<QPoint>(points, points + count))));
        path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        noteShape(path);
    }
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
    void drawEllipse(const QRectF& r) override {
        QPainterPath path;
        path.addEllipse(r);
        noteShape(path);
    }
    void drawEllipse(const QRect& r) override { drawEllipse(QRectF(r)); }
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
        noted.push_back({painting, item.text(), item.font(), m_transform.mapRect(box), ink, false,
                         glyphOutlines(p, item, m_transform)});
    }

private:
    void notePicture(const QRectF& r, const QImage& image, const QRectF& sr) {
        if (r.isEmpty() || image.isNull())
            return;
        NotedPicture pic{painting, image, {}, m_transform.mapRect(r), QRegion(), m_opacity};
        const QRect part = sr.toAlignedRect() & image.rect();
        if (part != image.rect())
            pic.image = image.copy(part);
        pic.clip = QRegion(pic.box.toAlignedRect());
        if (painter() && painter()->hasClipping())
            pic.clip &= m_transform.map(painter()->clipRegion());
        pictures.push_back(std::move(pic));
    }

    void noteShape(const QPainterPath& path) {
        if (m_brush.style() != Qt::SolidPattern || m_brush.color().alpha() == 0 || path.isEmpty())
            return;
        NotedPicture pic{painting, QImage(), m_transform.map(path), {}, QRegion(), m_opacity};
        pic.box = pic.shape.boundingRect();
        if (pic.box.isEmpty())
            return;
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

// `image` is in Format_RGB32, as readWindow grabs it. Neighbouring pixels mostly share a colour: a run of
// one is measured once.
Ground groundUnder(const QImage& image, const QRect& box, const QColor& ink) {
    std::map<int, std::map<QRgb, int>> buckets;
    std::vector<QRgb> pixels;
    pixels.reserve(size_t(box.width()) * size_t(box.height()));
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + box.left();
        pixels.insert(pixels.end(), row, row + box.width());
    }
    bool counted = false;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i == 0 || pixels[i] != pixels[i - 1])
            counted = contrast(QColor::fromRgb(pixels[i]), ink) >= 1.2;
        if (counted) {
            const QColor c = QColor::fromRgb(pixels[i]);
            ++buckets[(c.red() >> 3) << 10 | (c.green() >> 3) << 5 | (c.blue() >> 3)][c.rgb()];
        }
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
    for (size_t i = 0; i < pixels.size() && !ground.inkSeen; ++i)
        if (i == 0 || pixels[i] != pixels[i - 1]) {
            const QColor c = QColor::fromRgb(pixels[i]);
            ground.inkSeen =
                contrast(c, ground.colour) >= 1.2 && contrast(c, shown) < contrast(c, ground.colour);
        }
    return ground;
}

}  // namespace

namespace detail {

namespace {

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

}  // namespace

bool uncovered(QWidget& window, QWidget* w, const QPoint& p) {
    QWidget* top = topmostAt(&window, p);
    return !w || w == top || w->isAncestorOf(top);
}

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

double reachedBy(std::vector<double> contrasts, double share) {
    if (contrasts.empty())
        return 1.0;
    const auto k = std::min(contrasts.size() - 1, size_t(double(contrasts.size()) * (1.0 - share)));
    std::nth_element(contrasts.begin(), contrasts.begin() + std::ptrdiff_t(k), contrasts.end());
    return contrasts[k];
}

}  // namespace detail

namespace {

using detail::reachedBy;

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

// A mask over part of a box: a byte for each pixel of `rect` (in the box's coordinates), the rest off. A
// glyph's masks keep to the few pixels around it, so a long caption costs each glyph no more than a short
// one.
struct Mask {
    QRect rect;
    std::vector<char> on;
    explicit Mask(const QRect& r = QRect())
        : rect(r.isValid() ? r : QRect()), on(size_t(rect.width()) * size_t(rect.height())) {}
    size_t index(int x, int y) const {
        return size_t(y - rect.top()) * size_t(rect.width()) + size_t(x - rect.left());
    }
};

// The pixels of `box` that `path` (window coordinates) touches, drawn over its own bounds only: the glyph is
// placed on the same pixel grid as in the whole box (a shift by whole pixels), so it touches the same pixels.
Mask touched(const QRect& box, const QPainterPath& path) {
    const QRect area = path.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1) & box;
    Mask out(area.translated(-box.topLeft()));
    if (out.rect.isEmpty())
        return out;
    // The raster engine's own format: painting into another one converts through Qt's thread pool.
    QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-area.topLeft());
        p.fillPath(path, Qt::black);
    }
    for (int y = 0; y < area.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        char* to = out.on.data() + size_t(y) * size_t(area.width());
        for (int x = 0; x < area.width(); ++x)
            to[x] = qAlpha(row[x]) != 0;
    }
    return out;
}

// `mask` grown by `r` pixels every way, within `bounds` (which hold it): along the rows, then down the
// columns.
Mask grown(const Mask& mask, const QRect& bounds, int r) {
    const QRect& m = mask.rect;
    Mask across(m.adjusted(-r, 0, r, 0) & bounds);
    const QRect& a = across.rect;
    for (int y = a.top(); y <= a.bottom(); ++y) {
        const char* from = mask.on.data() + size_t(y - m.top()) * size_t(m.width());
        char* to = across.on.data() + size_t(y - a.top()) * size_t(a.width());
        for (int x = a.left(); x <= a.right(); ++x) {
            char& on = to[x - a.left()];
            const int last = x + r < m.right() ? x + r : m.right();
            for (int k = x - r > m.left() ? x - r : m.left(); k <= last && !on; ++k)
                on = from[k - m.left()];
        }
    }
    Mask out(a.adjusted(0, -r, 0, r) & bounds);
    const QRect& o = out.rect;
    const auto stride = std::ptrdiff_t(a.width());
    for (int y = o.top(); y <= o.bottom(); ++y) {
        char* to = out.on.data() + size_t(y - o.top()) * size_t(o.width());
        const int last = y + r < a.bottom() ? y + r : a.bottom();
        for (int x = o.left(); x <= o.right(); ++x) {
            char& on = to[x - o.left()];
            const char* from = across.on.data() + (x - a.left());
            for (int k = y - r > a.top() ? y - r : a.top(); k <= last && !on; ++k)
                on = from[std::ptrdiff_t(k - a.top()) * stride];
        }
    }
    return out;
}

// What a caption shows, glyph by glyph: each glyph's ink against the ground right around it (a ring a few
// pixels out from its outline, clear of every glyph's edge), so a banded or patterned ground is judged by the
// shade the text reads worst on, not by whichever shade is commonest in the box. A ground is a colour that
// covers a good part of the box clear of the glyphs (a fill, a band), so a picture's edge or a neighbour's
// stray pixel in a ring is not taken for one.
struct GlyphReading {
    QColor ground;  // the weakest glyph's ground
    QColor shown;   // the pen over it
    double penRatio = 0;
    double inkRatio = 0;
};

// `image` is in Format_RGB32, as readWindow grabs it.
std::optional<GlyphReading> readGlyphs(const QImage& image, const QRect& box,
                                       const std::vector<QPainterPath>& glyphs, const QColor& ink,
                                       const std::function<bool(const QPoint&)>& shows) {
    constexpr int kEdge = 2;               // hinting and smoothing may draw a glyph this far off its outline
    constexpr int kRing = 4;               // how far out its ground is read
    constexpr double kGroundShare = 0.15;  // of the box clear of the glyphs, for a colour to be a ground
    const QRect bounds(QPoint(0, 0), box.size());
    // The box's pixels, read once by rows.
    std::vector<QRgb> pixels(size_t(box.width()) * size_t(box.height()));
    for (int y = 0; y < box.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(box.top() + y)) + box.left();
        std::copy(row, row + box.width(), pixels.begin() + std::ptrdiff_t(y) * box.width());
    }
    const auto pixel = [&](int x, int y) {
        return QColor::fromRgb(pixels[size_t(y) * size_t(box.width()) + size_t(x)]);
    };
    // Colours a few steps apart count as one, as for the commonest colour.
    const auto bucket = [](const QColor& c) {
        return (c.red() >> 3) << 10 | (c.green() >> 3) << 5 | (c.blue() >> 3);
    };
    std::vector<Mask> masks;
    Mask all(bounds);
    for (const QPainterPath& g : glyphs) {
        if (!g.boundingRect().intersects(QRectF(box)))
            continue;
        masks.push_back(touched(box, g));
        const Mask& m = masks.back();
        for (int y = m.rect.top(); y <= m.rect.bottom(); ++y)
            for (int x = m.rect.left(); x <= m.rect.right(); ++x)
                all.on[all.index(x, y)] |= m.on[m.index(x, y)];
    }
    const Mask clear = grown(all, bounds, kEdge);
    // The grounds: each bucket that covers enough of the box clear of the glyphs, by its commonest colour.
    std::map<int, std::map<QRgb, int>> buckets;
    int clearCount = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
            if (!clear.on[clear.index(x, y)]) {
                const QColor c = pixel(x, y);
                ++buckets[bucket(c)][c.rgb()];
                ++clearCount;
            }
    std::map<int, QColor> grounds;
    for (const auto& [key, colours] : buckets) {
        int count = 0;
        for (const auto& [rgb, n] : colours)
            count += n;
        if (count >= kGroundShare * clearCount)
            grounds[key] = QColor::fromRgb(
                std::max_element(colours.begin(), colours.end(), [](const auto& l, const auto& r) {
                    return l.second < r.second;
                })->first);
    }
    std::optional<GlyphReading> weakest;
    std::vector<double> glyphPixels;
    for (const Mask& mask : masks) {
        const Mask own = grown(mask, bounds, 1), around = grown(mask, bounds, kRing);
        // Of the grounds around the glyph where its widget shows (not under another one), the one the pen
        // reads worst on.
        std::optional<QColor> ground;
        const auto weaker = [&](const QColor& c) {
            return !ground || contrast(over(ink, c), c) < contrast(over(ink, *ground), *ground);
        };
        for (int y = around.rect.top(); y <= around.rect.bottom(); ++y)
            for (int x = around.rect.left(); x <= around.rect.right(); ++x)
                if (around.on[around.index(x, y)] && !clear.on[clear.index(x, y)]) {
                    const auto it = grounds.find(bucket(pixel(x, y)));
                    if (it != grounds.end() && weaker(it->second) && shows(box.topLeft() + QPoint(x, y)))
                        ground = it->second;
                }
        if (!ground)
            continue;
        const QColor shown = over(ink, *ground);
        const double lg = luminance(*ground);
        const bool lighter = luminance(shown) > lg;
        for (int y = own.rect.top(); y <= own.rect.bottom(); ++y)
            for (int x = own.rect.left(); x <= own.rect.right(); ++x)
                if (own.on[own.index(x, y)]) {
                    const QColor c = pixel(x, y);
                    if ((luminance(c) > lg) == lighter && contrast(c, *ground) >= 1.1)
                        glyphPixels.push_back(contrast(c, *ground));
                }
        const double penRatio = contrast(shown, *ground);
        if (!weakest || penRatio < weakest->penRatio)
            weakest = GlyphReading{*ground, shown, penRatio, 0};
    }
    if (weakest)
        weakest->inkRatio = reachedBy(std::move(glyphPixels), 0.05);
    return weakest;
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
    std::vector<QWidget*> captionOwners, dimmedOwners;  // who painted each reading
    for (const NotedText& t : device.engine.noted) {
        if (t.covered)
            continue;
        const QRect box = t.box.toAlignedRect() & image.rect();
        if (box.width() < 2 || box.height() < 2)
            continue;
        QWidget* who = t.widget ? t.widget : &window;
        const bool enabled = detail::enabledAt(window, who, box.center());
        // Disabled text is exempt from the rule, but a disabled menu entry is weighed against its menu.
        const bool menu = qobject_cast<QMenu*>(who) || qobject_cast<QMenuBar*>(who);
        if (!enabled && !menu && !qobject_cast<QPushButton*>(who))
            continue;
        const Ground ground = groundUnder(image, box, t.ink);
        const QColor shown = over(t.ink, ground.colour);
        const double penRatio = contrast(shown, ground.colour);
        // Ink that shows nowhere in its box is clipped or covered, unless it is too near the ground to show.
        if (!ground.inkSeen && penRatio >= 1.5)
            continue;
        if (ground.inkSeen && enabled)
            ++readings.inkedTexts;
        if (!detail::uncovered(window, t.widget, box.center()))
            continue;
        const double points = t.font.pointSizeF() > 0 ? t.font.pointSizeF() : t.font.pixelSize() * 0.75;
        CaptionReading r;
        r.text = t.text;
        r.widget = detail::describe(who);
        r.box = box;
        const auto shows = [&](const QPoint& p) { return detail::uncovered(window, t.widget, p); };
        if (const auto glyphs = readGlyphs(image, box, t.glyphs, t.ink, shows)) {
            r.ink = glyphs->shown;
            r.ground = glyphs->ground;
            r.penRatio = glyphs->penRatio;
            r.ratio = std::min(glyphs->penRatio, glyphs->inkRatio);
        } else {
            r.ink = shown;
            r.ground = ground.colour;
            r.penRatio = penRatio;
            r.ratio = std::min(penRatio, inkRatio(image, box, ground.colour, shown));
        }
        r.needed = neededRatio(points, t.font.weight() >= QFont::Bold);
        r.enabled = enabled;
        if (auto* button = qobject_cast<QPushButton*>(who)) {
            const QRect frame(button->mapTo(&window, QPoint(0, 0)), button->size());
            r.sideRoom = std::min(box.left() - frame.left(), frame.right() - box.right());
        }
        if (enabled) {
            readings.captions.push_back(r);
            captionOwners.push_back(who);
        } else if (menu) {
            r.needed = kDimmedFloor;
            readings.dimmed.push_back(r);
            dimmedOwners.push_back(who);
        } else {
            readings.disabledButtons.push_back(r);  // for the room around the caption alone
        }
    }
    for (size_t d = 0; d < readings.dimmed.size(); ++d)
        for (size_t c = 0; c < readings.captions.size(); ++c) {
            double& below = readings.dimmed[d].below;
            if (captionOwners[c] == dimmedOwners[d] && (below <= 0 || readings.captions[c].ratio < below))
                below = readings.captions[c].ratio;
        }
    for (const NotedPicture& pic : device.engine.pictures)
        if (auto r = detail::readPicture(window, image, pic))
            readings.pictures.push_back(*r);
    return readings;
}

std::vector<CaptionReading> readCaptions(QWidget& window, QImage* picture) {
    return readWindow(window, picture).captions;
}

}  // namespace testing_colours
