// The colours, fonts and images the main window's controls take from the hub's current colour scheme, with
// the dark scheme's values when no hub exists. Sizes are in the layouts' points, one point being one logical
// pixel. Main thread only.
#pragma once

#include "app/core/NSImageHolder.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPixmap>

namespace mw {

// Button colour by style number 0-7 (7 is the fixed toolbar colour); invalid for any other number.
QColor buttonColour(int style);
QColor disabledButtonBackground();
QColor buttonBorder();  // invalid (none) in the dark scheme
QColor normalText();
QColor whiteText();
QColor disabledText();
// The ratios the main window's captions and meaningful pictures keep to their fill, whatever the fill:
// captions are small text, so no grant for a coloured ground.
inline constexpr double kCaptionContrast = 4.75;
inline constexpr double kPictureContrast = 3.0;
// `text` on a button filled with `fill`, or the scheme's light or dark caption where `text` would not read
// (the held line's amber takes a dark caption, a grey caption on red a light one). The margin above 4.5:1
// is for the glyphs' anti-aliased edges, which never quite reach the caption's colour.
QColor captionOn(const QColor& text, const QColor& fill);
// The colour a one-colour picture of `picture`'s colour is drawn in on `fill`: invalid (as drawn) where it
// shows, else the button's caption colour (the grey microphone on the active blue Mute button).
QColor pictureOn(const QColor& picture, const QColor& fill, const QColor& caption);
// `picture` in one colour, its shape kept.
QPixmap tinted(const QPixmap& picture, const QColor& colour);
QColor listBackground();
QColor windowBackground();
bool lightScheme();
// The application's hand cursor over links and clickable pictures.
QCursor handCursor();

// A font whose size is `size` layout points, in halves if need be.
QFont systemFont(double size, bool bold = false);
QFont fontNamed(const QString& family, double size);
double fontSize(const QFont& font);

}  // namespace mw
