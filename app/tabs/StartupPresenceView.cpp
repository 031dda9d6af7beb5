/*
 * Shows the presence groups of the switchboard bridges as one flat table of header and member
 * rows, each painted by a delegate. A bridges map given to onQKGotBridges2 is filtered, sorted and
 * flattened into m_items by the hub's settings; a toggled header or a changed setting makes the
 * tab ask the session for the bridges again instead of editing the rows. m_cells runs parallel to
 * m_items and caches the look of each row, so whatever changes the rows must resize or drop it
 * too. If the rows are unchanged, only those that look different are repainted, without a table
 * reset.
 */
#include "app/tabs/StartupPresenceView.h"

#include "app/core/ImageStore.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/kelvo/ActiveCall.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/model/BridgesMap.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/PickMenuItem.h"
#include "app/model/PresenceGroup.h"
#include "app/model/SwitchboardBridge.h"
#include "app/tabs/ContactKey.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

// Where a member row puts its name and its status: the status at the right edge, as wide as it needs, and the
// name in all the room before it. When both do not fit, the status gives way down to half the row.
struct MemberRow {
    QRect nameBox, statusBox;
    QString name, status;  // elided to their boxes
    bool nameElided = false;
};

// The whole pixels a text takes: its advance rounded to the nearest pixel may be short of it, and a box that
// much too narrow cuts the text to its first words.
int widthOf(const QFontMetricsF& fm, const QString& text) {
    return text.isEmpty() ? 0 : int(std::ceil(fm.horizontalAdvance(text)));
}

// Example with 200 pixels and the gap of 8: a status of 60 and a name of 100 both fit, so the
// status gets 60 and the name box 132. A status of 150 with a name of 50 leaves just 42 for the
// name; the status shrinks to 142 and the name is whole. With a name of 120 the status stops at
// half, 100, and the name is cut to 92.
MemberRow memberRow(const QFont& font, const QRect& text, const PresenceCellContent& cell) {
    constexpr int kGap = 8;
    const QFontMetrics fm(font);
    const QFontMetricsF exact(font);
    MemberRow row;
    const int needed = widthOf(exact, cell.status);
    const int nameRoom = text.width() - needed - kGap;
    const int statusWidth =
        nameRoom >= widthOf(exact, cell.name)
            ? needed
            : std::min(needed, std::max(text.width() / 2, text.width() - kGap - widthOf(exact, cell.name)));
    // QRect::right() is left + width - 1, hence the + 1: in a box from 0 to 199 a status of 60
    // covers 140 to 199.
    row.statusBox = QRect(text.right() - statusWidth + 1, text.top(), statusWidth, text.height());
    row.nameBox = text.adjusted(0, 0, -(statusWidth + (statusWidth > 0 ? kGap : 0)), 0);
    row.status = fm.elidedText(cell.status, Qt::ElideRight, row.statusBox.width());
    row.name = fm.elidedText(cell.name, Qt::ElideRight, row.nameBox.width());
    row.nameElided = row.name != cell.name;
    return row;
}

// Paints a presence row from the item's cell content; a press on a header's bullet toggles the header; a
// member's name cut short is shown whole as a tooltip.
class PresenceDelegate : public QStyledItemDelegate {
public:
    explicit PresenceDelegate(StartupPresenceView* tab) : QStyledItemDelegate(tab), m_tab(tab) {}

