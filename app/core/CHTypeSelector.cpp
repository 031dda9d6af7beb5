#include "app/core/CHTypeSelector.h"

#include <QMetaObject>

CHTypeSelector::CHTypeSelector(QObject* target) : QAction(QString(), target), m_target(target) {
    connect(this, &QAction::triggered, this, [this] {
        // Sent only to a target that has the action.
        if (m_target && m_target->metaObject()->indexOfMethod("onMenuTypeClicked(QObject*)") >= 0) {
            QMetaObject::invokeMethod(m_target, "onMenuTypeClicked", Q_ARG(QObject*, this));
        }
    });
}
