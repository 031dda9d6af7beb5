#include "app/tabs/StartupRecentsView.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/mainwindow/ListDates.h"
#include "app/mainwindow/MwStyle.h"
#include "app/model/ContactPhonebookItem.h"

Q_DECLARE_METATYPE(CallHistoryItemPtr)

namespace {

struct FilterImages {
    const char* dark;
    const char* light;
    const char* pressed;
    const char* tip;
};
// Filters 1 to 5: all, missed, outgoing, incoming, abandoned queue calls.
const FilterImages kFilters[5] = {
    {"call", "call_white", "call", ".ch.item.type.all"},
    {"call_history_missed_call@2x", "call_history_missed_call_white@2x", "call_history_missed_call",
     ".ch.tip.missed"},
    {"call_history_outgoing_call@2x", "call_history_outgoing_call_white@2x", "call_history_outgoing_call",
     ".ch.tip.out"},
    {"call_history_incoming_call@2x", "call_history_incoming_call_white@2x", "call_history_incoming_call",
     ".ch.tip.in"},
    {"AbandonedQueueCall", "AbandonedQueueCall_white", "AbandonedQueueCall", ".ch.item.type.queue"},
};

}  // namespace

StartupRecentsView::StartupRecentsView(TabDeps& deps, QWidget* parent) : TabListBase(deps, parent) {
    setColumns({{"type", QString()},
                {"name", trKey(".ch.col.name")},
                {"date", trKey(".ch.col.date")},
                {"duration", trKey(".ch.col.duration")}});
    for (int t = 1; t <= 5; ++t) {
        const FilterImages& f = kFilters[t - 1];
        QToolButton* b = addBarButton(f.dark, f.light, f.tip, [this, t] { onCallHistoryTypeChanged(t); });
        b->setCheckable(true);
        m_filters << b;
    }
    m_imgRefresh = addBarButton("refresh", "Refresh_white", ".refresh", [this] { doRefresh(true); });
    m_imgDelete = addBarButton("garbage", "garbage_white", ".btn.ch.delall", [this] {
        if (m_deps.session && m_deps.session->isLogged())
            showAlert({1, trKey(".callh.del.msg"), {trKey(".yes"), trKey(".cancel")}, {}});
    });
    addMenuItem(Call, [this] { doCall(nullptr); });
    addMenuItem(Copy, [this] {
        if (auto r = recordAt(m_list->currentIndex().row()); r && m_deps.hub)
            m_deps.hub->setClipboard(r->m_number);
        else if (auto s = selectedRecords(); !s.empty() && m_deps.hub)
            m_deps.hub->setClipboard(s.front()->m_number);
    });
    addMenuItem(DeleteAll, [this] {
        if (m_deps.session && m_deps.session->isLogged())
            showAlert({1, trKey(".callh.del.msg"), {trKey(".yes"), trKey(".cancel")}, {}});
    });
    addMenuItem(DeleteSelected, [this] { onMenuDeleteSelected(); });
    addMenuItem(AddToPhonebook, [this] {
        auto s = selectedRecords();
        if (s.empty() || !m_deps.session || !m_deps.session->isLogged())
            return;
        ContactPtr c = ContactPhonebookItem::create();
        c->setDef_mobile(s.front()->m_number);
        c->firstname = s.front()->m_name;
        c->doEdit();
    });
    addMenuItem(MarkDealing, [this] { changeQueueCallStatus(1); });
    addMenuItem(MarkDealt, [this] { changeQueueCallStatus(2); });
    addMenuItem(MarkNotDealt, [this] { changeQueueCallStatus(0); });

    m_engine.rowsWillChange = [this] { m_keptSelection = getTableSelection(); };
    m_engine.rowsChanged = [this] {
        if (isSearching()) {
            m_copyExtensions.clear();
            tableFillSearch(m_copyExtensions, m_strSearchString);
        }
        reloadTable();
        setTableSelection(m_keptSelection);
        m_keptSelection.clear();
    };
    m_engine.holdSession = [this](bool hold) {
        if (m_deps.hub)
            m_deps.hub->lockUse(hold);
    };
    m_engine.setNameLookup([session = m_deps.session]() -> RecentsEngine::NameLookup {
        ITabSession::WorkerLookup lookup = session ? session->workerLookup() : nullptr;
        return [lookup](const QString& number) {
            const ContactPtr c = lookup ? lookup(number) : nullptr;
            return c ? c->getDisplayNameBridged() : QString();
        };
    });
}

