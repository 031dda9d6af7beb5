#include "app/core/ImageStore.h"

#include "app/core/TranslationManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

namespace {

struct Store {
    QString folder;
    QHash<QString, QPixmap> cache;
};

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
}

QPixmap render(const QString& path, qreal ratio) {
    QSvgRenderer svg(path);
    if (!svg.isValid())
        return QPixmap();
    const QSize size = svg.defaultSize();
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
    store().cache.clear();
}

QString ImageStore::folder() {
    return store().folder.isEmpty() ? TranslationManager::resourceFolder() + QStringLiteral("/images")
                                    : store().folder;
}

QPixmap ImageStore::named(const QString& name) {
    if (name.isEmpty() || name.contains('/'))
        return QPixmap();
    auto it = store().cache.constFind(name);
    if (it != store().cache.constEnd())
        return *it;
    const QString base = folder() + '/' + name;
    QPixmap pixmap;
    if (QFileInfo::exists(base + QStringLiteral(".svg")))
        pixmap = render(base + QStringLiteral(".svg"), name.endsWith(QStringLiteral("@2x")) ? 2.0 : 1.0);
    else if (QFileInfo::exists(base + QStringLiteral(".png")))
        pixmap = QPixmap(base + QStringLiteral(".png"));
    store().cache.insert(name, pixmap);
    return pixmap;
}
