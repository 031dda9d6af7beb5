// A menu item with an empty title whose action is `onMenuTypeClicked` on its target (nothing creates one
// today).
#pragma once

#include <QAction>
#include <QPointer>

class CHTypeSelector : public QAction {
public:
    explicit CHTypeSelector(QObject* target);

private:
    QPointer<QObject> m_target;
};
