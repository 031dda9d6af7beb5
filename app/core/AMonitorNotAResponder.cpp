/*
 * Keeps one timestamp, m_tmStart, which activity moves forward and a self-reposting tick compares
 * with the hub's timeout. The idle flag lives in the hub: this code reads m_bIdle and calls the
 * hub when the state should flip. Session input, events in the application, activation and waking
 * screens go through resetTimer, while a timeout or sleeping screens go to notifyIdle.
 */
#include "app/core/AMonitorNotAResponder.h"

#include "app/core/Desktop.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <cmath>

namespace {
constexpr auto kTick = std::chrono::seconds(1);
}

AMonitorNotAResponder::AMonitorNotAResponder(PhoneEngine& hub, IUserActivitySource* activity)
    : m_hub(hub), m_activity(activity) {
    m_tmStart = m_hub.loop().now();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    // Starts the chain of ticks. Each call posts the next one, so an extra call would add a second
    // chain.
    onTimer();
}

AMonitorNotAResponder::~AMonitorNotAResponder() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void AMonitorNotAResponder::onTimer() {
    // Input anywhere in the session within the last tick counts as activity.
    if (m_activity) {
        const std::optional<qint64> idle = m_activity->idleMilliseconds();
        if (idle && *idle < std::chrono::milliseconds(kTick).count())
            resetTimer();
    }
    if (!m_hub.m_bIdle) {
        const int minutes = m_hub.qkGetIdleTimeout();
        const auto now = m_hub.loop().now();
        // Zero turns the timeout off, but the start still moves along, so a timeout set later
        // counts from the last tick. Otherwise the elapsed time is rounded to whole seconds: with
        // 5 minutes, 299.6 s becomes 300 and fires.
        if (minutes == 0) {
            m_tmStart = now;
        } else if (std::lround((now - m_tmStart).count() / 1000.0) >= minutes * 60L) {
            m_tmStart = now;
            notifyIdle();
        }
    }
    m_hub.loop().postDelayed(kTick, this, [this] { onTimer(); });
}

void AMonitorNotAResponder::resetTimer() {
    m_tmStart = m_hub.loop().now();
    notifyActive();
}

void AMonitorNotAResponder::notifyIdle() {
    if (!m_hub.m_bIdle)
        m_hub.onAppDidIdle();
}

void AMonitorNotAResponder::notifyActive() {
    if (m_hub.m_bIdle)
        m_hub.onAppDidUnidle();
}

void AMonitorNotAResponder::onAppActive(bool active) {
    m_bAppActive = active;
    if (active)
        resetTimer();
}

// Sleeping screens mean idle at once, whatever the timeout.
void AMonitorNotAResponder::onComputerIdle(bool idle) {
    if (idle)
        notifyIdle();
    else
        resetTimer();
}

bool AMonitorNotAResponder::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            resetTimer();
            break;
        case QEvent::KeyPress: {
            resetTimer();
            const auto* key = static_cast<QKeyEvent*>(event);
            // The modifiers must match exactly, so Ctrl+Shift+W passes on. Returning true keeps
            // the key from the focused widget.
            if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_W) {
                m_hub.onCloseWindow();
                return true;
            }
            if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_Tab) {
                m_hub.onAltTab();
                return true;
            }
            break;
        }
        default:
            break;
    }
    return false;
}
