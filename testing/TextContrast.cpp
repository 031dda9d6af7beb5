#include "testing/TextContrast.h"

#include "testing/Contrast.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QMenuBar>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <QWidget>
#include <map>

namespace testing_colours {

namespace {

struct NotedText {
    QString text;
    QFont font;
    QRectF box;
    QColor ink;
};

// Paints nothing; keeps each text item with the pen and the transform it is drawn with.
class NotingEngine : public QPaintEngine {
public:
    NotingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    std::vector<NotedText> noted;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override {
        const auto dirty = state.state();
        if (dirty & DirtyPen)
            m_pen = state.pen();
        if (dirty & DirtyOpacity)
            m_opacity = state.opacity();
        if (dirty & DirtyTransform)
            m_transform = state.transform();
    }
    // Only text is of interest; the rest of the picture comes from the window's own grab.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        if (item.text().trimmed().isEmpty() || m_pen.style() == Qt::NoPen)
            return;
        QColor ink = m_pen.color();
        ink.setAlphaF(ink.alphaF() * m_opacity);
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        noted.push_back({item.text(), item.font(), m_transform.mapRect(box), ink});
    }

private:
    QPen m_pen;
    qreal m_opacity = 1.0;
    QTransform m_transform;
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
    struct Bucket {
        int count = 0;
        double r = 0, g = 0, b = 0;
    };
    std::map<int, Bucket> buckets;
    std::vector<QColor> pixels;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            pixels.push_back(image.pixelColor(x, y));
    for (const QColor& c : pixels) {
        if (contrast(c, ink) < 1.2)
            continue;
        Bucket& b = buckets[(c.red() >> 3) << 10 | (c.green() >> 3) << 5 | (c.blue() >> 3)];
        ++b.count;
        b.r += c.redF();
        b.g += c.greenF();
        b.b += c.blueF();
    }
    Ground ground;
    const Bucket* best = nullptr;
    for (const auto& [key, b] : buckets)
        if (!best || b.count > best->count)
            best = &b;
    if (!best)
        return {ink, true};
    ground.colour = QColor::fromRgbF(float(best->r / best->count), float(best->g / best->count),
                                     float(best->b / best->count));
    const QColor shown = over(ink, ground.colour);
    for (const QColor& c : pixels)
        if (contrast(c, shown) < 1.25 && contrast(c, shown) < contrast(c, ground.colour)) {
            ground.inkSeen = true;
            break;
        }
    return ground;
}

// Disabled controls, menu entries and list rows are exempt from the contrast rule.
bool enabledAt(QWidget& window, const QPoint& p, QWidget** painter) {
    QWidget* w = window.childAt(p);
    if (!w)
        w = &window;
    *painter = w;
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

}  // namespace

double neededRatio(double pointSize, bool bold, const QColor& ground) {
    if (pointSize >= 18 || (bold && pointSize >= 14))
        return 3.0;
    const bool coloured = ground.hsvSaturationF() >= 0.35 && ground.valueF() >= 0.25;
    return coloured ? 3.0 : 4.5;
}

std::vector<CaptionReading> readCaptions(QWidget& window, QImage* picture) {
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (picture)
        *picture = image;
    NotingDevice device(window.size());
    window.render(&device);
    std::vector<CaptionReading> readings;
    for (const NotedText& t : device.engine.noted) {
        const QRect box = t.box.toAlignedRect() & image.rect();
        if (box.width() < 2 || box.height() < 2)
            continue;
        QWidget* who = nullptr;
        if (!enabledAt(window, box.center(), &who))
            continue;
        const Ground ground = groundUnder(image, box, t.ink);
        const QColor shown = over(t.ink, ground.colour);
        const double ratio = contrast(shown, ground.colour);
        // Ink that shows nowhere in its box is clipped or covered, unless it is too near the ground to show.
        if (!ground.inkSeen && ratio >= 1.5)
            continue;
        const double points = t.font.pointSizeF() > 0 ? t.font.pointSizeF() : t.font.pixelSize() * 0.75;
        CaptionReading r;
        r.text = t.text;
        r.widget = describe(who);
        r.box = box;
        r.ink = shown;
        r.ground = ground.colour;
        r.ratio = ratio;
        r.needed = neededRatio(points, t.font.weight() >= QFont::Bold, ground.colour);
        readings.push_back(r);
    }
    return readings;
}

}  // namespace testing_colours
