// The hub's side of the window framework: tells the opened-windows manager which window fills each of its
// named slots and which hub operation opens it, and opens windows by interface name through
// ModalWindowController. One instance lives beside the hub for the process; main thread only.
#pragma once

#include "app/core/HubNeighbours.h"
#include "app/core/OpenedWindowsManager.h"

class PhoneEngine;

class HubWindows : public OpenedWindowsManager::Host, public IWindowOpener {
public:
    explicit HubWindows(PhoneEngine& hub) : m_hub(hub) {}

    QWidget* slotWindow(const QString& name) override;
    void openWindow(const QString& name) override;
    bool startupLayout() const override;
    bool stealFocus() const override;
    bool isIdle() const override;
    bool switchboardMaximized() const override;
    void onRequireUserAttentionForIncomingCall(IncomingCallInfo& call) override;
    void switchToPhoneView() override;
    void requestCriticalAttention() override;

    void doModeless(const QString& name, const QVariant& userData) override;
    bool canOpen(const QString& name) const override;

private:
    PhoneEngine& m_hub;
};
