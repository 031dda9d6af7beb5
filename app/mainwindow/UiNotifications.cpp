#include "app/mainwindow/UiNotifications.h"

namespace ui {

Notifications& Notifications::center() {
    static Notifications c;
    return c;
}

QMetaObject::Connection Notifications::observe(const QString& name, QObject* context,
                                               std::function<void()> handler) {
    return connect(&center(), &Notifications::posted, context,
                   [name, h = std::move(handler)](const QString& n) {
                       if (n == name)
                           h();
                   });
}

}  // namespace ui
