/*
 * Turns the session's queue records into a sorted two-level tree and keeps that tree's expansion
 * and column widths across updates. An update passes through setQueues, which filters and sorts
 * the queues, sorts their agents and marks breaches before the model gets the rows, then expands
 * and fits. The ids in m_expanded follow the tree's own signals; they are stored while the model
 * still holds queues, and read back at the first non-empty fill after a start or a lost
 * connection. Column fitting stops for good once m_bUserSized is set. Context menus are built per
 * row on demand, with their entries enabled by the rights of the row's contact.
 */
#include "app/switchboard/QueueCallsView.h"

#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/kelvo/ActiveCall.h"
#include "app/kelvo/QKSession.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/PickMenuItem.h"
#include "app/model/PickedNumber.h"
#include "app/switchboard/QueueRecords.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTreeView>
#include <algorithm>

namespace {

// Without preferences the order is 0, which sorts agents by number.
int sortBy() {
    const Preferences* p = SwitchboardServices::instance().prefs();
    return p ? p->m_nswSortPresenceBy() : 0;
}

}  // namespace

QueueCallsView::QueueCallsView(QWidget* parent)
    : SwitchboardListPanel(QStringLiteral("QueueCallsView"), &PhoneEngine::m_queueCallsView, parent),
      m_tree(new QTreeView(this)),
      m_model(new QueueCallsModel(this)) {
    m_tree->setObjectName(QStringLiteral("m_tree"));
    m_tree->setModel(m_model);
    m_tree->setUniformRowHeights(true);
    m_tree->setIconSize(QSize(14, 14));
    m_tree->header()->setDefaultSectionSize(90);
    m_tree->setColumnWidth(0, 170);
    // The name column takes the room left (fitColumns): a stretched last column would take it instead,
    // and its stretching would pass for the user's sizing.
    m_tree->header()->setStretchLastSection(false);
    // The signal fires for resizes made by code as well as by the mouse, so m_bFitting tells the
    // two apart. It is connected after the default widths above are set, so those do not count as
    // the user's.
    connect(m_tree->header(), &QHeaderView::sectionResized, this, [this] {
        if (!m_bFitting)
            m_bUserSized = true;
    });
    // The sorted column's title takes the sort arrow's room too.
    connect(m_tree->header(), &QHeaderView::sortIndicatorChanged, this, [this] { fitColumns(); });
    // An agent row yields both its queue and its agent, so a row counts as a queue only when
    // agentAt gives nothing. Without that test an event on an agent row would change the state of
    // its queue.
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (const QueuePtr q = m_model->queueAt(i); q && !m_model->agentAt(i))
            m_expanded.insert(q->m_id);
        // Agent rows that have just come into view can need wider columns than the queue rows did.
        fitColumns();
    });
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (const QueuePtr q = m_model->queueAt(i); q && !m_model->agentAt(i))
            m_expanded.erase(q->m_id);
    });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = m_tree->indexAt(pos);
        if (!index.isValid())
            return;
        // Makes the clicked row current, so that the highlight and the menu speak of the same row.
        m_tree->setCurrentIndex(index);
        if (QMenu* menu = buildContextMenu(index))
            menu->popup(m_tree->viewport()->mapToGlobal(pos));
    });
    setUpView(m_tree, m_tree->header());
}

// The section name keeps the column layouts of different hosts apart: the manager layout passes
// its own name, and an empty one falls back to the default. Loading and saving both use it, so it
// has to be set before either runs.
void QueueCallsView::willCreate(const QString& persistName) {
    m_persistSection = persistName.isEmpty() ? QStringLiteral("QueueAgents3") : persistName;
}

void QueueCallsView::loadColumns(PersistLayout& layout) {
    layout.getTreeData(m_tree, m_persistSection, QStringLiteral("number"), true);
}

// The width gained or lost goes to the name column, as the other columns depend on their contents
// alone.
void QueueCallsView::resizeEvent(QResizeEvent* event) {
    SwitchboardListPanel::resizeEvent(event);
    fitColumns();
}

