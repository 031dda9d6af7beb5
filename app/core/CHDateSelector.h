// A menu item with an empty title whose action is `onMenuDateClicked` on its target (nothing creates one
// today).
#pragma once

#include <QAction>
#include <QPointer>

class CHDateSelector : public QAction {
public:
    explicit CHDateSelector(QObject* target);

private:
    QPointer<QObject> m_target;
};
