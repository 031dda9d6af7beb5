// The switchboard settings: six call filters, unregistered extensions and group headers, the presence sort
// order, and which bridges and groups the grid shows (a table whose check column toggles the row it was
// activated on). Every change is saved at once and announced 0.1 s later as "kSwitchboardSettingsChanged".
//
// Main thread only; the rows are the hub's shared switchboard entries.
#pragma once

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

#include <QAbstractTableModel>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QTableView;
class SwitchboardBridge;
class SwitchboardGroup;

// One table row: a bridge, or one of its groups (listed while the bridge is shown).
struct UISwBridge {
    bool m_bIsBridge = true;
    std::shared_ptr<SwitchboardBridge> bridge;
    std::shared_ptr<SwitchboardGroup> group;
};

class SwitchboardBridgesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setRows(std::vector<UISwBridge> rows);
    const std::vector<UISwBridge>& rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // The row's entry was toggled; a bridge's groups appear or go.
    void toggled(bool bridge);

private:
    std::vector<UISwBridge> m_rows;
};

class SwitchboardSettingsWindow : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    explicit SwitchboardSettingsWindow(QWidget* parent = nullptr);

    QString getPersistName() const override { return QStringLiteral("SwitchboardSettingsWindow"); }
    bool isZoomedForPersist() const override { return false; }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;
    void closeWindow() override { close(); }
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;

    // The hub's entries changed (or the session ended): rebuild the rows.
    void onBridgesChanged();
    // A check box or the sort order changed: saved and announced 0.1 s later.
    void onSwSettingsChanged();
    // Toggles the row's bridge or group (the row the check cell was activated on).
    void onSelectBridge(int row);
    void updateSettings();

    QCheckBox *m_ckShowRingingExternalCalls, *m_ckShowParkedCalls, *m_ckShowExternalConnectedCalls,
        *m_ckShowInternalConnectedCalls, *m_ckShowIVRCalls, *m_ckShowQueueCalls,
        *m_ckShowUnregisteredExtensions, *m_ckShowGroupHeaders;
    QComboBox* m_cbSortBy;
    QTableView* m_list;
    SwitchboardBridgesModel* m_bridges;

private:
    void fillFromPreferences();
};