void StartupRecentsView::configure() {
    StartupView::configure(trKey(".history"), false);
    m_bConnectionLost = true;
    m_bCanRefreshByClick = true;
    onCallHistoryTypeChanged(1);
    onKeyboardShowChanged(m_deps.hub && m_deps.hub->keypadShown());
}

CallHistoryItemPtr StartupRecentsView::recordAt(int row) const {
    if (isSearching())
        return searchResults().value(row).value<CallHistoryItemPtr>();
    const auto& rows = m_engine.shown();
    return row >= 0 && row < int(rows.size()) ? rows[size_t(row)] : nullptr;
}

std::vector<CallHistoryItemPtr> StartupRecentsView::selectedRecords() const {
    std::vector<CallHistoryItemPtr> out;
    for (const QVariant& v : getTableSelection())
        out.push_back(v.value<CallHistoryItemPtr>());
    return out;
}

void StartupRecentsView::onListSortChanged(QVariantList* results) {
    if (results)
        reloadTable();
    else
        m_engine.updateSorting();
}

void StartupRecentsView::tableFillSearch(QVariantList& results, const QString& text) {
    for (const CallHistoryItemPtr& r : m_engine.search(text))
        results.append(QVariant::fromValue(r));
}

QVariant StartupRecentsView::tableGetObjectValueForRow(int row) const {
    auto r = recordAt(row);
    return r ? QVariant::fromValue(r) : QVariant();
}

QString StartupRecentsView::cellImageName(const QString& column, int row) const {
    auto r = recordAt(row);
    if (column != "type" || !r)
        return {};
    if (m_engine.connectionLost())
        return QStringLiteral("Disconected24x24@2x");
    return callTypeImage(r->m_type, r->m_nQueueDealtStatus);
}

QString StartupRecentsView::callTypeImage(int type, int queueStatus) {
    switch (type) {
        case 2:
            return schemeName(kFilters[1].dark, kFilters[1].light);
        case 3:
            return schemeName(kFilters[2].dark, kFilters[2].light);
        case 4:
            return schemeName(kFilters[3].dark, kFilters[3].light);
        case 5:
            if (queueStatus == 1)
                return schemeName("dealingWith", "dealingWith_white");
            if (queueStatus == 2)
                return schemeName("dealtWith", "dealtWith_white");
            return schemeName(kFilters[4].dark, kFilters[4].light);
        default:
            return {};
    }
}

QVariant StartupRecentsView::tableGetObjectValueForColumn(const QString& column, int row) const {
    auto r = recordAt(row);
    if (!r)
        return {};
    if (column == "type")
        return imageCell(cellImageName(column, row));
    if (column == "name")
        return r->getNameOrNumber();
    if (column == "date")
        return mw::compactDateText(r->m_dtLocal);
    if (column == "duration")
        return r->m_strDuration;
    return {};
}

QString StartupRecentsView::tableGetTooltipForColumn(const QString& column, int row,
                                                     const QVariantList*) const {
    auto r = recordAt(row);
    if (r && column == "date")
        return r->m_strStartTime;
    if (!r || column != "type" || m_engine.connectionLost())
        return {};
    const QString key = callTypeTipKey(r->m_type, r->m_nQueueDealtStatus);
    return key.isEmpty() ? QString() : trKey(key);
}

QString StartupRecentsView::callTypeTipKey(int type, int queueStatus) {
    switch (type) {
        case 2:
            return QStringLiteral(".ch.tip.missed");
        case 4:
            return QStringLiteral(".ch.tip.in");
        case 3:
            return QStringLiteral(".ch.tip.out");
        case 5:
            return QLatin1String(queueStatus == 1   ? ".ch.tip.dealingcall"
                                 : queueStatus == 2 ? ".ch.tip.dealtcall"
                                                    : ".ch.tip.queuecall");
        default:
            return {};
    }
}

QVariant StartupRecentsView::tableGetTextColourForRow(int row) const {
    auto r = recordAt(row);
    if (r && r->m_type == 2 && !m_engine.connectionLost())
        return accentColour();
    return {};
}

void StartupRecentsView::setCheckImages() {
    for (int t = 1; t <= 5; ++t) {
        const FilterImages& f = kFilters[t - 1];
        QToolButton* b = m_filters[t - 1];
        if (b->isChecked())
            setBarButtonImages(b, f.pressed, f.pressed);
        else
            setBarButtonImages(b, f.dark, f.light);
    }
    // On the checked button's fill the grey picture fades (2:1): it takes the button's text colour. After
    // the loop, as each image change sets the whole bar's pictures again.
    for (QToolButton* b : m_filters)
        if (b->isChecked())
            b->setIcon(
                QIcon(mw::tinted(b->icon().pixmap(b->iconSize()), b->palette().color(QPalette::ButtonText))));
}

