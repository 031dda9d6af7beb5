/*
 * Passes session events to whichever panels currently fill theEngine's slots, calling their hooks
 * directly. An empty slot means the panel is closed and is passed over, and without an engine
 * nothing is delivered. List events carry no list: panels get the sessionData() marker and read
 * the live data themselves, while busy-lamp text and refusals travel as arguments.
 */
#include "app/switchboard/SwitchboardDelivery.h"

#include "app/core/PhoneEngine.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwitchboardContent.h"
#include "app/switchboard/SwitchboardSettingsWindow.h"

namespace switchboard {

bool deliver(QKViewEvent event) {
    if (!theEngine)
        return false;
    const QVariant data = sessionData();
    switch (event) {
        case QKViewEvent::ActiveCalls:
            if (!theEngine->m_activeCallsView)
                return false;
            theEngine->m_activeCallsView->onQKGotActiveCalls(data);
            return true;
        // One event feeds both the queues list and the wallboard. Both slots are tried, and either
        // one being filled makes the answer true.
        case QKViewEvent::QueueCalls: {
            bool any = false;
            if (theEngine->m_queueCallsView) {
                theEngine->m_queueCallsView->onQKGotQueueCalls2(data);
                any = true;
            }
            if (theEngine->m_wallboardView) {
                theEngine->m_wallboardView->onQueuesStats(data);
                any = true;
            }
            return any;
        }
        case QKViewEvent::Bridges:
            if (!theEngine->m_swUserView)
                return false;
            theEngine->m_swUserView->onQKGotBridges2(data);
            return true;
        // onContactsChanged is declared in SwitchboardContent, while the slots hand out IHubView
        // pointers, hence the cast. It gives null both for an empty slot and for a view of another
        // kind, so neither counts as a delivery.
        case QKViewEvent::ContactsChanged: {
            bool any = false;
            for (IHubView* v : {theEngine->m_activeCallsView.get(), theEngine->m_queueCallsView.get()})
                if (auto* panel = dynamic_cast<SwitchboardContent*>(v)) {
                    panel->onContactsChanged();
                    any = true;
                }
            return any;
        }
        default:
            return false;
    }
}

// Answers for two views only; any other value gives false, whatever is on screen.
bool isPanelOpen(QKView view) {
    if (!theEngine)
        return false;
    if (view == QKView::ActiveCallsPanel)
        return bool(theEngine->m_activeCallsView);
    if (view == QKView::BusyLampPanel)
        return bool(theEngine->m_blfView);
    return false;
}

bool isSettingsWindowOpen() {
    return theEngine && theEngine->m_switchboardSettingsWindow;
}

void deliverBridgesChanged() {
    if (!theEngine)
        return;
    // A closed window casts to null, so the change is dropped here rather than kept for the next
    // opening.
    if (auto* w = dynamic_cast<SwitchboardSettingsWindow*>(theEngine->m_switchboardSettingsWindow.get()))
        w->onBridgesChanged();
}

void deliverBLFs(const QString& text) {
    if (theEngine && theEngine->m_blfView)
        theEngine->m_blfView->onGotBLFs(QVariant(text));
}

void deliverCmdFailed(bool fromActiveCalls, const QString& error, const QString& op) {
    if (!theEngine)
        return;
    // The queues panel never sends leg requests: only the active-calls panel hears of refusals.
    if (!fromActiveCalls)
        return;
    // If the panel was closed after sending its request, the cast gives null and the refusal goes
    // unreported.
    if (auto* v = dynamic_cast<ActiveCallsView*>(theEngine->m_activeCallsView.get()))
        v->onQKActiveCallCmdFailed(error, op);
}

void deliverToggleQueueFailed(const QString& error, const QString& op) {
    if (!theEngine)
        return;
    if (auto* v = dynamic_cast<QueueCallsView*>(theEngine->m_queueCallsView.get()))
        v->onQKToggleQueueStatusFailed(error, op);
}

}  // namespace switchboard
