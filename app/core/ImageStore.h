// The application's images by name, from the "images" folder of the resources: "<name>.svg" rendered by Qt
// (twice the size for a name ending in "@2x") or else "<name>.png". A missing name gives a null pixmap.
// A few neutral action pictures of the tab lists may come from the desktop's icon theme instead (freedesktop
// icon-naming names, QIcon::fromTheme, the one-colour "-symbolic" form first), at the drawn picture's size,
// when the theme has the icon and it shows on the background the picture is drawn for; otherwise, and always
// where no theme is set (offscreen), the drawn picture. Loaded images are cached until the folder or the icon
// theme changes; main thread only (pixmaps need the GUI thread).
//
// A picture whose hue carries its meaning and that no one tone keeps 3:1 on every ground it is painted on (a
// person's status: white and grey rows, near-black rows, the blue selections, a photo) has two forms: deep
// tones under its plain name, for light grounds, and light tints under its pale name, for dark and coloured
// ones. The names the models and settings hold are the plain ones; a view asks for the form of its ground, or
// for an icon whose modes hold the forms of its rows and of its selection.
#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QStyleOptionViewItem;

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

    // The name of the form in light tints: "_pale" before any "@2x" ("Away24x24@2x" -> "Away24x24_pale@2x").
    static QString paleName(const QString& name);
    // Whether `name` has a form in light tints besides its own.
    static bool hasPaleForm(const QString& name);
    // The form of `name` that stands out more from `ground`; a name with one form gives that one.
    static QPixmap forGround(const QString& name, const QColor& ground);
    // `name` as an icon for rows of the colour `rows` whose selected rows are filled with `selection`: the
    // Normal mode holds the form for the rows, the Selected and Active modes (a view's selected row, a menu's
    // highlighted entry) the form for the selection, so that no style tints it there. A name with one form
    // gives a plain icon of its picture.
    static QIcon icon(const QString& name, const QColor& rows, const QColor& selection);
    // The same for a view's palette: its Base rows and its Highlight selection.
    static QIcon icon(const QString& name, const QPalette& palette);
    // The mode of a row's picture, as Qt's styles choose it: Disabled on a disabled row, Selected on a
    // selected one, else Normal.
    static QIcon::Mode rowMode(const QStyleOptionViewItem& option);
    // Paints `icon` centred in `rect` in the mode of the row `option` describes: what a delegate that paints
    // its own rows calls for the row's picture.
    static void paintInRow(QPainter* painter, const QRect& rect, const QIcon& icon,
                           const QStyleOptionViewItem& option);
};