void StartupRecentsView::onCallHistoryTypeChanged(int t) {
    for (int i = 1; i <= 5; ++i)
        m_filters[i - 1]->setChecked(i == t);
    if (t == 5 && m_deps.hub)
        m_deps.hub->clearAbandonedQueueCallsFlag();
    setCheckImages();
    const bool keypad = m_deps.hub && m_deps.hub->keypadShown();
    m_imgDelete->setHidden(keypad || t == 5);
    if (t == 2 && m_deps.hub)
        m_deps.hub->onSIPMissedCall(-1);
    if (t == 5 && m_deps.hub)
        m_deps.hub->onAbandonedQueueCall(-1);
    if (t == m_engine.filter())
        return;
    m_list->setSelectionMode(t == 5 ? QAbstractItemView::SingleSelection
                                    : QAbstractItemView::ExtendedSelection);
    m_list->clearSelection();
    if (m_engine.setFilter(t))
        doRefresh(false);
}

void StartupRecentsView::setMissedEvent(int e) {
    if (!m_deps.hub)
        return;
    if (e == 0) {
        if (m_deps.hub->missedCalls() > 0) {
            m_deps.hub->onSIPMissedCall(-1);
            onCallHistoryTypeChanged(2);
            return;
        }
        if (m_deps.hub->abandonedCalls() > 0 && !m_deps.hub->abandonedSeen())
            e = 2;
        else
            return;
    }
    if (e == 1) {
        m_deps.hub->onSIPMissedCall(-1);
        onCallHistoryTypeChanged(2);
    } else if (e == 2) {
        m_deps.hub->onAbandonedQueueCall(-1);
        onCallHistoryTypeChanged(5);
    }
}

void StartupRecentsView::doRefresh(bool byClick) {
    if (!m_deps.session || !m_deps.session->isLogged())
        return;
    if (byClick) {
        if (!m_bCanRefreshByClick)
            return;
        m_bCanRefreshByClick = false;
        const int generation = ++m_refreshGeneration;
        MainLoop::instance().postDelayed(std::chrono::milliseconds(2000), this, [this, generation] {
            if (generation == m_refreshGeneration)
                m_bCanRefreshByClick = true;
        });
    }
    if (m_engine.wantQueueCallsHistory())
        m_engine.onQueueCallHistoryChanged(nullptr);
    else
        m_engine.onCallHistoryChanged(nullptr);
    m_engine.onNewRequest();
    m_deps.session->cmdGetCallHistory(false);
}

bool StartupRecentsView::doCall(const CallHistoryItemPtr& record) {
    CallHistoryItemPtr r = record;
    if (!r) {
        auto s = selectedRecords();
        if (s.size() == 1)
            r = s.front();
    }
    if (!r || !r->isEnabledForCall() || !m_deps.hub)
        return false;
    m_deps.hub->dial(r->m_number, nullptr);
    return true;
}

void StartupRecentsView::doDeleteAll() {
    if (!m_deps.session || !m_deps.session->isLogged())
        return;
    m_deps.session->cmdDeleteCallHistory(true, {});
    m_list->clearSelection();
}

void StartupRecentsView::onMenuDeleteSelected() {
    auto s = selectedRecords();
    if (s.empty() || !m_deps.session || !m_deps.session->isLogged())
        return;
    if (m_engine.filter() == 5) {
        if (s.front()->m_bQueueIsManager)
            m_deps.session->cmdSetQueueCallData(s.front()->m_idqk, 3, s.front()->m_queueNumber);
        return;
    }
    std::vector<int32_t> ids;
    for (const auto& r : s)
        if (r->m_idqk >= 0)
            ids.push_back(r->m_idqk);
    m_deps.session->cmdDeleteCallHistory(false, ids);
}

void StartupRecentsView::changeQueueCallStatus(int status) {
    auto s = selectedRecords();
    if (s.empty() || !m_deps.session || !m_deps.session->isLogged())
        return;
    if (s.front()->m_nQueueDealtStatus != status)
        m_deps.session->cmdSetQueueCallData(s.front()->m_idqk, status, s.front()->m_queueNumber);
}

void StartupRecentsView::assignMTCookie(int32_t cookie) {
    m_engine.assignMTCookie(cookie);
}

void StartupRecentsView::onCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) {
    m_engine.onCallHistoryChanged(chunk);
}

void StartupRecentsView::onQueueCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) {
    m_engine.onQueueCallHistoryChanged(chunk);
}

