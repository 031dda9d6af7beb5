// The application's named notifications ("kKeyboardWillShow", "kSessionHasConferenceNumber", ...): posted
// with no object and no data, observed through Qt connections that end with their context object.
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace ui {

class Notifications : public QObject {
    Q_OBJECT
public:
    static Notifications& center();

    void post(const QString& name) { emit posted(name); }
    // Runs `handler` for each posting of `name` while `context` lives.
    static QMetaObject::Connection observe(const QString& name, QObject* context,
                                           std::function<void()> handler);

signals:
    void posted(const QString& name);
};

inline const QString kSessionHasConferenceNumber = QStringLiteral("kSessionHasConferenceNumber");

}  // namespace ui
