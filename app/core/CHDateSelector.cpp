#include "app/core/CHDateSelector.h"

#include <QMetaObject>

CHDateSelector::CHDateSelector(QObject* target) : QAction(QString(), target), m_target(target) {
    connect(this, &QAction::triggered, this, [this] {
        // Sent only to a target that has the action.
        if (m_target && m_target->metaObject()->indexOfMethod("onMenuDateClicked(QObject*)") >= 0) {
            QMetaObject::invokeMethod(m_target, "onMenuDateClicked", Q_ARG(QObject*, this));
        }
    });
}