void StartupRecentsView::onQKHistoryDeleted() {
    if (m_engine.filter() != 5)
        doRefresh(false);
}

void StartupRecentsView::onQKDeleteHistoryFailed(const QString& message) {
    const QString text = trKey(".ch.cantdel");
    showAlert(
        {0, message.isEmpty() ? text : QStringLiteral("%1:\r\n%2").arg(text, message), {trKey(".ok")}, {}});
}

void StartupRecentsView::onSetQueueCallStatusFailed(const QString& message) {
    const QString text = trKey(".ch.cantsetqstatus");
    showAlert(
        {0, message.isEmpty() ? text : QStringLiteral("%1:\r\n%2").arg(text, message), {trKey(".ok")}, {}});
}

void StartupRecentsView::onConnectionLost() {
    m_engine.setConnectionLost();
    enableSearchBar(false);
    reloadTable();
}

bool StartupRecentsView::onListOpenSelectedRow() {
    return selectedRecords().size() == 1 && doCall(nullptr);
}

void StartupRecentsView::onListRightClicked(int, const QPoint& globalPos) {
    if (m_engine.shown().empty())
        return;
    popupMenu(globalPos);
}

void StartupRecentsView::validateMenuItem(QAction* item, int tag) {
    const auto s = selectedRecords();
    const bool one = s.size() == 1;
    const bool session = m_deps.session && m_deps.session->isLogged();
    const bool queue = m_engine.filter() == 5;
    const CallHistoryItemPtr r = s.empty() ? nullptr : s.front();
    item->setVisible(queue ? tag != DeleteAll && tag != AddToPhonebook : tag < MarkDealing);
    switch (tag) {
        case Call: {
            const bool on = one && r->isEnabledForCall();
            item->setEnabled(on);
            item->setText(on ? QStringLiteral("%1 %2").arg(
                                   trKey(transferVerb(".btn.ch.transfer", ".btn.ch.divert", ".btn.ch.call")),
                                   r->m_name.isEmpty() ? r->m_number : r->m_name)
                             : trKey(".btn.ch.call"));
            break;
        }
        case Copy:
            item->setEnabled(one);
            item->setText(trKey(".btn.ch.callcopy"));
            break;
        case DeleteAll:
        case DeleteSelected:
            item->setEnabled(queue ? session && one && r->m_bQueueIsManager
                                   : session && (tag == DeleteAll ? !m_engine.shown().empty() : !s.empty()));
            item->setText(trKey(tag == DeleteAll ? ".btn.ch.delall" : ".btn.ch.delsel"));
            break;
        case AddToPhonebook:
            item->setEnabled(one && m_deps.hub && m_deps.hub->canAddToPhonebook(r->m_number));
            item->setText(trKey(".btn.ch.addphbook"));
            break;
        case MarkDealing:
        case MarkDealt:
        case MarkNotDealt: {
            const int status = tag == MarkDealing ? 1 : tag == MarkDealt ? 2 : 0;
            item->setEnabled(session && one && r->m_nQueueDealtStatus != status);
            item->setText(trKey(tag == MarkDealing ? ".btn.ch.qmarkdealing"
                                : tag == MarkDealt ? ".btn.ch.qmarkdealt"
                                                   : ".btn.ch.qmarknotdealt"));
            break;
        }
        default:
            item->setEnabled(one);
    }
}

void StartupRecentsView::alertDidEnd(const TabAlert& alert, int returnCode) {
    if (returnCode == 1000 && alert.tag == 1)
        doDeleteAll();
}

void StartupRecentsView::onWindowWillFirstShow() {
    QKViewSlots::instance().recents = this;
    if (theEngine)
        theEngine->m_recentsView.set(static_cast<IHubView*>(this), this);
    if (m_deps.session && m_deps.session->isLogged()) {
        m_engine.onNewRequest();
        m_deps.session->cmdGetCallHistory(false);
    }
}

void StartupRecentsView::onWindowWillClose() {
    if (QKViewSlots::instance().recents == this)
        QKViewSlots::instance().recents = nullptr;
    if (theEngine && theEngine->m_recentsView.object() == this)
        theEngine->m_recentsView.clear();
    m_engine.clear();
    TabListBase::onWindowWillClose();
}

void StartupRecentsView::onKeyboardShowChanged(bool shown) {
    TabListBase::onKeyboardShowChanged(shown);
    m_imgDelete->setHidden(shown || m_engine.filter() == 5);
}

void StartupRecentsView::onColorSchemeChanged() {
    TabListBase::onColorSchemeChanged();
    if (m_filters.size() == 5)
        setCheckImages();
}
