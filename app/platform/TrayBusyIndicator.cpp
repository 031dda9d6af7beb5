/*
 * Draws a turning spinner in the system tray while the application is busy. The constructor makes
 * the icon only if the desktop has a tray; setBusy() then starts or stops a timer whose ticks
 * redraw the icon one step further. Without a tray the timer never starts.
 */
#include "app/platform/TrayBusyIndicator.h"

#include "app/core/CoreLog.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// Both the number of spokes and of steps in a turn; at 100 ms a step, one turn takes 0.8 seconds.
constexpr int kFrames = 8;
constexpr int kFrameMs = 100;

// One frame of the spinner: eight spokes, the brightest one turning with the frame.
QIcon spinnerFrame(int frame) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(8, 8);
    for (int i = 0; i < kFrames; ++i) {
        // Steps since the bright spoke passed here. In frame 3, spoke 3 has age 0 and alpha 255,
        // spoke 2 has alpha 227, and spoke 4, the oldest, has age 7 and alpha 59.
        const int age = (frame - i + kFrames) % kFrames;
        p.setPen(QPen(QColor(37, 160, 218, 255 - age * 28), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(0, -3, 0, -7);
        p.rotate(360.0 / kFrames);
    }
    p.end();
    return QIcon(pixmap);
}

}  // namespace

TrayBusyIndicator::TrayBusyIndicator() {
    m_spin.setInterval(kFrameMs);
    connect(&m_spin, &QTimer::timeout, this, &TrayBusyIndicator::nextFrame);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        corelog::write(QStringLiteral("SYS: no system tray, busy indicator not shown"));
        return;
    }
    m_tray = std::make_unique<QSystemTrayIcon>(spinnerFrame(0));
    m_tray->setToolTip(QStringLiteral("QorPhone"));
}

TrayBusyIndicator::~TrayBusyIndicator() = default;

void TrayBusyIndicator::setBusy(bool busy) {
    m_busy = busy;
    if (!m_tray)
        return;
    if (busy) {
        m_spin.start();
        m_tray->show();
    } else {
        m_spin.stop();
        m_tray->hide();
    }
}

void TrayBusyIndicator::nextFrame() {
    m_frame = (m_frame + 1) % kFrames;
    if (m_tray)
        m_tray->setIcon(spinnerFrame(m_frame));
}
