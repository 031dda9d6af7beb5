#include "app/switchboard/ActiveCallsView.h"

#include "app/core/MainLoop.h"
#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/ToolsDurations.h"
#include "app/kelvo/QKSession.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/switchboard/ActiveCallOps.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableView>

namespace {

// The filters of the switchboard settings: a row with a kind whose setting is off is hidden.
bool passesFilters(const UIActiveCall& r, const Preferences* p) {
    if (!p)
        return true;
    return !((r.m_bIsParkedCall && !p->m_bswShowParkedCalls()) ||
             (r.m_bIsIVRCall && !p->m_bswShowIVRCalls()) || (r.m_bIsQueueCall && !p->m_bswShowQueueCalls()) ||
             (r.m_bIsInternalConnectedCall && !p->m_bswShowInternalConnectedCalls()) ||
             (r.m_bIsExternalConnectedCall && !p->m_bswShowExternalConnectedCalls()) ||
             (r.m_bIsRingingExternalCall && !p->m_bswShowRingingExternalCalls()));
}

}  // namespace

ActiveCallsView::ActiveCallsView(QWidget* parent)
    : SwitchboardListPanel(QStringLiteral("ActiveCallsView"), &PhoneEngine::m_activeCallsView, parent),
      m_list(new QTableView(this)),
      m_model(new ActiveCallsModel(this)) {
    m_list->setObjectName(QStringLiteral("m_list"));
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(false);
    // The pictures' own size; an icon, unlike a pixmap, is drawn at the view's icon size.
    m_list->setIconSize(QSize(24, 24));
    m_list->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    m_list->setSortingEnabled(true);
    m_list->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 28);
    m_list->setColumnWidth(1, 150);
    m_list->setColumnWidth(2, 150);
    m_list->setWordWrap(false);
    connect(m_list->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!m_bFitting && (column == 1 || column == 2))
            m_bUserSized[column - 1] = true;
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = m_list->indexAt(pos);
        if (index.isValid())
            rightClickRow(index.row(), m_list->viewport()->mapToGlobal(pos));
    });
    setUpView(m_list, m_list->horizontalHeader());
}

ActiveCallsView::~ActiveCallsView() = default;

void ActiveCallsView::willCreate(const QString&) {}

void ActiveCallsView::loadColumns(PersistLayout& layout) {
    layout.getListData(m_list, kPersistName, QStringLiteral("extension"), true);
}

void ActiveCallsView::saveColumns(PersistLayout& layout) {
    layout.saveListData(m_list, kPersistName);
}

void ActiveCallsView::requestData() {
    SwitchboardServices::instance().requestActiveCalls();
}

void ActiveCallsView::willDestroy() {
    closePanel();
    m_model->setRows({});
}

void ActiveCallsView::onQKGotActiveCalls(const QVariant& data) {
    QKSession* s = data.isValid() ? SwitchboardServices::instance().session() : nullptr;
    setLegs(s ? &s->activeCalls() : nullptr);
}

void ActiveCallsView::setLegs(const std::vector<ActiveCallPtr>* legs) {
    rebuild(legs);
}

void ActiveCallsView::fitNameColumns() {
    m_bFitting = true;
    for (int column : {1, 2}) {
        const int need = static_cast<const QAbstractItemView*>(m_list)->sizeHintForColumn(column);
        if (!m_bUserSized[column - 1] && need > m_list->columnWidth(column))
            m_list->setColumnWidth(column, need);
    }
    m_bFitting = false;
}

const UIActiveCallPtr ActiveCallsView::selectedRow() const {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.front().row() >= int(m_model->rows().size()))
        return nullptr;
    return m_model->rows()[size_t(rows.front().row())];
}

