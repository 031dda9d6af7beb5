#include "app/core/ImageStore.h"

#include "app/core/TranslationManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

namespace {

struct Store {
    QString folder;
    QString theme;  // the icon theme the cache was filled under
    QHash<QString, QPixmap> cache;
    QHash<QString, QPixmap> drawn;  // the drawn pictures of names whose cached one is the theme's
    QHash<QString, double> inks;    // the luminance of each picture's colour
    QHash<QString, QIcon> icons;    // by name and the colours of the rows and the selection
};

// The tab lists' and conference rows' action buttons: grey or dark pictures with no meaning in their colour,
// which users know from every other program on their desktop. Not themed: the dial pad and in-call panel (a
// drawn set whose colours the buttons' styles fix), state pictures in green, yellow, red or blue, the bars'
// accent pictures and the contact pictures that stand in for photos.
struct ThemeName {
    const char* image;  // without "_white" and "@2x"
    const char* icon;
};
constexpr ThemeName kThemeNames[] = {
    {"add", "list-add"},
    {"addcontact", "contact-new"},
    {"edit", "document-edit"},
    {"garbage", "edit-delete"},
    {"Download", "document-save"},
    {"refresh", "view-refresh"},
    {"Refresh", "view-refresh"},
    {"email", "mail-send"},
    {"resume2", "media-playback-start"},
    {"pause2", "media-playback-pause"},
};

const QColor kDarkBackdrop(0x24, 0x24, 0x24);
const QColor kLightBackdrop(0xFF, 0xFF, 0xFF);

QString plainName(const QString& name) {
    QString plain = name;
    if (plain.endsWith(QStringLiteral("@2x")))
        plain.chop(3);
    if (plain.endsWith(QStringLiteral("_white")))
        plain.chop(6);
    return plain;
}

double luminance(double r, double g, double b) {
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

void clearCache();

Store& store() {
    static Store s;
    static const bool registered = [] {
        // Pixmaps must not outlive the application object.
        if (QCoreApplication::instance())
            qAddPostRoutine(clearCache);
        return true;
    }();
    (void)registered;
    return s;
}

void clearCache() {
    store().cache.clear();
    store().drawn.clear();
    store().inks.clear();
    store().icons.clear();
}

QPixmap fromTheme(const QString& name, QSize size, qreal ratio) {
    const QString icon = ImageStore::themeIconName(name);
    if (icon.isEmpty())
        return QPixmap();
    // The theme's one-colour ("-symbolic") form where it has one, which sits among the drawn pictures the way
    // toolbars show it. A symbolic icon that does not show on the background yields the drawn picture, not
    // the theme's full-colour one, so that a bar never mixes the two styles.
    const QString symbolic = icon + QStringLiteral("-symbolic");
    const QString chosen = QIcon::hasThemeIcon(symbolic) ? symbolic : icon;
    if (!QIcon::hasThemeIcon(chosen))
        return QPixmap();
    QPixmap pixmap = QIcon::fromTheme(chosen).pixmap(size, ratio);
    if (pixmap.isNull() || !ImageStore::showsOn(pixmap.toImage(), ImageStore::backdropOf(name)))
        return QPixmap();
    return pixmap;
}

// The file's picture, themed (when `themed` is set and the theme has an icon that shows) or drawn.
QPixmap render(const QString& name, const QString& path, qreal ratio, bool themed, bool* fromThemeOut) {
    QSvgRenderer svg(path);
    if (!svg.isValid())
        return QPixmap();
    const QSize size = svg.defaultSize();
    // Drawn for the sharpest screen, so that pictures stay crisp at 2x; the logical size stays the file's.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        ratio = std::max(ratio, gui->devicePixelRatio());
    if (themed) {
        if (QPixmap icon = fromTheme(name, size, ratio); !icon.isNull()) {
            *fromThemeOut = true;
            return icon;
        }
    }
    QPixmap pixmap(size * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

void ImageStore::setFolder(const QString& folder) {
    store().folder = folder;
    clearCache();
}

QString ImageStore::folder() {
    return store().folder.isEmpty() ? TranslationManager::resourceFolder() + QStringLiteral("/images")
                                    : store().folder;
}

QString ImageStore::themeIconName(const QString& name) {
    const QString plain = plainName(name);
    for (const ThemeName& t : kThemeNames) {
        if (plain == QLatin1String(t.image))
            return QString::fromLatin1(t.icon);
    }
    return QString();
}

QColor ImageStore::backdropOf(const QString& name) {
    return name.contains(QStringLiteral("_white")) ? kLightBackdrop : kDarkBackdrop;
}

namespace {

// The luminance of a picture's colour: its pixels' mean weighted by their cover, which is what the eye sees
// of a picture of several colours at these sizes; -1 for a picture with next to nothing drawn.
double inkOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, cover = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double a = qAlpha(line[x]) / 255.0;
            r += a * qRed(line[x]);
            g += a * qGreen(line[x]);
            b += a * qBlue(line[x]);
            cover += a;
        }
    }
    if (cover < 1.0)
        return -1;
    return luminance(r / cover / 255.0, g / cover / 255.0, b / cover / 255.0);
}

double contrastOf(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

double luminanceOf(const QColor& c) {
    return luminance(c.redF(), c.greenF(), c.blueF());
}

}  // namespace

bool ImageStore::showsOn(const QImage& picture, const QColor& backdrop) {
    const double ink = inkOf(picture);
    return ink >= 0 && contrastOf(ink, luminanceOf(backdrop)) >= 3.0;
}

namespace {

// The picture of `name`, themed where it may be; tells whether it is the theme's.
QPixmap load(const QString& name, bool themed, bool* fromTheme) {
    *fromTheme = false;
    const QString base = ImageStore::folder() + '/' + name;
    if (QFileInfo::exists(base + QStringLiteral(".svg")))
        return render(name, base + QStringLiteral(".svg"), name.endsWith(QStringLiteral("@2x")) ? 2.0 : 1.0,
                      themed, fromTheme);
    if (QFileInfo::exists(base + QStringLiteral(".png")))
        return QPixmap(base + QStringLiteral(".png"));
    return QPixmap();
}

void followTheme() {
    if (store().theme != QIcon::themeName()) {
        store().theme = QIcon::themeName();
        clearCache();
    }
}

}  // namespace

QPixmap ImageStore::named(const QString& name) {
    if (name.isEmpty() || name.contains('/'))
        return QPixmap();
    followTheme();
    auto it = store().cache.constFind(name);
    if (it != store().cache.constEnd())
        return *it;
    bool themed = false;
    const QPixmap pixmap = load(name, true, &themed);
    store().cache.insert(name, pixmap);
    if (themed) {
        bool again = false;
        store().drawn.insert(name, load(name, false, &again));
    }
    return pixmap;
}

QList<QPixmap> ImageStore::forBar(const QStringList& names) {
    QList<QPixmap> pictures;
    bool allThemed = !names.isEmpty();
    for (const QString& name : names) {
        pictures << named(name);
        allThemed = allThemed && store().drawn.contains(name);
    }
    if (!allThemed) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            auto drawn = store().drawn.constFind(names[i]);
            if (drawn != store().drawn.constEnd())
                pictures[i] = *drawn;
        }
    }
    return pictures;
}