    // The 26 pixels hold the bullet, which covers 4 to 19, and a gap. paint and helpEvent both go
    // by this box, so a tooltip answers where the name is drawn.
    static QRect textBox(const QRect& r) { return r.adjusted(26, 0, -4, 0); }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const PresenceCellContent& cell = m_tab->cellAt(index.row());
        const QRect r = option.rect;
        const QColor selection = ListSelectionDelegate::selectionColour(m_tab->m_list);
        if (option.state & QStyle::State_Selected && !cell.header)
            p->fillRect(r, selection);
        const QRect b(r.left() + 4, r.top() + 2, 16, 16);
        // A status in the form for the row it sits on: a header's row is never filled as selected.
        QStyleOptionViewItem shown(option);
        if (cell.header)
            shown.state &= ~QStyle::State_Selected;
        if (!cell.bullet.photo.isNull())
            p->drawPixmap(b, QPixmap::fromImage(cell.bullet.photo));
        else if (const QIcon bullet =
                     ImageStore::icon(cell.bullet.name, option.palette.color(QPalette::Base), selection);
                 !bullet.isNull())
            ImageStore::paintInRow(p, b, bullet, shown);
        else if (cell.header)
            p->drawText(b, Qt::AlignCenter, cell.expanded ? QStringLiteral("▾") : QStringLiteral("▸"));
        p->setPen(option.palette.color(QPalette::Text));
        QFont f = option.font;
        f.setBold(cell.header);
        p->setFont(f);
        const QRect text = textBox(r);
        if (cell.header) {
            p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, cell.name);
            return;
        }
        const MemberRow row = memberRow(f, text, cell);
        p->drawText(row.nameBox, Qt::AlignVCenter | Qt::AlignLeft, row.name);
        p->drawText(row.statusBox, Qt::AlignVCenter | Qt::AlignLeft, row.status);
    }

    // Lays the row out anew, as paint keeps no boxes. The name box goes along with the tooltip so
    // that it vanishes once the pointer leaves the name.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            const PresenceCellContent& cell = m_tab->cellAt(index.row());
            if (!cell.header) {
                const MemberRow row = memberRow(option.font, textBox(option.rect), cell);
                if (row.nameElided && row.nameBox.contains(event->pos())) {
                    QToolTip::showText(event->globalPos(), cell.name, view->viewport(), row.nameBox);
                    return true;
                }
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

    // The first 24 pixels of a header take the press, a little more than the bullet itself. True
    // ends the handling there; presses with other buttons, further right or on members go to the
    // base class.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            const PresenceItemPtr item = m_tab->itemAt(index.row());
            if (item && item->bIsGroupHeader && me->button() == Qt::LeftButton &&
                me->position().x() < option.rect.left() + 24) {
                m_tab->toggleHeader(index.row());
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    StartupPresenceView* m_tab;
};

// Covers all that paint reads; a new field drawn there must be compared here, or its changes would
// stay off the screen. Photos are told apart by cache key, so an equal picture loaded twice counts
// as changed and costs just a repaint.
bool sameLook(const PresenceCellContent& a, const PresenceCellContent& b) {
    return a.header == b.header && a.expanded == b.expanded && a.name == b.name && a.status == b.status &&
           a.bullet.name == b.bullet.name && a.bullet.photo.cacheKey() == b.bullet.photo.cacheKey();
}

// 1 and 2 pick the two name orders, anything else the extension. Keys are compared as text, so
// 1000 comes before 200; a missing contact has an empty key and comes first.
QString sortKey(const ContactPtr& c, int by) {
    if (!c)
        return {};
    return by == 1 ? c->getSortFirstLast() : by == 2 ? c->getSortLastFirst() : c->getFullExtension();
}

}  // namespace