namespace {

// The width `header`'s section `c` needs for its title. The header's own hint keeps room for the sort
// arrow in every section, which only the sorted one shows: nine titles with that room each do not fit the
// panel.
int titleWidth(const QHeaderView* header, int c) {
    QStyleOptionHeader option;
    option.initFrom(header);
    option.section = c;
    option.text = header->model()->headerData(c, header->orientation()).toString();
    const int width =
        header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
    // The sorted section adds the header's height and one margin for its arrow. With a title of
    // 60, a height of 22 and a margin of 4 it asks for 86, any other section with that title for
    // 60.
    if (!header->isSortIndicatorShown() || header->sortIndicatorSection() != c)
        return width;
    return width + header->height() + header->style()->pixelMetric(QStyle::PM_HeaderMargin, &option, header);
}

}  // namespace

// Sizes the visible figure columns first and gives the name column what is left, but not less than
// its own title. In a viewport of 600 with figures adding up to 400 the name gets 200; with
// figures of 580 and a name title of 45 it gets 45, and the tree is wider than its viewport.
void QueueCallsView::fitColumns() {
    if (m_bUserSized)
        return;
    // resizeSection emits sectionResized before it returns. Without this flag the first fit would
    // pass for the user's sizing and block the later ones.
    m_bFitting = true;
    QHeaderView* header = m_tree->header();
    // QTreeView makes sizeHintForColumn protected, while the base class has it public; the call
    // still reaches the tree's version.
    const auto* view = static_cast<const QAbstractItemView*>(m_tree);
    int figures = 0;
    for (int c = 1; c < header->count(); ++c) {
        // A hidden section takes no room, so it must not count in the sum.
        if (header->isSectionHidden(c))
            continue;
        const int need = std::max(titleWidth(header, c), view->sizeHintForColumn(c));
        header->resizeSection(c, need);
        figures += need;
    }
    // A long name gives way (cut with an ellipsis) before a figure column goes behind the scroll bar.
    header->resizeSection(0, std::max(titleWidth(header, 0), m_tree->viewport()->width() - figures));
    m_bFitting = false;
}

void QueueCallsView::saveColumns(PersistLayout& layout) {
    layout.saveTreeData(m_tree, m_persistSection);
}

void QueueCallsView::requestData() {
    SwitchboardServices::instance().requestQueueCalls();
}

// The order matters: saveQueues reads the model's rows and does nothing when there are none, so it
// has to run before the model is emptied.
void QueueCallsView::willDestroy() {
    closePanel();
    saveQueues();
    m_model->setQueues({});
}

// The variant only tells whether there is data; the queues themselves are read from the session.
// Invalid data and a missing session both end as null, which setQueues shows as a lost connection.
void QueueCallsView::onQKGotQueueCalls2(const QVariant& data) {
    QKSession* s = data.isValid() ? SwitchboardServices::instance().session() : nullptr;
    setQueues(s ? &s->queues() : nullptr);
}

// Takes a new state of the queues; null means the connection is gone, while an empty list is a
// valid state without rows. The given list is not reordered, but the queue records in it are
// shared, so sorted agents and breach flags show wherever those records are used.
void QueueCallsView::setQueues(const std::vector<QueuePtr>* list) {
    // The expansion is saved while the model still holds the old queues. Clearing the flag makes a
    // repeated null skip this step, and the next non-empty fill read the stored ids again.
    if (!list && m_bFirstFill) {
        saveQueues();
        m_bFirstFill = false;
    }
    std::vector<QueuePtr> rows;
    if (list)
        for (const QueuePtr& q : *list)
            if (q && tools::stringIsValid(q->m_number))
                rows.push_back(q);
    // Numbers compare as text, so "10" comes before "9". Queues with equal numbers keep the
    // session's order. The comparison dereferences both sides, which is why null entries were
    // dropped above.
    std::stable_sort(rows.begin(), rows.end(), [](const QueuePtr& a, const QueuePtr& b) {
        return QString::compare(a->m_number, b->m_number, Qt::CaseSensitive) < 0;
    });
    // Agents sorted and breaches marked before the model renders the rows, so that it renders them once.
    const int by = sortBy();
    for (const QueuePtr& q : rows)
        queues::sortAgents(*q, by);
    // A breach shows with the update that brings it, not after the next click.
    markBreaches(rows);
    m_model->setSortBy(by);
    m_model->setConnectionLost(list == nullptr);
    m_model->setQueues(std::move(rows));
    // An empty list does not count as the first fill, so the stored ids wait until there are
    // queues to expand. They replace the ids collected so far; without an active account the
    // collected ones stay.
    if (!m_bFirstFill && !m_model->queues().empty()) {
        m_bFirstFill = true;
        if (SwitchboardServices::instance().hasActiveAccount()) {
            m_expanded.clear();
            for (int id : SwitchboardServices::instance().storedQueues())
                m_expanded.insert(id);
        }
    }
    // Expanding needs the indexes of the new rows, so it comes after setQueues, and the fit comes
    // last because the expanded agents count in the column widths.
    restoreExpanded();
    fitColumns();
}

