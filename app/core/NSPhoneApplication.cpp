#include "app/core/NSPhoneApplication.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QProxyStyle>
#include <QWidget>

namespace {

class ToolTipStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 150;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

NSPhoneApplication::NSPhoneApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setStyle(new ToolTipStyle);
    installEventFilter(this);
}

NSPhoneApplication::~NSPhoneApplication() = default;

const char* NSPhoneApplication::editAction(int key, Qt::KeyboardModifiers modifiers) {
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier) {
        switch (key) {
            case Qt::Key_X:
                return "cut";
            case Qt::Key_C:
                return "copy";
            case Qt::Key_V:
                return "paste";
            case Qt::Key_Z:
                return "undo";
            case Qt::Key_A:
                return "selectAll";
            default:
                return nullptr;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Z)
        return "redo";
    return nullptr;
}

bool NSPhoneApplication::sendEditAction(const char* action) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !action)
        return false;
    const QByteArray signature = QByteArray(action) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) < 0)
        return false;
    return QMetaObject::invokeMethod(focus, action);
}

bool NSPhoneApplication::eventFilter(QObject* watched, QEvent* event) {
    // Only the delivery to the focused widget itself, so each press acts once.
    if (event->type() != QEvent::KeyPress || watched != QApplication::focusWidget())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    return sendEditAction(editAction(key->key(), key->modifiers()));
}