StartupPresenceView::StartupPresenceView(TabDeps& deps, QWidget* parent) : TabListBase(deps, parent) {
    setColumns({{"presence", QString()}});
    m_list->horizontalHeader()->hide();
    // setItemDelegate does not take ownership; the delegate is a child of the tab and goes with
    // it.
    m_list->setItemDelegate(new PresenceDelegate(this));
    addMenuItem(CallExt, [this] {
        if (auto c = selectedContact())
            c->doCallExtension();
    });
    addSubmenuItem(CallMobile);
    addMenuItem(LeaveVoicemail, [this] {
        if (auto c = selectedContact())
            c->doLeaveVoicemail();
    });
    addMenuItem(Conference, [this] {
        std::vector<ContactPtr> list;
        for (const ContactPtr& c : selectedContacts())
            if (c->isEnabledForConference())
                list.push_back(c);
        if (!list.empty())
            ModelServices::instance().openPrivateConferenceWindow(list);
    });
    addMenuItem(Intercom, [this] {
        if (auto c = selectedContact())
            c->doCallIntercom();
    });
    addMenuItem(Chat, [this] {
        const auto all = selectedContacts();
        std::vector<ContactPtr> partners;
        QSet<QString> seen;
        for (const ContactPtr& c : all) {
            // Your own contact drops out only when others are selected with it: you and a
            // colleague give a chat with the colleague, while you alone pass this test.
            if (!c->isEnabledForChat() || (all.size() > 1 && c->isMe()) ||
                seen.contains(c->getFullExtension()))
                continue;
            seen.insert(c->getFullExtension());
            partners.push_back(c);
        }
        if (!partners.empty())
            ModelServices::instance().openChatWindow(partners, ModelServices::instance().accountKey(), true);
    });
    addMenuItem(Edit, [this] {
        if (auto c = selectedContact())
            c->doEdit();
    });
    addSubmenuItem(Pickup);
    ui::Notifications::observe(QStringLiteral("kSwitchboardSettingsChanged"), this,
                               [this] { onSwitchboardSettingsChanged(); });
}

void StartupPresenceView::configure() {
    StartupView::configure(trKey(".presence"), false);
    m_bConnectionLost = true;
    m_items.clear();
    m_cells.clear();
    m_bHasItems = false;
}

PresenceItemPtr StartupPresenceView::itemAt(int row) const {
    return row >= 0 && row < int(m_items.size()) ? m_items[size_t(row)] : nullptr;
}

// Renders a row when it is first asked for and keeps the result, so repeated painting costs no new
// cell. The reference stays good while that entry lives: reloadRows and refreshRowsInView may free
// it, so it must not be held across them. A row out of range gives one shared empty cell.
const PresenceCellContent& StartupPresenceView::cellAt(int row) const {
    static const PresenceCellContent none;
    const PresenceItemPtr item = itemAt(row);
    if (!item)
        return none;
    m_cells.resize(m_items.size());
    std::unique_ptr<PresenceCellContent>& cell = m_cells[size_t(row)];
    if (!cell)
        cell = std::make_unique<PresenceCellContent>(item->createCell(m_bConnectionLost));
    return *cell;
}

void StartupPresenceView::reloadRows() {
    // Cleared before it is resized, since a resize alone would leave the old looks on rows that
    // now belong to other items.
    m_cells.clear();
    m_cells.resize(m_items.size());
    reloadTable();
}

// Needs m_items to hold the same items in the same order as when the cells were made. Visible rows
// are rendered again and compared with the look on screen; runs of changed neighbours are reported
// in one go, so changes in rows 3, 4 and 7 give 3 to 4 and 7 to 7.
void StartupPresenceView::refreshRowsInView() {
    const int n = int(m_items.size());
    m_cells.resize(m_items.size());
    int first = m_list->rowAt(0);
    int last = m_list->rowAt(m_list->viewport()->height() - 1);
    // rowAt gives -1 where there is no row, as below the last row of a short list; the range then
    // reaches to the end of the rows.
    first = first < 0 ? 0 : first;
    last = last < 0 ? n - 1 : last;
    int changedFrom = -1;
    for (int r = 0; r < n; ++r) {
        std::unique_ptr<PresenceCellContent>& cell = m_cells[size_t(r)];
        bool changed = false;
        if (r < first || r > last) {
            cell.reset();  // rendered afresh when it scrolls into view
        } else if (cell) {
            PresenceCellContent now = m_items[size_t(r)]->createCell(m_bConnectionLost);
            changed = !sameLook(now, *cell);
            if (changed)
                *cell = std::move(now);
        }
        // A row without a look was not painted since it came into view: nothing stale is on screen.
        if (changed && changedFrom < 0)
            changedFrom = r;
        if (!changed && changedFrom >= 0) {
            reportRowsChanged(changedFrom, r - 1);
            changedFrom = -1;
        }
    }
    if (changedFrom >= 0)
        reportRowsChanged(changedFrom, n - 1);
}

