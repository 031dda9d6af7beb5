// What the switchboard's two list panels (active calls, queues) share: one item view filling the panel with
// the lists' look (21-point header, no editing, a context menu on request, the scheme's colours), the steps
// of the first showing (the stored columns at once; 0.1 s later the hub slot, the settings notification and
// the first data), the closing steps, and the alert that reports a refused request.
//
// Main thread only; the view is a child of the panel.
#pragma once

#include "app/core/AlertWindow.h"
#include "app/core/HubSlot.h"
#include "app/switchboard/SwitchboardContent.h"

class PersistLayout;
class PhoneEngine;
class QAbstractItemView;
class QHeaderView;

class SwitchboardListPanel : public SwitchboardContent, public AlertTarget {
    Q_OBJECT
public:
    void onWindowPreFirstShow();
    void onWindowWillFirstShow();
    void onColorSchemeChanged() override;
    void alertDidEnd(AlertWindow*, qint64) override {}
    QString lastAlertText() const { return m_lastAlert; }

protected:
    // `name` is the panel's object name and the name its log lines use; `slot` the hub's slot for it.
    SwitchboardListPanel(const QString& name, HubSlot<IHubView> PhoneEngine::*slot, QWidget* parent);
    // Puts the view into the panel with the lists' look; once, from the panel's constructor.
    void setUpView(QAbstractItemView* view, QHeaderView* header);
    // Leaves the hub slot and the notifications, stores the columns (once shown) and logs the closing.
    void closePanel();
    // Shows `text` in an alert with ".ok" over the panel.
    void showFailure(const QString& text);

    virtual void loadColumns(PersistLayout& layout) = 0;
    virtual void saveColumns(PersistLayout& layout) = 0;
    // Asks the hub for the panel's list at once.
    virtual void requestData() = 0;

    void showEvent(QShowEvent* event) override;

private:
    QString m_name;
    HubSlot<IHubView> PhoneEngine::*m_slot;
    QAbstractItemView* m_view = nullptr;
    QHeaderView* m_header = nullptr;
    bool m_bFirstShown = false;
    bool m_bRegistered = false;
    QString m_lastAlert;
};
