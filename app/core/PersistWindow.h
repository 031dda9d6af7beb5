// The remembered frame of one window: its persist name and its last frame, read from and written to the
// layout store's "windows" table. Frames are Qt geometry (top-left origin, client area). Main thread only.
#pragma once

#include <QRectF>
#include <QString>
#include <QVariantMap>

class QWidget;

class PersistWindow {
public:
    // Applies the saved frame to `window`: unchanged for a resizable window, saved origin with the minimum
    // size for a fixed-size one, the current frame when nothing is saved. A frame that lies on no current
    // screen is moved onto the primary screen. Answers whether a saved frame was found.
    bool setWindowFrame(QWidget* window);
    // For the main window, which applies m_frame itself: true when a saved frame was loaded, otherwise
    // m_frame takes the window's current frame. Never moves the window.
    bool setMainWindowFrame(QWidget* mainWindow);
    // Records the window's frame in the store (not the file) unless it is minimised, zoomed or full screen.
    void save(QWidget* window, bool zoomed);
    void save(QWidget* window);

    // Reads or writes this window's entry of a "windows" table.
    bool loadPersist(const QVariantMap& windows);
    void savePersist(QVariantMap* windows) const;

    // Moves a frame that meets no screen's available area onto the primary screen.
    static QRectF keepOnScreen(const QRectF& frame);

    QString m_name;  // null: not persisted
    QRectF m_frame;
};