QVariant StartupPresenceView::tableGetObjectValueForRow(int row) const {
    const PresenceItemPtr item = itemAt(row);
    return item ? QVariant::fromValue(item) : QVariant();
}

QVariant StartupPresenceView::tableGetObjectValueForColumn(const QString&, int row) const {
    const PresenceItemPtr item = itemAt(row);
    return item ? QVariant(cellAt(row).name) : QVariant();
}

bool StartupPresenceView::isTheSameSelection(const QVariant& kept, const QVariant& row) const {
    return kept.value<PresenceItemPtr>() == row.value<PresenceItemPtr>();
}

// With headers, each shown group with a member to list gives its header and, if expanded, its
// members sorted among themselves. Without headers the members of all shown groups form one sorted
// list in which each contact appears once. A null map empties the tab.
void StartupPresenceView::onQKGotBridges2(const BridgesMap* bridges) {
    const bool wasLost = m_bConnectionLost;
    m_bConnectionLost = bridges == nullptr;
    if (!bridges) {
        m_items.clear();
        m_bHasItems = false;
        reloadRows();
        return;
    }
    std::vector<BridgePtr> list;
    bridges->getCopy(list);
    std::stable_sort(list.begin(), list.end(), [](const BridgePtr& a, const BridgePtr& b) {
        return a->getSortName() < b->getSortName();
    });
    const QVariantList kept = getTableSelection();
    const bool showAll = m_deps.hub && m_deps.hub->showUnregistered();
    const bool headers = !m_deps.hub || m_deps.hub->showGroupHeaders();
    const int sortBy = m_deps.hub ? m_deps.hub->presenceSortBy() : 0;
    SwitchboardLists* sw = m_deps.hub ? m_deps.hub->switchboardLists() : nullptr;
    auto byKey = [sortBy](std::vector<PresenceItemPtr>& items) {
        std::vector<std::pair<QString, PresenceItemPtr>> keyed;
        keyed.reserve(items.size());
        for (const PresenceItemPtr& i : items)
            keyed.emplace_back(sortKey(i->pbitem, sortBy), i);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < keyed.size(); ++k)
            items[k] = keyed[k].second;
    };
    ContactKeySet seen;
    std::vector<PresenceItemPtr> result;
    for (const BridgePtr& bridge : list) {
        if (bridge->m_groups.empty())
            continue;
        std::shared_ptr<SwitchboardBridge> entry;
        if (sw)
            for (const auto& b : sw->m_swBridgesActive)
                if (b->m_vex == bridge->m_vex)
                    entry = b;
        // No entry means hidden: without a hub or its lists no bridge passes, and the result is
        // empty.
        if (!entry || !entry->m_bShow)
            continue;
        for (const PresenceGroupPtr& group : bridge->m_groups) {
            for (const auto& g : entry->m_groups) {
                if (g->m_groupid == group->groupid) {
                    // The saved state goes to the header before the show test. A group with no
                    // saved entry is shown with the state its header already has.
                    if (group->header)
                        group->header->bIsGroupExpanded = g->m_bExpanded;
                    // A continue would only move on to the next g, hence the jump. The block below
                    // keeps its variables out of scope at the label, as C++ forbids jumping past
                    // their initialisation.
                    if (!g->m_bShow)
                        goto nextGroup;
                }
            }
            {
                std::vector<PresenceItemPtr> taken;
                for (const PresenceItemPtr& item : group->items) {
                    if (!item || !(showAll || item->isRegistered()))
                        continue;
                    // Tested after the registration filter, so that a skipped unregistered item
                    // does not use up the key of a registered one with the same contact.
                    if (!headers && !seen.insert(ContactKey::of(item->pbitem)).second)
                        continue;
                    taken.push_back(item);
                }
                if (headers) {
                    if (taken.empty() || !group->header)
                        continue;
                    result.push_back(group->header);
                    if (group->header->bIsGroupExpanded) {
                        byKey(taken);
                        result.insert(result.end(), taken.begin(), taken.end());
                    }
                } else {
                    result.insert(result.end(), taken.begin(), taken.end());
                }
            }
        nextGroup:;
        }
    }
    if (!headers)
        byKey(result);
    // The periodic refresh mostly brings the same rows: keep the table, whose reset would also drop a
    // double-click whose second press comes after it, and repaint only the rows whose look changed.
    const bool sameRows = m_bHasItems && !wasLost && result == m_items;
    // sameRows compares pointers with the old rows, so it has to be worked out before this move.
    // After a lost connection it is false, since each cell then needs its online look.
    m_items = std::move(result);
    m_bHasItems = true;
    if (sameRows) {
        refreshRowsInView();
        return;
    }
    reloadRows();
    // The reset comes first, as the selection is matched against the new rows.
    setTableSelection(kept);
}

