// The application's images by name, from the "images" folder of the resources: "<name>.svg" rendered by Qt
// (twice the size for a name ending in "@2x") or else "<name>.png". A missing name gives a null pixmap.
// A few neutral action pictures of the tab lists may come from the desktop's icon theme instead (freedesktop
// icon-naming names, QIcon::fromTheme, the one-colour "-symbolic" form first), at the drawn picture's size,
// when the theme has the icon and it shows on the background the picture is drawn for; otherwise, and always
// where no theme is set (offscreen), the drawn picture. Loaded images are cached until the folder or the icon
// theme changes; main thread only (pixmaps need the GUI thread).
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

class ImageStore {
public:
    static QPixmap named(const QString& name);
    // The pictures of one bar, in order: the theme's icons only when every one of them has its theme icon,
    // else all drawn, so that a bar never mixes the two styles.
    static QList<QPixmap> forBar(const QStringList& names);
    // Where the images are looked for; defaults to <resource folder>/images. Clears the cache.
    static void setFolder(const QString& folder);
    static QString folder();

    // The theme icon that may stand for an image, empty where the drawn picture always holds (pictures whose
    // colour carries a meaning, the dial pad's and the in-call panel's drawn sets, the bars' accent
    // pictures).
    static QString themeIconName(const QString& name);
    // The background the image is drawn for: the light scheme's lists for "_white" names, else the dark
    // one's.
    static QColor backdropOf(const QString& name);
    // Whether a picture in this colour shows on that background (contrast 3:1, as for graphics).
    static bool showsOn(const QImage& picture, const QColor& backdrop);
};
