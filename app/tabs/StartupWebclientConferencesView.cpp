#include "app/tabs/StartupWebclientConferencesView.h"

#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MwText.h"

#include <QHeaderView>

StartupWebclientConferencesView::StartupWebclientConferencesView(TabDeps& deps, QWidget* parent)
    : TabListBase(deps, parent) {
    setColumns({{"bullet", QString()}, {"name", QString()}});
    m_list->horizontalHeader()->hide();
}

void StartupWebclientConferencesView::configure() {
    StartupView::configure(QStringLiteral("Webclient Conferences"), false);
    m_items.clear();
}

void StartupWebclientConferencesView::onGotWebclientLinks() {
    m_items.clear();
    if (m_deps.session && m_deps.session->isLogged())
        m_items = m_deps.session->webclientLinks();
    reloadTable();
}

QVariant StartupWebclientConferencesView::tableGetObjectValueForRow(int row) const {
    return row >= 0 && row < int(m_items.size()) ? QVariant(m_items[size_t(row)].link) : QVariant();
}

QString StartupWebclientConferencesView::cellImageName(const QString& column, int row) const {
    return column == "bullet" && row >= 0 && row < int(m_items.size())
               ? schemeName("tb_conference", "tb_conference_white")
               : QString();
}

QVariant StartupWebclientConferencesView::tableGetObjectValueForColumn(const QString& column, int row) const {
    if (row < 0 || row >= int(m_items.size()))
        return {};
    if (column == "bullet")
        return imageCell(cellImageName(column, row));
    return trKey(m_items[size_t(row)].tag == 2 ? ".mnu.conf.confcreate" : ".mnu.conf.confviewconfs");
}

bool StartupWebclientConferencesView::onListOpenRow(int row) {
    if (row < 0 || row >= int(m_items.size()))
        return false;
    const QString link = m_items[size_t(row)].link;
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), this, [this, link] {
        mw::logUser(QStringLiteral("user clicked to open webclient link [%1]").arg(link));
        if (m_deps.hub)
            m_deps.hub->openUrl(link);
    });
    return true;
}

bool StartupWebclientConferencesView::onListOpenSelectedRow() {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    return !rows.isEmpty() && onListOpenRow(rows.first().row());
}

void StartupWebclientConferencesView::onWindowWillFirstShow() {
    if (theEngine)
        theEngine->m_webclientConferencesView.set(static_cast<IHubView*>(this), this);
    onGotWebclientLinks();
}

void StartupWebclientConferencesView::onWindowWillClose() {
    if (theEngine && theEngine->m_webclientConferencesView.object() == this)
        theEngine->m_webclientConferencesView.clear();
    m_items.clear();
    TabListBase::onWindowWillClose();
}