// The cells were rendered with the old flag, so they are dropped here; the rows themselves stay.
void StartupPresenceView::onConnectionLost() {
    m_bConnectionLost = true;
    reloadRows();
}

// Rows hidden so far are not kept in m_items, so a setting that shows more needs the bridges again
// rather than a new filter over the rows.
void StartupPresenceView::onSwitchboardSettingsChanged() {
    if (m_deps.session && m_deps.session->exists())
        m_deps.session->getBridges();
}

// Flips the group's saved state, stores it and gives it to the header. Without lists, a live group
// or a matching saved entry, the header's own state is flipped instead. The members appear or
// vanish with the next list of bridges.
void StartupPresenceView::toggleHeader(int row) {
    const PresenceItemPtr header = itemAt(row);
    if (!header || !header->bIsGroupHeader)
        return;
    bool expanded = !header->bIsGroupExpanded;
    const auto group = header->group.lock();
    SwitchboardLists* sw = m_deps.hub ? m_deps.hub->switchboardLists() : nullptr;
    if (group && sw) {
        for (const auto& b : sw->m_swBridges) {
            if (b->m_vex != group->bridgeId)
                continue;
            for (const auto& g : b->m_groups) {
                if (g->m_groupid == group->groupid) {
                    g->m_bExpanded = !g->m_bExpanded;
                    expanded = g->m_bExpanded;
                    m_deps.hub->saveSwitchboardBridges();
                }
            }
        }
    }
    header->bIsGroupExpanded = expanded;
    onSwitchboardSettingsChanged();
}

ContactPtr StartupPresenceView::selectedContact() const {
    const PresenceItemPtr item = getTableObjectForSelectedRow().value<PresenceItemPtr>();
    return item && !item->bIsGroupHeader ? item->pbitem : nullptr;
}

std::vector<ContactPtr> StartupPresenceView::selectedContacts() const {
    std::vector<ContactPtr> out;
    for (const QVariant& v : getTableSelection()) {
        const PresenceItemPtr item = v.value<PresenceItemPtr>();
        if (item && !item->bIsGroupHeader && item->pbitem)
            out.push_back(item->pbitem);
    }
    return out;
}

bool StartupPresenceView::onListOpenSelectedRow() {
    const ContactPtr c = selectedContact();
    return c && c->isEnabledForCallExtension() && c->doCallExtension();
}

// Opens the menu at once if refreshRights returns true, else after half a second. A negative row
// or an empty selection does nothing.
void StartupPresenceView::onListRightClicked(int row, const QPoint& globalPos) {
    const PresenceItemPtr item = getTableObjectForSelectedRow().value<PresenceItemPtr>();
    if (row < 0 || !item)
        return;
    if (item->refreshRights()) {
        delayedRightListClicked(globalPos);
        return;
    }
    // Give the rights answers time to arrive before the pick-up item is built.
    MainLoop::instance().postDelayed(std::chrono::milliseconds(500), this,
                                     [this, globalPos] { delayedRightListClicked(globalPos); });
}