void ActiveCallsView::rebuild(const std::vector<ActiveCallPtr>* legs) {
    m_bBusy = true;
    std::vector<int32_t> kept;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
        kept.push_back(m_model->rows()[size_t(i.row())]->m_callid);

    std::vector<UIActiveCallPtr> rows;
    if (legs) {
        for (const ActiveCallPtr& leg : *legs) {
            if (!leg || leg->m_callid <= 0 || leg->m_state == 0)
                continue;
            bool taken = false;
            for (const auto& r : rows)
                if (r->merge(leg)) {
                    taken = true;
                    break;
                }
            if (!taken) {
                auto r = std::make_shared<UIActiveCall>(false, false);
                r->merge(leg);
                rows.push_back(r);
            }
        }
        const Preferences* prefs = SwitchboardServices::instance().prefs();
        std::erase_if(rows, [prefs](const UIActiveCallPtr& r) { return !passesFilters(*r, prefs); });
    }
    m_model->setConnectionLost(legs == nullptr);
    const QHeaderView* header = m_list->horizontalHeader();
    if (header->isSortIndicatorShown() || m_list->isSortingEnabled())
        ActiveCallsModel::sortRows(rows, ActiveCallsModel::columnIds().value(header->sortIndicatorSection()),
                                   header->sortIndicatorOrder() == Qt::AscendingOrder);
    m_model->setRows(std::move(rows));
    fitNameColumns();
    // Rows are matched by position: the selection moves with its call, or goes when the call ended.
    int target = -1;
    for (size_t k = 0; k < m_model->rows().size() && target < 0; ++k)
        if (std::find(kept.begin(), kept.end(), m_model->rows()[k]->m_callid) != kept.end())
            target = int(k);
    QItemSelectionModel* selection = m_list->selectionModel();
    if (target >= 0 && !selection->isRowSelected(target, {}))
        m_list->selectRow(target);
    else if (target < 0 && selection->hasSelection())
        selection->clearSelection();
    m_bBusy = false;
}

void ActiveCallsView::resort() {
    const QHeaderView* header = m_list->horizontalHeader();
    m_model->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void ActiveCallsView::onConnectionLost() {
    m_model->setConnectionLost(true);
}

void ActiveCallsView::onContactsChanged() {
    for (const auto& r : m_model->rows())
        r->refreshNames();
    resort();
}

void ActiveCallsView::onTimer() {
    if (!m_bBusy && !m_model->rows().empty())
        m_model->tick();
}

void ActiveCallsView::onSwitchboardSettingsChanged() {
    SwitchboardServices::instance().requestActiveCalls();
}

void ActiveCallsView::rightClickRow(int row, const QPoint& globalPos) {
    if (row < 0 || row >= int(m_model->rows().size()))
        return;
    m_list->selectRow(row);
    const UIActiveCallPtr r = selectedRow();
    if (!r)
        return;
    if (r->refreshRights()) {
        openMenu(globalPos);
        return;
    }
    MainLoop::instance().postDelayed(std::chrono::milliseconds(500), this,
                                     [this, globalPos] { openMenu(globalPos); });
}

void ActiveCallsView::openMenu(const QPoint& globalPos) {
    QMenu* menu = buildContextMenu();
    if (!menu)
        return;
    m_list->setFocus();
    menu->popup(globalPos);
}

void ActiveCallsView::applyPlan(ACMenuItem* item, const MenuPlan& plan,
                                void (ActiveCallsView::*entryAction)(ACMenuItem*)) {
    item->setText(plan.title);
    item->setEnabled(plan.enabled);
    item->m_call = plan.call;
    item->m_type = plan.type;
    if (plan.entries.size() < 2)
        return;
    auto* sub = new QMenu(m_ctxMenu);
    for (const MenuPlan::Entry& e : plan.entries) {
        auto* entry = new ACMenuItem(e.title, sub);
        entry->m_call = e.call;
        entry->m_type = e.type;
        connect(entry, &QAction::triggered, this,
                [this, entry, entryAction] { (this->*entryAction)(entry); });
        sub->addAction(entry);
    }
    item->setMenu(sub);
}

QMenu* ActiveCallsView::buildContextMenu() {
    const UIActiveCallPtr r = selectedRow();
    if (!r)
        return nullptr;
    if (m_ctxMenu)
        m_ctxMenu->deleteLater();
    r->getRights();
    m_ctxMenu = new QMenu(this);
    m_ctxMenu->setObjectName(QStringLiteral("m_ctxMenuItem"));
    const bool base = SwitchboardServices::instance().hasSession();
    struct Item {
        Tag tag;
        void (ActiveCallsView::*action)(ACMenuItem*);
    };
    const Item items[] = {
        {TagPickup, &ActiveCallsView::onMenuPickup},     {TagDrop, &ActiveCallsView::onMenuDrop},
        {TagTransfer, &ActiveCallsView::onMenuTransfer}, {TagDivert, &ActiveCallsView::onMenuDivert},
        {TagBargeIn, &ActiveCallsView::onMenuBargeIn},   {TagWhisper, &ActiveCallsView::onMenuBargeIn},
        {TagListen, &ActiveCallsView::onMenuBargeIn},    {TagChat, &ActiveCallsView::onMenuChat}};
    for (const Item& it : items) {
        auto* item = new ACMenuItem(QString(), m_ctxMenu);
        item->setData(int(it.tag));
        MenuPlan plan;
        switch (it.tag) {
            case TagPickup:
                plan = r->patchMenuForPickup();
                break;
            case TagDrop:
                plan = r->patchMenuForDrop();
                break;
            case TagTransfer:
                plan = r->patchMenuForTransfer();
                break;
            case TagDivert:
                plan = r->patchMenuForDivert();
                break;
            case TagBargeIn:
                plan = r->patchMenuForBargeIn(1);
                break;
            case TagWhisper:
                plan = r->patchMenuForBargeIn(2);
                break;
            case TagListen:
                plan = r->patchMenuForBargeIn(3);
                break;
            case TagChat:
                plan = r->patchMenuForChat(base);
                break;
        }
        if (!base)
            plan.enabled = plan.enabled && (it.tag == TagPickup || it.tag == TagChat);
        applyPlan(item, plan, it.action);
        connect(item, &QAction::triggered, this, [this, item, action = it.action] { (this->*action)(item); });
        m_ctxMenu->addAction(item);
    }
    QMenu* menu = m_ctxMenu;
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        QPointer<QMenu> guard(menu);
        MainLoop::instance().postDelayed(std::chrono::milliseconds(500), this, [this, guard] {
            if (guard)
                releaseMenu(guard);
        });
    });
    return menu;
}

