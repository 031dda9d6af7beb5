// The colour scheme of the configuration windows: a palette from the hub's current scheme (dark or light),
// applied when a window opens and again when the scheme changes. Main thread only.
#pragma once

class QWidget;

void applySchemePalette(QWidget* window);