// Looks at the selection again, as it may have gone during the wait.
void StartupPresenceView::delayedRightListClicked(const QPoint& globalPos) {
    if (getTableObjectForSelectedRow().isValid())
        popupMenu(globalPos);
}

// The hub goes first if it can take a call from that number; otherwise the session gets the call's
// id, and the phone view opens only if that command succeeds. The cast checks nothing at run time,
// so leg must hold an ActiveCall or null.
void StartupPresenceView::pickup(const PickupLeg& leg) {
    if (m_deps.hub && m_deps.hub->canPickupIncomingCallFrom(leg.othernumber)) {
        m_deps.hub->pickupIncomingCallFrom(leg.othernumber);
        return;
    }
    const auto call = std::static_pointer_cast<ActiveCall>(leg.leg);
    if (call && m_deps.session && m_deps.session->cmdCallPickup(call->m_id) && m_deps.hub)
        m_deps.hub->switchToPhoneView();
}

void StartupPresenceView::validateMenuItem(QAction* item, int tag) {
    const ContactPtr c = selectedContact();
    const auto all = selectedContacts();
    // Both sizes count: a contact selected with a header gives one contact but two rows, and is
    // not a single selection.
    const bool one = all.size() == 1 && getTableSelection().size() == 1;
    const QString me = m_deps.session ? m_deps.session->extension() : QString();
    if (validateContactItem(item, tag, c, one))
        return;
    switch (tag) {
        case Conference:
            item->setText(trKey(".cnt.conference") + "...");
            item->setEnabled(c && std::any_of(all.begin(), all.end(), [one](const ContactPtr& x) {
                                 (void)one;
                                 return x->isEnabledForConference();
                             }));
            break;
        case Chat:
            item->setText(trKey(".cnt.chat") + "...");
            // Follows the handler: one contact is judged by itself, of several at least one other
            // than your own extension must be able to chat.
            item->setEnabled(c && (one ? c->isEnabledForChat()
                                       : std::any_of(all.begin(), all.end(), [&me](const ContactPtr& x) {
                                             return x->getFullExtension() != me && x->isEnabledForChat();
                                         })));
            break;
        case Edit:
            item->setText(trKey(".cnt.edit"));
            item->setEnabled(c && one && c->isEnabledForEdit());
            break;
        case Pickup: {
            const PresenceItemPtr row = getTableObjectForSelectedRow().value<PresenceItemPtr>();
            const PickupMenu menu = row && c ? row->patchMenuForPickup(one)
                                             : PickupMenu{trKey(".accall.mnu.pickup"), false, {}, {}, {}};
            item->setText(menu.title);
            item->setEnabled(menu.enabled);
            QMenu* sub = item->menu();
            // The submenu lives on between openings; without this the legs of earlier calls would
            // pile up.
            sub->clear();
            if (menu.single) {
                // One leg: the item itself picks it up.
                const PickupLeg leg = *menu.single;
                connect(sub->addAction(menu.title), &QAction::triggered, this, [this, leg] { pickup(leg); });
            }
            for (size_t i = 0; i < menu.entries.size(); ++i) {
                // Copied into the action, since menu is gone by the time it is triggered.
                const PickupLeg leg = menu.entries[i];
                connect(sub->addAction(menu.entryTitles.value(int(i))), &QAction::triggered, this,
                        [this, leg] { pickup(leg); });
            }
            break;
        }
        default:
            item->setEnabled(c != nullptr);
    }
}

void StartupPresenceView::onWindowWillFirstShow() {
    if (theEngine)
        theEngine->m_presenceView.set(static_cast<IHubView*>(this), this);
    onSwitchboardSettingsChanged();
}

// The hook is cleared only if it is still this tab's. Rows and cells are emptied together, as they
// share their indexes.
void StartupPresenceView::onWindowWillClose() {
    if (theEngine && theEngine->m_presenceView.object() == this)
        theEngine->m_presenceView.clear();
    m_items.clear();
    m_cells.clear();
    TabListBase::onWindowWillClose();
}
