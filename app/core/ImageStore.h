// The application's images by name, from the "images" folder of the resources: "<name>.svg" rendered by Qt
// (twice the size for a name ending in "@2x") or else "<name>.png". A missing name gives a null pixmap.
// Loaded images are cached; main thread only (pixmaps need the GUI thread).
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

class ImageStore {
public:
    static QPixmap named(const QString& name);
    // Where the images are looked for; defaults to <resource folder>/images. Clears the cache.
    static void setFolder(const QString& folder);
    static QString folder();
};