// Only expands, and does not collapse a row. An id whose queue is absent stays in m_expanded, so
// the queue opens again if a later update brings it back.
void QueueCallsView::restoreExpanded() {
    for (const QueuePtr& q : m_model->queues())
        if (m_expanded.count(q->m_id))
            m_tree->expand(m_model->indexOfQueue(q->m_id));
}

// Writes the session's verdict into each queue record. The copied legs are dropped, as only the
// flag is wanted here. Without a session the flags stay as they were.
void QueueCallsView::markBreaches(const std::vector<QueuePtr>& list) {
    QKSession* s = SwitchboardServices::instance().session();
    if (!s)
        return;
    for (const QueuePtr& q : list) {
        std::vector<ActiveCallPtr> legs;
        bool breach = false;
        s->copyQueueCallsForQueue(q->m_id, legs, &breach);
        q->m_bSLABreach = breach;
    }
}

// Applies a changed sort order or changed names without a new list: the agents are reordered
// inside the records the model already holds, so the model is told to redraw.
void QueueCallsView::sortAllAgents() {
    const int by = sortBy();
    m_model->setSortBy(by);
    for (const QueuePtr& q : m_model->queues())
        queues::sortAgents(*q, by);
    m_model->redraw();
}

// Stores the expanded queues among those in the model, in row order: with 3, 7 and 9 expanded and
// only 3 and 9 listed, it stores 3 and 9. An empty model stores nothing, so it cannot wipe the
// stored set, but a filled one with all queues collapsed stores an empty list.
void QueueCallsView::saveQueues() {
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (!svc.hasActiveAccount() || m_model->queues().empty())
        return;
    std::vector<int> ids;
    for (const QueuePtr& q : m_model->queues())
        if (m_expanded.count(q->m_id))
            ids.push_back(q->m_id);
    svc.saveQueues(ids);
}

// The rows stay and are marked as disconnected. Saving now matters because the next non-empty fill
// replaces m_expanded with the stored ids.
void QueueCallsView::onConnectionLost() {
    m_model->setConnectionLost(true);
    m_bFirstFill = false;
    saveQueues();
}

// Copies the contacts' names into the session's queue and agent records; a number without a
// contact keeps the name it had. The agents are sorted again afterwards because their names may be
// the sort key.
void QueueCallsView::onContactsChanged() {
    SwitchboardServices& svc = SwitchboardServices::instance();
    for (const QueuePtr& q : m_model->queues()) {
        if (auto c = svc.lookupNumber(q->m_number))
            q->m_name = c->getDisplayName();
        for (const QueueAgentPtr& a : q->m_agents)
            if (auto c = svc.lookupNumber(a->m_number)) {
                a->m_firstName = c->firstname;
                a->m_lastName = c->lastname;
            }
    }
    sortAllAgents();
}

void QueueCallsView::onSwitchboardSettingsChanged() {
    sortAllAgents();
}

