/*
 * Hands the window to the main window's palette code unchanged.
 */
#include "app/windows/WindowsStyle.h"

#include "app/mainwindow/MwStyle.h"

void applySchemePalette(QWidget* window) {
    mw::applyWindowPalette(window);
}
