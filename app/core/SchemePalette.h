// The hub's colour scheme carried into widgets that Qt's style paints: the application's palette (menus,
// combo-box lists, tooltips), the palette of a secondary window (preferences, accounts, chat dialogs,
// forwarding rules...) and the colours of table headers wherever they are. Applied when a window opens and
// again on every scheme change; nothing happens before the hub has a scheme. Main thread only.
#pragma once

#include <QColor>
#include <QPalette>

class QHeaderView;
class QWidget;

// `base` in the scheme's colours (unchanged before the hub has a scheme).
QPalette schemePalette(const QPalette& base);

// The application's palette in the scheme: every window, pop-up menu, combo-box list and tooltip that sets
// no colours of its own. The hub applies it on every scheme change.
void applySchemeToApplication();

// The window's palette: panel background, list base, text colours, accent highlight; every table header in
// it gets the header colours. Call it once the window's widgets exist (and on scheme changes): a header
// added later keeps the plain look.
void applySchemePalette(QWidget* window);

// A table header in the scheme's header colours: title cells, title text, a line left of and below each
// title; `empty` fills the part past the last column (the list background when invalid).
void applySchemeHeader(QHeaderView* header, QColor empty = QColor());