// Returns null for an index without a queue; otherwise the caller has to show the menu, which
// deletes itself after hiding. An agent row gets the toggle and intercom entries in addition to
// those of a queue row.
QMenu* QueueCallsView::buildContextMenu(const QModelIndex& index) {
    const QueuePtr q = m_model->queueAt(index);
    if (!q)
        return nullptr;
    const QueueAgentPtr agent = m_model->agentAt(index);
    SwitchboardServices& svc = SwitchboardServices::instance();
    const ContactPtr contact = agent ? agent->pbitem : q->pbitem;
    const bool base = svc.hasSession() && contact;
    // The transfer mode counts only while transferLine is -1. Mode 1 words the entries as a
    // transfer, 2 as a divert, and the rest as a plain call.
    const int mode = svc.transferLine() == -1 ? svc.transferMode() : 0;

    auto* menu = new QMenu(this);
    menu->setObjectName(agent ? QStringLiteral("m_ctxTreeMenu") : QStringLiteral("m_ctxQueueMenu"));
    // A menu hides before the chosen action's triggered signal is sent. Queuing the deletion keeps
    // the actions alive until that signal has been handled.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    // Each entry needs the session and the contact as well as its own condition, and carries its
    // tag as data so that it can be found without its title.
    auto add = [&](Tag tag, const QString& title, bool enabled) {
        QAction* a = menu->addAction(title);
        a->setData(int(tag));
        a->setEnabled(base && enabled);
        return a;
    };
    if (agent) {
        // The title names the change the click will make. It also travels with the command as
        // `op`, so that a refusal can quote it.
        const QString title = QStringLiteral("%1 %2").arg(
            tools::translate(agent->m_bAvailable ? ".qcall.mnu.toggleqoff" : ".qcall.mnu.toggleqon"),
            q->m_name);
        QAction* toggle = add(TagToggle, title, agent->m_bCanManage);
        connect(toggle, &QAction::triggered, this,
                [this, agent, title] { onMenuToggleAgentQueueStatus(agent, title); });
    }
    QString callTitle;
    if (agent)
        callTitle = tools::translate(mode == 1   ? ".cnt.trsfext"
                                     : mode == 2 ? ".cnt.divertext"
                                                 : ".cnt.callext");
    else
        callTitle = QStringLiteral("%1 %2").arg(tools::translate(mode == 1   ? ".vm.transfer"
                                                                 : mode == 2 ? ".cnt.divertto"
                                                                             : ".call"),
                                                q->m_name);
    QAction* call = add(TagCall, callTitle, contact && contact->isEnabledForCallExtension());
    connect(call, &QAction::triggered, this, [contact] {
        if (contact)
            contact->doCallExtension();
    });
    if (agent) {
        QAction* intercom =
            add(TagIntercom, tools::translate(".cnt.intercom"), contact && contact->isEnabledForIntercom());
        connect(intercom, &QAction::triggered, this, [contact] {
            if (contact)
                contact->doCallIntercom();
        });
    }
    QAction* chat = add(TagChat, QStringLiteral("%1...").arg(tools::translate(".cnt.chat")),
                        contact && contact->isEnabledForChat());
    connect(chat, &QAction::triggered, this, [contact] {
        if (contact)
            contact->doChat();
    });
    QAction* mobile = add(TagMobile,
                          tools::translate(mode == 1   ? ".cnt.trsfmobile"
                                           : mode == 2 ? ".cnt.divertmobile"
                                                       : ".cnt.callmobile"),
                          contact && contact->isEnabledForCallMobile());
    if (contact) {
        auto* sub = new QMenu(menu);
        // The pick is captured by value because the click comes after the loop has ended. The
        // submenu is a child of the menu and goes with it.
        for (const PickMenuItem& pick : contact->menuPatchForCallMobile())
            connect(sub->addAction(pick.title), &QAction::triggered, this, [pick] {
                SwitchboardServices::instance().dial(PickedNumber::create(pick.number, pick.pbitem));
            });
        if (!sub->isEmpty())
            mobile->setMenu(sub);
    }
    return menu;
}

// Asks for the opposite of the agent's state at the time of the click. The record is not changed
// here.
void QueueCallsView::onMenuToggleAgentQueueStatus(const QueueAgentPtr& agent, const QString& op) {
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (!agent || !svc.hasSession())
        return;
    if (QKSession* s = svc.session())
        s->cmdSetQueueStatus(agent->m_queueid, agent->m_id, !agent->m_bAvailable, op);
}

// The test is for null, not empty: an empty but non-null error still gets the colon and the line
// break. The arguments are filled in one pass, so a percent sign in a queue's name is not taken
// for a placeholder.
void QueueCallsView::onQKToggleQueueStatusFailed(const QString& error, const QString& op) {
    const QString head = tools::translate(".qcall.err.canttogle");
    showFailure(error.isNull() ? QStringLiteral("%1 %2").arg(head, op)
                               : QStringLiteral("%1 %2:\r\n%3").arg(head, op, error));
}
