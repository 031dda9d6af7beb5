// Desktop notifications over org.freedesktop.Notifications (session bus), shown even while QorPhone is in
// front. Without a notification service it logs one line and notify() answers false. Main thread; the call
// does not wait for the service.
#pragma once

#include "app/core/Desktop.h"

class DesktopNotifier : public IUserNotifier {
public:
    DesktopNotifier();

    bool isAvailable() const { return m_available; }
    bool notify(const QString& title, const QString& body) override;

private:
    bool m_available = false;
};