QString ImageStore::paleName(const QString& name) {
    static const QString k2x = QStringLiteral("@2x");
    static const QString kPale = QStringLiteral("_pale");
    return name.endsWith(k2x) ? name.chopped(k2x.size()) + kPale + k2x : name + kPale;
}

bool ImageStore::hasPaleForm(const QString& name) {
    return !name.isEmpty() && !named(paleName(name)).isNull();
}

QPixmap ImageStore::forGround(const QString& name, const QColor& ground) {
    if (!hasPaleForm(name))
        return named(name);
    const auto ink = [](const QString& form) {
        auto it = store().inks.constFind(form);
        if (it == store().inks.constEnd())
            it = store().inks.insert(form, inkOf(named(form).toImage()));
        return *it;
    };
    const QString pale = paleName(name);
    const double behind = luminanceOf(ground);
    return named(contrastOf(ink(pale), behind) > contrastOf(ink(name), behind) ? pale : name);
}

QIcon ImageStore::icon(const QString& name, const QColor& rows, const QColor& selection) {
    if (!hasPaleForm(name)) {
        const QPixmap picture = named(name);
        return picture.isNull() ? QIcon() : QIcon(picture);
    }
    const QString key = name + QLatin1Char('|') + rows.name(QColor::HexArgb) + QLatin1Char('|') +
                        selection.name(QColor::HexArgb);
    auto it = store().icons.constFind(key);
    if (it == store().icons.constEnd()) {
        QIcon made;
        made.addPixmap(forGround(name, rows), QIcon::Normal);
        const QPixmap selected = forGround(name, selection);
        made.addPixmap(selected, QIcon::Selected);
        made.addPixmap(selected, QIcon::Active);
        it = store().icons.insert(key, made);
    }
    return *it;
}

QIcon ImageStore::icon(const QString& name, const QPalette& palette) {
    return icon(name, palette.color(QPalette::Base), palette.color(QPalette::Highlight));
}

QIcon::Mode ImageStore::rowMode(const QStyleOptionViewItem& option) {
    if (!(option.state & QStyle::State_Enabled))
        return QIcon::Disabled;
    return option.state & QStyle::State_Selected ? QIcon::Selected : QIcon::Normal;
}

void ImageStore::paintInRow(QPainter* painter, const QRect& rect, const QIcon& icon,
                            const QStyleOptionViewItem& option) {
    icon.paint(painter, rect, Qt::AlignCenter, rowMode(option), QIcon::Off);
}