void ActiveCallsView::releaseMenu(QMenu* menu) {
    for (QAction* a : menu->actions())
        if (auto* item = qobject_cast<ACMenuItem*>(a)) {
            item->m_call.reset();
            if (QMenu* sub = item->menu()) {
                item->setMenu(nullptr);
                sub->deleteLater();
            }
        }
}

void ActiveCallsView::onMenuPickup(ACMenuItem* item) {
    if (!item || !item->m_call)
        return;
    SwitchboardServices& svc = SwitchboardServices::instance();
    const ActiveCallPtr leg = item->m_call;
    switch (legs::isEnabledForPickup(*leg)) {
        case 1:
            svc.pickupIncomingCallFrom(leg->m_othernumber);
            break;
        case 2:
            if (QKSession* s = svc.session())
                s->cmdCallPickup(leg->m_id);
            svc.switchToPhoneView();
            break;
        default:
            break;
    }
    item->m_call.reset();
}

void ActiveCallsView::onMenuDrop(ACMenuItem* item) {
    if (!item || !item->m_call)
        return;
    if (QKSession* s = SwitchboardServices::instance().session())
        s->cmdCallDrop(item->m_call->m_id, tools::translate(".klv.err.cantdrop"), true);
    item->m_call.reset();
}

void ActiveCallsView::onMenuBargeIn(ACMenuItem* item) {
    if (!item || !item->m_call)
        return;
    const int mode = item->m_type;
    const char* failure = mode == 2   ? ".klv.err.cantwhisper"
                          : mode == 3 ? ".klv.err.cantlisten"
                                      : ".klv.err.cantbargein";
    item->m_call->m_bBargedIn = true;
    if (QKSession* s = SwitchboardServices::instance().session())
        s->cmdCallBargeIn(item->m_call->m_id, mode, tools::translate(failure), true);
    item->m_call.reset();
}

void ActiveCallsView::onMenuChat(ACMenuItem* item) {
    if (!item || !item->m_call)
        return;
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (auto contact = svc.lookupNumber(item->m_call->m_ownernumber); contact && contact->isEnabledForChat())
        svc.openChat({contact});
    item->m_call.reset();
}

void ActiveCallsView::onMenuTransfer(ACMenuItem* item) {
    if (!item || !item->m_call)
        return;
    const ActiveCall& l = *item->m_call;
    SwitchboardServices::instance().transferCallFrom(l.m_othernumber, l.m_id, l.m_ownernumber);
    item->m_call.reset();
}

void ActiveCallsView::onMenuDivert(ACMenuItem* item) {
    if (!item || !item->m_call)
        return;
    const ActiveCall& l = *item->m_call;
    SwitchboardServices::instance().divertIncomingCallFrom(l.m_othernumber, l.m_id, l.m_ownernumber);
    item->m_call.reset();
}

void ActiveCallsView::onQKActiveCallCmdFailed(const QString& error, const QString& op) {
    // The PBX's text is an argument, never a format.
    showFailure(error.isNull() ? QStringLiteral("%1.").arg(op) : QStringLiteral("%1:\r\n%2").arg(op, error));
}
