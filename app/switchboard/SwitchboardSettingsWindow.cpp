#include "app/switchboard/SwitchboardSettingsWindow.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsDurations.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/model/SwitchboardBridge.h"
#include "app/switchboard/SwitchboardContent.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

namespace {}  // namespace

void SwitchboardBridgesModel::setRows(std::vector<UISwBridge> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int SwitchboardBridgesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SwitchboardBridgesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant SwitchboardBridgesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const UISwBridge& r = m_rows[size_t(index.row())];
    const bool shown = r.m_bIsBridge ? r.bridge->m_bShow : r.group->m_bShow;
    if (index.column() == 0 && role == Qt::DisplayRole)
        return r.m_bIsBridge ? r.bridge->m_name : QStringLiteral("    %1").arg(r.group->m_name);
    if (index.column() == 1 && role == Qt::CheckStateRole)
        return shown ? Qt::Checked : Qt::Unchecked;
    return {};
}

Qt::ItemFlags SwitchboardBridgesModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 1)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool SwitchboardBridgesModel::setData(const QModelIndex& index, const QVariant&, int role) {
    if (role != Qt::CheckStateRole || index.column() != 1 || size_t(index.row()) >= m_rows.size())
        return false;
    const UISwBridge r = m_rows[size_t(index.row())];
    bool& shown = r.m_bIsBridge ? r.bridge->m_bShow : r.group->m_bShow;
    shown = !shown;
    emit dataChanged(index, index);
    emit toggled(r.m_bIsBridge);
    return true;
}

QVariant SwitchboardBridgesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::UserRole + 0x515)
        return section == 0 ? QStringLiteral("name") : QStringLiteral("sel");
    return {};
}

SwitchboardSettingsWindow::SwitchboardSettingsWindow(QWidget* parent)
    : ModalWindow(parent),
      m_cbSortBy(new QComboBox(this)),
      m_list(new QTableView(this)),
      m_bridges(new SwitchboardBridgesModel(this)) {
    auto* box = new QVBoxLayout(this);
    auto check = [this](const char* name, const char* key) {
        auto* c = new QCheckBox(tools::translate(key), this);
        c->setObjectName(QString::fromLatin1(name));
        connect(c, &QCheckBox::toggled, this, [this] { onSwSettingsChanged(); });
        return c;
    };
    auto* view = new QGroupBox(tools::translate(".switchboardsettings.ViewOptions"), this);
    auto* filter = new QGroupBox(tools::translate(".switchboardsettings.CallFilter"), this);
    auto* presence = new QGroupBox(tools::translate(".switchboardsettings.ShowPresenceOf"), this);
    m_ckShowRingingExternalCalls =
        check("m_ckShowRingingExternalCalls", ".switchboardsettings.ShowRingingExternalCalls");
    m_ckShowParkedCalls = check("m_ckShowParkedCalls", ".switchboardsettings.ShowParkedCalls");
    m_ckShowExternalConnectedCalls =
        check("m_ckShowExternalConnectedCalls", ".switchboardsettings.ShowExternalConnectedCalls");
    m_ckShowInternalConnectedCalls =
        check("m_ckShowInternalConnectedCalls", ".switchboardsettings.ShowInternalConnectedCalls");
    m_ckShowIVRCalls = check("m_ckShowIVRCalls", ".switchboardsettings.ShowIVRCalls");
    m_ckShowQueueCalls = check("m_ckShowQueueCalls", ".switchboardsettings.ShowQueueCalls");
    m_ckShowUnregisteredExtensions =
        check("m_ckShowUnregisteredExtensions", ".switchboardsettings.ShowUnregisteredExtensions");
    m_ckShowGroupHeaders = check("m_ckShowGroupHeaders", ".switchboardsettings.ShowGroupHeaders");
    auto* viewBox = new QVBoxLayout(view);
    viewBox->addWidget(m_ckShowUnregisteredExtensions);
    viewBox->addWidget(m_ckShowGroupHeaders);
    auto* sortRow = new QHBoxLayout;
    sortRow->addWidget(new QLabel(tools::translate(".pref.sortby"), this));
    sortRow->addWidget(m_cbSortBy, 1);
    viewBox->addLayout(sortRow);
    auto* filterBox = new QVBoxLayout(filter);
    for (QCheckBox* c : {m_ckShowRingingExternalCalls, m_ckShowParkedCalls, m_ckShowExternalConnectedCalls,
                         m_ckShowInternalConnectedCalls, m_ckShowIVRCalls, m_ckShowQueueCalls})
        filterBox->addWidget(c);
    m_cbSortBy->setObjectName(QStringLiteral("m_cbSortBy"));
    m_cbSortBy->addItem(tools::translate(".sort.extension"), 0);
    m_cbSortBy->addItem(tools::translate(".sort.firstlast"), 1);
    m_cbSortBy->addItem(tools::translate(".sort.lastfirst"), 2);
    connect(m_cbSortBy, &QComboBox::activated, this, [this] { onSwSettingsChanged(); });
    m_list->setObjectName(QStringLiteral("m_list"));
    m_list->setModel(m_bridges);
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(m_bridges, &SwitchboardBridgesModel::toggled, this, [this](bool bridge) {
        SwitchboardServices::instance().saveSwitchboardBridges();
        if (bridge)
            onBridgesChanged();
        onSwSettingsChanged();
    });
    (new QVBoxLayout(presence))->addWidget(m_list);
    box->addWidget(view);
    box->addWidget(filter);
    box->addWidget(presence, 1);
    applySchemePalette(this);
}

void SwitchboardSettingsWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}

void SwitchboardSettingsWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    setWindowTitle(tools::translate(".switchboardsettings.title"));
    fillFromPreferences();
    if (theEngine)
        theEngine->m_switchboardSettingsWindow.set(this);
    corelog::write(QStringLiteral("WND: SwitchboardSettingsWindow opened"));
    onBridgesChanged();
}

void SwitchboardSettingsWindow::fillFromPreferences() {
    const Preferences* p = SwitchboardServices::instance().prefs();
    if (!p)
        return;
    const QSignalBlocker blocks[] = {QSignalBlocker(m_ckShowRingingExternalCalls),
                                     QSignalBlocker(m_ckShowParkedCalls),
                                     QSignalBlocker(m_ckShowExternalConnectedCalls),
                                     QSignalBlocker(m_ckShowInternalConnectedCalls),
                                     QSignalBlocker(m_ckShowIVRCalls),
                                     QSignalBlocker(m_ckShowQueueCalls),
                                     QSignalBlocker(m_ckShowUnregisteredExtensions),
                                     QSignalBlocker(m_ckShowGroupHeaders)};
    m_ckShowRingingExternalCalls->setChecked(p->m_bswShowRingingExternalCalls());
    m_ckShowParkedCalls->setChecked(p->m_bswShowParkedCalls());
    m_ckShowExternalConnectedCalls->setChecked(p->m_bswShowExternalConnectedCalls());
    m_ckShowInternalConnectedCalls->setChecked(p->m_bswShowInternalConnectedCalls());
    m_ckShowIVRCalls->setChecked(p->m_bswShowIVRCalls());
    m_ckShowQueueCalls->setChecked(p->m_bswShowQueueCalls());
    m_ckShowUnregisteredExtensions->setChecked(p->m_bswShowUnregisteredExtensions());
    m_ckShowGroupHeaders->setChecked(p->m_bswShowGroupHeaders());
    // A stored order that matches no item shows no selection and stays until another is chosen.
    m_cbSortBy->setCurrentIndex(m_cbSortBy->findData(p->m_nswSortPresenceBy()));
}

void SwitchboardSettingsWindow::onWindowWillClose() {
    if (theEngine && theEngine->m_switchboardSettingsWindow.object() == this)
        theEngine->m_switchboardSettingsWindow.clear();
    corelog::write(QStringLiteral("WND: SwitchboardSettingsWindow closed"));
}

void SwitchboardSettingsWindow::onBridgesChanged() {
    std::vector<UISwBridge> rows;
    if (const SwitchboardLists* lists = SwitchboardServices::instance().switchboardLists())
        for (const auto& b : lists->m_swBridgesActive) {
            rows.push_back({true, b, nullptr});
            if (b->m_bShow)
                for (const auto& g : b->m_groups)
                    rows.push_back({false, b, g});
        }
    m_bridges->setRows(std::move(rows));
}

void SwitchboardSettingsWindow::onSelectBridge(int row) {
    m_bridges->setData(m_bridges->index(row, 1), QVariant(), Qt::CheckStateRole);
}

void SwitchboardSettingsWindow::onSwSettingsChanged() {
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), this, [this] { updateSettings(); });
}

void SwitchboardSettingsWindow::updateSettings() {
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (Preferences* p = svc.prefs()) {
        p->setM_bswShowRingingExternalCalls(m_ckShowRingingExternalCalls->isChecked());
        p->setM_bswShowParkedCalls(m_ckShowParkedCalls->isChecked());
        p->setM_bswShowExternalConnectedCalls(m_ckShowExternalConnectedCalls->isChecked());
        p->setM_bswShowInternalConnectedCalls(m_ckShowInternalConnectedCalls->isChecked());
        p->setM_bswShowIVRCalls(m_ckShowIVRCalls->isChecked());
        p->setM_bswShowQueueCalls(m_ckShowQueueCalls->isChecked());
        p->setM_bswShowUnregisteredExtensions(m_ckShowUnregisteredExtensions->isChecked());
        p->setM_bswShowGroupHeaders(m_ckShowGroupHeaders->isChecked());
        if (m_cbSortBy->currentIndex() >= 0)
            p->setM_nswSortPresenceBy(m_cbSortBy->currentData().toInt());
    }
    svc.savePrefs();
    ui::Notifications::center().post(switchboard::kSwitchboardSettingsChanged);
}
