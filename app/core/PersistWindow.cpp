/*
 * Carries one window's frame between its widget and the current layout store. To restore,
 * setWindowFrame() or setMainWindowFrame() hands this object to the store, which calls back
 * loadPersist() with its "windows" table; m_frame is then checked against the screens. To save,
 * save() takes the widget's geometry into m_frame and the store calls back savePersist(). A null
 * m_name turns loading and saving off.
 */
#include "app/core/PersistWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/PersistLayout.h"

namespace {

// The store keeps numbers at single precision.
bool isResizable(const QWidget* w) {
    // Equal minimum and maximum sizes are how Qt pins a widget's size, as setFixedSize() does.
    return w->minimumSize() != w->maximumSize();
}

}  // namespace

// Any overlap with one screen's available area is enough to leave the frame alone. Otherwise only
// the origin moves: on a 1920x1040 area at 0,0, an 800x600 frame at 2500,100 goes to 0,0 and stays
// 800x600. A frame of zero width or height meets no screen and so is moved too.
QRectF PersistWindow::keepOnScreen(const QRectF& frame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        if (QRectF(screen->availableGeometry()).intersects(frame)) {
            return frame;
        }
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return frame;
    }
    const QRectF area = primary->availableGeometry();
    QRectF moved = frame;
    moved.moveTopLeft(area.topLeft());
    return moved;
}

bool PersistWindow::setWindowFrame(QWidget* window) {
    if (window == nullptr || m_name.isNull()) {
        return false;
    }
    PersistLayout* layout = PersistLayout::current();
    if (layout == nullptr || !layout->loadWindowData(this)) {
        // Nothing saved: the window keeps the frame it was built with (and its placement by the desktop).
        m_frame = window->geometry();
        return false;
    }
    // The saved size may come from a build with another layout, so a fixed-size window takes only
    // the saved origin. Done before the screen check, which must see the size really used.
    if (!isResizable(window)) {
        m_frame.setSize(QSizeF(window->minimumSize()));
    }
    const QRectF onScreen = keepOnScreen(m_frame);
    if (onScreen != m_frame) {
        corelog::write(
            QStringLiteral("APP: window %1 was off screen, moved to the primary screen").arg(m_name));
        m_frame = onScreen;
    }
    window->setGeometry(m_frame.toRect());
    window->update();
    return true;
}

bool PersistWindow::setMainWindowFrame(QWidget* mainWindow) {
    if (mainWindow == nullptr || m_name.isNull()) {
        return false;
    }
    PersistLayout* layout = PersistLayout::current();
    if (layout != nullptr && layout->loadWindowData(this)) {
        m_frame = keepOnScreen(m_frame);
        return true;
    }
    m_frame = mainWindow->geometry();
    return false;
}

// A minimised, zoomed or full-screen geometry is not the one to come back to, so the last normal
// frame stays in m_frame and in the store.
void PersistWindow::save(QWidget* window, bool zoomed) {
    if (window == nullptr || m_name.isNull() || window->isMinimized() || zoomed || window->isFullScreen()) {
        return;
    }
    m_frame = window->geometry();
    if (PersistLayout* layout = PersistLayout::current()) {
        layout->saveWindowData(this);
    }
}

void PersistWindow::save(QWidget* window) {
    // The null test only guards isMaximized(); the other overload turns null away.
    save(window, window != nullptr && window->isMaximized());
}

bool PersistWindow::loadPersist(const QVariantMap& windows) {
    if (m_name.isNull() || !windows.contains(m_name)) {
        return false;
    }
    const QVariant entryValue = windows.value(m_name);
    if (entryValue.typeId() != QMetaType::QVariantMap) {
        corelog::write(
            QStringLiteral("APP: layout entry windows/%1 is not a dictionary, ignored").arg(m_name));
        return false;
    }
    const QVariantMap entry = entryValue.toMap();
    // Collected apart from m_frame, which changes only once all four numbers are good; a partial
    // entry leaves it whole and counts as not saved.
    double v[4];
    const char* keys[4] = {"x", "y", "cx", "cy"};
    for (int i = 0; i < 4; ++i) {
        const QString key = QLatin1String(keys[i]);
        const std::optional<double> value = PersistLayout::boundedReal(plist::getReal(entry, key));
        if (!value) {
            if (entry.contains(key)) {
                corelog::write(QStringLiteral("APP: layout value windows/%1/%2 is not a number, ignored")
                                   .arg(m_name, key));
            }
            return false;
        }
        v[i] = *value;
    }
    m_frame = QRectF(v[0], v[1], v[2], v[3]);
    return true;
}

void PersistWindow::savePersist(QVariantMap* windows) const {
    if (windows == nullptr || m_name.isNull()) {
        return;
    }
    // Begins with the stored entry because saveVideoLayout() keeps "visible" and "layout" in the
    // same table, and those must survive a change of frame.
    QVariantMap entry = windows->value(m_name).toMap();
    entry.insert(QStringLiteral("x"), PersistLayout::storedReal(m_frame.x()));
    entry.insert(QStringLiteral("y"), PersistLayout::storedReal(m_frame.y()));
    entry.insert(QStringLiteral("cx"), PersistLayout::storedReal(m_frame.width()));
    entry.insert(QStringLiteral("cy"), PersistLayout::storedReal(m_frame.height()));
    windows->insert(m_name, entry);
}
