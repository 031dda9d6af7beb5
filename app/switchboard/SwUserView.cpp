/*
 * Shows the extensions as a grid of fixed-size cells that reads down its columns, and offers
 * calls, chat, conference and pickup on the selection. Presence arrives in onQKGotBridges2,
 * setBridges turns it into m_items, and relayout rearranges those for the current column count and
 * hands them to the model. The model keeps a rendered copy beside each item, so painting and
 * change detection work on finished texts. Rows are positions rather than identities, which is why
 * relayout carries the selection over to where its items have moved. Menus and keys work from the
 * selected items at the moment they are used.
 */
#include "app/switchboard/SwUserView.h"

#include "app/core/ImageStore.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/ToolsDurations.h"
#include "app/kelvo/QKSession.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/model/BridgesMap.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/PickMenuItem.h"
#include "app/model/PickedNumber.h"
#include "app/switchboard/ActiveCallOps.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Scheme 1 is the light one; other values take the dark colours.
bool light() {
    return SwitchboardServices::instance().scheme() == 1;
}

QColor scheme(const char* dark, const char* lightColour) {
    return QColor(QString::fromLatin1(light() ? lightColour : dark));
}

}  // namespace

namespace {

// Compares the parts a user can see. The shortened name is left out because it follows from the
// name and the header flag.
bool sameLook(const PresenceCellContent& a, const PresenceCellContent& b) {
    return a.header == b.header && a.name == b.name && a.bullet.name == b.bullet.name &&
           a.tooltip == b.tooltip;
}

}  // namespace

// Produces a cell's texts once, so that painting need not ask the item. A null item gives a blank
// cell. `before` is what the same position showed until now, or null for a new row.
SwUserCellModel::Shown SwUserCellModel::render(const PresenceItemPtr& item, const Shown* before) const {
    Shown s;
    if (!item)
        return s;
    s.content = item->renderSwUserCell(m_bConnectionLost);
    s.content.header = item->bIsGroupHeader;
    // Measuring text is the costly part. The shortened name depends on the name and on the header
    // flag, which sets the width, so equal values let the old result stand.
    if (before && before->content.name == s.content.name && before->content.header == s.content.header)
        s.elided = before->elided;
    else
        s.elided =
            QFontMetrics(SwUserCellDelegate::cellFont())
                .elidedText(s.content.name, Qt::ElideRight, SwUserCellDelegate::textWidth(s.content.header));
    return s;
}

// Changes the rows in place instead of resetting the model, so the view keeps its scroll position
// and repaints only what differs. Going from 5 cells to 3 removes rows 3 and 4 and compares 0 to
// 2; going from 3 to 5 compares 0 to 2 and inserts 3 and 4. m_cells and m_shown must stay the same
// length.
void SwUserCellModel::setCells(std::vector<PresenceItemPtr> cells) {
    const size_t shown = m_cells.size();
    if (cells.size() < shown) {
        beginRemoveRows({}, int(cells.size()), int(shown) - 1);
        m_cells.resize(cells.size());
        m_shown.resize(cells.size());
        endRemoveRows();
    }
    for (size_t i = 0; i < m_cells.size(); ++i) {
        // The item is replaced even when the cell looks the same, because clicks and menus act on
        // the item and not on its text.
        m_cells[i] = cells[i];
        Shown now = render(cells[i], &m_shown[i]);
        if (sameLook(now.content, m_shown[i].content))
            continue;
        m_shown[i] = std::move(now);
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (cells.size() > m_cells.size()) {
        beginInsertRows({}, int(m_cells.size()), int(cells.size()) - 1);
        for (size_t i = m_cells.size(); i < cells.size(); ++i) {
            // Rendering comes before the move, which leaves the source pointer empty.
            m_shown.push_back(render(cells[i], nullptr));
            m_cells.push_back(std::move(cells[i]));
        }
        endInsertRows();
    }
}

// Items render differently without a connection, so every cell is rendered again, and one signal
// covers the whole range. The flag has to change first because render reads it.
void SwUserCellModel::setConnectionLost(bool lost) {
    if (lost == m_bConnectionLost)
        return;
    m_bConnectionLost = lost;
    for (size_t i = 0; i < m_cells.size(); ++i)
        m_shown[i] = render(m_cells[i], &m_shown[i]);
    if (!m_cells.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
}

// A flat list: a valid parent is a cell, and cells have no children.
int SwUserCellModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_cells.size());
}

QVariant SwUserCellModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= m_cells.size() || !m_cells[size_t(index.row())])
        return {};
    const Shown& cell = m_shown[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return cell.content.name;
        case Qt::ToolTipRole:
            // Headers have no tooltip, and without a connection the other cells show none either.
            return cell.content.header || m_bConnectionLost ? QVariant() : QVariant(cell.content.tooltip);
        case HeaderRole:
            return cell.content.header;
        case ImageNameRole:
            return cell.content.bullet.name;
        case Qt::UserRole:  // the name as painted
            return cell.elided;
        default:
            return {};
    }
}

// The same font measures the names in the model and paints them here, so a shortened name fits its
// cell. It is built at the first call and shared from then on.
const QFont& SwUserCellDelegate::cellFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(12);
        return f;
    }();
    return font;
}

// Draws the whole cell itself, without the base class. A header's fill takes precedence over the
// selection's, so a selected header looks like an unselected one.
void SwUserCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const bool header = index.data(SwUserCellModel::HeaderRole).toBool();
    // The cast gives null if the view shows some other model, and the cell is then painted as
    // connected.
    const auto* model = qobject_cast<const SwUserCellModel*>(index.model());
    const bool lost = model && model->connectionLost();
    const bool selected = option.state & QStyle::State_Selected;
    const bool active = option.state & QStyle::State_Active;
    // Fills a shade darker than the first drawings': white and the scheme's text keep 4.5:1 on them.
    const QColor plain = scheme("#4E4E4E", "#FAFAFA");
    // The selection is drawn in a quieter colour while the window is inactive.
    const QColor selection = active ? scheme("#4E4E4E", "#D0D0D0") : scheme("#363636", "#F0F0F0");
    QColor fill = plain;
    if (header)
        fill = lost ? scheme("#4E4E4E", "#D0D0D0") : QColor(QStringLiteral("#006F99"));
    else if (selected)
        fill = selection;
    const QRect r = option.rect.adjusted(0, 0, -1, -1);  // the one-point gutter
    p->save();
    p->fillRect(r, fill);
    p->setFont(cellFont());
    p->setPen(header ? QColor(Qt::white) : scheme("#D4D4D4", "#000000"));
    QRect text = r.adjusted(4, 0, -2, 0);
    if (!header) {
        const QIcon bullet =
            ImageStore::icon(index.data(SwUserCellModel::ImageNameRole).toString(), plain, selection);
        // The bullet is a square of 14, centred in height: in a cell 21 high it starts 3 below the
        // top. The text starts at 21, which is the margin of 3, the 14 of the bullet and a gap of
        // 4.
        ImageStore::paintInRow(p, QRect(r.left() + 3, r.top() + (r.height() - 14) / 2, 14, 14), bullet,
                               option);
        text.setLeft(r.left() + 21);
    }
    // Draws the name the model has already shortened, so that no text is measured for it during
    // painting.
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::UserRole).toString());
    p->restore();
}

SwUserView::SwUserView(QWidget* parent)
    : SwitchboardContent(parent), m_grid(new QListView(this)), m_model(new SwUserCellModel(this)) {
    setObjectName(QStringLiteral("SwUserView"));
    m_grid->setObjectName(QStringLiteral("m_grid"));
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new SwUserCellDelegate(m_grid));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(true);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setUniformItemSizes(true);
    m_grid->setSpacing(0);
    // The fixed grid size is what lets resizeEvent derive the column count from the width alone.
    m_grid->setGridSize(QSize(SwUserCellDelegate::kWidth, SwUserCellDelegate::kHeight));
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees key presses before the list does, which eventFilter needs for Return and
    // Space.
    m_grid->installEventFilter(this);
    connect(m_grid, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& i) { onCellClick(i.row()); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& i) { onCellDoubleClick(i.row()); });
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = m_grid->indexAt(pos);
        if (i.isValid())
            onCellRightClick(i.row(), m_grid->viewport()->mapToGlobal(pos));
    });
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_grid);
    onColorSchemeChanged();
}

// The view is registered with the engine before it asks for presence, so that an answer cannot
// come ahead of the registration.
void SwUserView::willCreate(const QString&) {
    ui::Notifications::observe(switchboard::kSwitchboardSettingsChanged, this,
                               [this] { onSwitchboardSettingsChanged(); });
    onColorSchemeChanged();
    if (theEngine)
        theEngine->m_swUserView.set(this);
    m_bRegistered = true;
    SwitchboardServices::instance().requestPresence();
}

// Undoes willCreate. The engine's entry is cleared only if it still points here, so that a view
// registered since then keeps its place. The null arguments drop all connections from the
// notification centre to this view.
void SwUserView::willDestroy() {
    disconnect(&ui::Notifications::center(), nullptr, this, nullptr);
    if (theEngine && theEngine->m_swUserView.object() == this)
        theEngine->m_swUserView.clear();
    m_bRegistered = false;
}

// The variant only tells whether there is data; the bridges are copied from the session's map. No
// data or no session shows as a lost connection.
void SwUserView::onQKGotBridges2(const QVariant& data) {
    QKSession* s = data.isValid() ? SwitchboardServices::instance().session() : nullptr;
    if (!s)
        return setBridges(nullptr);
    std::vector<BridgePtr> bridges;
    s->bridgesMap().getCopy(bridges);
    setBridges(&bridges);
}

// Null means the connection is gone and empties the grid; an empty list also gives no cells, but
// counts as connected. Without preferences the defaults of Options apply. The filtered and sorted
// result stays in m_items, so a new column count needs no second build.
void SwUserView::setBridges(const std::vector<BridgePtr>* bridges) {
    m_model->setConnectionLost(bridges == nullptr);
    if (!bridges) {
        m_items.clear();
        relayout();
        return;
    }
    SwitchboardServices& svc = SwitchboardServices::instance();
    swgrid::Options o;
    if (const Preferences* p = svc.prefs()) {
        o.showUnregistered = p->m_bswShowUnregisteredExtensions();
        o.groupHeaders = p->m_bswShowGroupHeaders();
        o.sortBy = p->m_nswSortPresenceBy();
    }
    m_items = swgrid::buildCells(*bridges, svc.switchboardLists(), o);
    relayout();
}

// Resizing that does not change the number of whole columns costs nothing here.
void SwUserView::setVisibleColumns(size_t columns) {
    if (columns == m_nVisibleCols)
        return;
    m_nVisibleCols = columns;
    relayout();
}

void SwUserView::relayout() {
    // Has to be read before setCells: the selection model knows only rows, and after the change
    // the same rows may hold other extensions.
    const std::vector<PresenceItemPtr> selected = selectedItems();
    // Five items a to e in two columns are handed over as a, d, b, e, c: filled row by row, the
    // first column reads a, b, c and the second d, e. With 0 columns the order stays as it is.
    m_model->setCells(swgrid::reorderGrid(m_items, m_nVisibleCols));
    if (selected.empty())
        return;
    // Cells are matched by position: the selection follows its extensions to where they are now.
    QItemSelection keep;
    bool same = true;
    QItemSelectionModel* selection = m_grid->selectionModel();
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const PresenceItemPtr& item = m_model->cells()[size_t(r)];
        // Items are compared as objects, so a selected extension stays selected only if the same
        // record is still in the grid.
        const bool wanted = item && std::find(selected.begin(), selected.end(), item) != selected.end();
        if (wanted)
            keep.select(m_model->index(r), m_model->index(r));
        same = same && wanted == selection->isRowSelected(r, {});
    }
    // Selecting only on a difference avoids needless selection signals on updates that move
    // nothing.
    if (!same)
        selection->select(keep, QItemSelectionModel::ClearAndSelect);
}

// The division drops a partly visible column. The lower bound of 0 matters because the result
// becomes an unsigned number.
void SwUserView::resizeEvent(QResizeEvent* event) {
    SwitchboardContent::resizeEvent(event);
    setVisibleColumns(size_t(std::max(0, m_grid->viewport()->width() / SwUserCellDelegate::kWidth)));
}

// Keeps the cells and shows them as disconnected, whereas setBridges with null removes them.
void SwUserView::onConnectionLost() {
    m_model->setConnectionLost(true);
}

// Asks for the presence again rather than laying out again, because the settings take effect while
// setBridges builds the cells, and m_items holds only what the old settings let through.
void SwUserView::onSwitchboardSettingsChanged() {
    SwitchboardServices::instance().requestPresence();
}

// Only the background is stored in the palette. The delegate looks its colours up at each paint,
// so a repaint is enough for the cells.
void SwUserView::onColorSchemeChanged() {
    QPalette p = m_grid->palette();
    p.setColor(QPalette::Base, scheme("#242424", "#FFFFFF"));
    m_grid->setPalette(p);
    m_grid->viewport()->update();
}

// Returns the items in row order, whatever order they were clicked in. Group headers can be among
// them, so callers that need a contact must check for one.
std::vector<PresenceItemPtr> SwUserView::selectedItems() const {
    std::vector<PresenceItemPtr> out;
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_grid->selectionModel()->isRowSelected(r, {}) && m_model->cells()[size_t(r)])
            out.push_back(m_model->cells()[size_t(r)]);
    return out;
}

// The first selected item in row order that has a contact; null when there is none.
ContactPtr SwUserView::primaryContact() const {
    for (const auto& item : selectedItems())
        if (item->pbitem)
            return item->pbitem;
    return nullptr;
}

// A click on an ordinary cell is left to the list's own selection. A click on a header replaces
// the selection, including the header itself, with the members of its group, unless none of them
// is shown.
void SwUserView::onCellClick(int position) {
    if (position < 0 || position >= m_model->rowCount())
        return;
    const PresenceItemPtr header = m_model->cells()[size_t(position)];
    if (!header || !header->bIsGroupHeader)
        return;
    // A header selects the extensions of its very group.
    QItemSelection selection;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const PresenceItemPtr& item = m_model->cells()[size_t(r)];
        if (!item || item->bIsGroupHeader)
            continue;
        // The item refers to its group weakly, so the group may be gone, and such an item is
        // passed over. Comparing the header object rather than its name keeps groups with the same
        // title apart.
        if (const auto g = item->group.lock(); g && g->header == header)
            selection.select(m_model->index(r), m_model->index(r));
    }
    if (!selection.isEmpty())
        m_grid->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void SwUserView::onCellDoubleClick(int position) {
    if (position < 0 || position >= m_model->rowCount())
        return;
    const PresenceItemPtr& item = m_model->cells()[size_t(position)];
    if (item && !item->bIsGroupHeader && item->pbitem && item->pbitem->isEnabledForCallExtension())
        item->pbitem->doCallExtension();
}

void SwUserView::onCellRightClick(int position, const QPoint& globalPos) {
    if (position < 0 || position >= m_model->rowCount())
        return;
    const PresenceItemPtr item = m_model->cells()[size_t(position)];
    if (!item || item->bIsGroupHeader)
        return;
    // A right click inside the selection keeps it, so that the menu can act on several extensions;
    // one outside selects that cell alone.
    if (!m_grid->selectionModel()->isRowSelected(position, {}))
        m_grid->selectionModel()->select(m_model->index(position), QItemSelectionModel::ClearAndSelect);
    auto open = [this, globalPos] {
        if (QMenu* menu = buildContextMenu())
            menu->popup(globalPos);
    };
    // When refreshRights returns false, the menu waits half a second. It is built only when it
    // opens, from the selection and rights of that moment, at the position of the original click.
    if (item->refreshRights())
        open();
    else
        MainLoop::instance().postDelayed(std::chrono::milliseconds(500), this, open);
}

// The keyboard's form of the double click. It acts only on a single selected item, so one key
// press cannot start several calls.
void SwUserView::onNSCollectionOpenItem() {
    const auto selected = selectedItems();
    if (selected.size() == 1 && selected.front()->pbitem &&
        selected.front()->pbitem->isEnabledForCallExtension())
        selected.front()->pbitem->doCallExtension();
}

// Returning true keeps the key from the list, even when the selection allows no call. Other keys
// go on as usual.
bool SwUserView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            onNSCollectionOpenItem();
            return true;
        }
    }
    return SwitchboardContent::eventFilter(watched, event);
}

// Builds the menu for the current selection, without showing it; it deletes itself after hiding.
// Call, mobile, voicemail, intercom and edit need exactly one selected item with a contact.
// Conference and chat also accept several, and pickup asks the first item that has a contact.
QMenu* SwUserView::buildContextMenu() {
    const auto selected = selectedItems();
    std::vector<PresenceItemPtr> withContact;
    for (const auto& item : selected)
        if (item->pbitem)
            withContact.push_back(item);
    const ContactPtr primary = primaryContact();
    const bool single = selected.size() == 1 && primary;
    SwitchboardServices& svc = SwitchboardServices::instance();
    // The transfer mode counts only while transferLine is -1; 1 words the call entries as a
    // transfer, 2 as a divert.
    const int mode = svc.transferLine() == -1 ? svc.transferMode() : 0;

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("m_ctxMenuItem"));
    // A menu hides before its chosen action is signalled, so the deletion is queued to let that
    // action run first.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    auto add = [&](Tag tag, const QString& title, bool enabled, std::function<void()> action) {
        QAction* a = menu->addAction(title);
        a->setData(int(tag));
        // Without a contact every entry is disabled, and a disabled action does not fire. The
        // handlers below rely on this when they use `primary` without a check.
        a->setEnabled(primary && enabled);
        if (action)
            connect(a, &QAction::triggered, this, std::move(action));
        return a;
    };
    add(TagCall,
        tools::translate(mode == 1   ? ".cnt.trsfext"
                         : mode == 2 ? ".cnt.divertext"
                                     : ".cnt.callext"),
        single && primary->isEnabledForCallExtension(), [primary] { primary->doCallExtension(); });
    QAction* mobile = add(TagMobile,
                          tools::translate(mode == 1   ? ".cnt.trsfmobile"
                                           : mode == 2 ? ".cnt.divertmobile"
                                                       : ".cnt.callmobile"),
                          single && primary->isEnabledForCallMobile(), nullptr);
    if (primary) {
        auto* sub = new QMenu(menu);
        for (const PickMenuItem& pick : primary->menuPatchForCallMobile())
            connect(sub->addAction(pick.title), &QAction::triggered, this, [pick] {
                SwitchboardServices::instance().dial(PickedNumber::create(pick.number, pick.pbitem));
            });
        // An empty submenu is not attached, so the entry then stays a plain one.
        if (!sub->isEmpty())
            mobile->setMenu(sub);
    }
    add(TagVoicemail, tools::translate(".cnt.leavevm"), single && primary->isEnabledForLeaveVoicemail(),
        [primary] { primary->doLeaveVoicemail(); });
    const bool anyConference = std::any_of(withContact.begin(), withContact.end(),
                                           [](const auto& i) { return i->pbitem->isEnabledForConference(); });
    // With several selected, one contact that may join is enough to enable the entry. The click
    // then checks the rights again and takes just those who may: of three selected with two
    // allowed, two are passed on.
    add(TagConference, QStringLiteral("%1...").arg(tools::translate(".cnt.conference")),
        single ? primary->isEnabledForConference() : anyConference, [withContact] {
            std::vector<ContactPtr> list;
            for (const auto& i : withContact)
                if (i->pbitem->isEnabledForConference())
                    list.push_back(i->pbitem);
            SwitchboardServices::instance().openPrivateConference(list);
        });
    add(TagIntercom, tools::translate(".cnt.intercom"), single && primary->isEnabledForIntercom(),
        [primary] { primary->doCallIntercom(); });
    const QString me = svc.extension();
    // With several selected, the user's own extension does not count, so the entry needs somebody
    // else who can chat.
    const bool anyChat = std::any_of(withContact.begin(), withContact.end(), [&me](const auto& i) {
        return i->pbitem->getFullExtension() != me && i->pbitem->isEnabledForChat();
    });
    const bool several = selected.size() > 1;
    add(TagChat, QStringLiteral("%1...").arg(tools::translate(".cnt.chat")),
        single ? primary->isEnabledForChat() : anyChat, [withContact, several] {
            std::vector<ContactPtr> list;
            QStringList seen;
            for (const auto& i : withContact) {
                const ContactPtr& c = i->pbitem;
                // An extension can be selected in two groups at once, so repeats are dropped by
                // full extension. With several selected, the user's own is dropped too: oneself,
                // 101, 101 again and 102 leave 101 and 102.
                if (!c->isEnabledForChat() || (several && c->isMe()) || seen.contains(c->getFullExtension()))
                    continue;
                seen << c->getFullExtension();
                list.push_back(c);
            }
            SwitchboardServices::instance().openChat(list);
        });
    add(TagEdit, tools::translate(".cnt.edit"), single && primary->isEnabledForEdit(),
        [primary] { primary->doEdit(); });

    PickupMenu pickup;
    // The loop stops after its first round: only the first item with a contact supplies the pickup
    // entry.
    for (const auto& item : withContact) {
        pickup = item->patchMenuForPickup(true);
        break;
    }
    if (pickup.title.isEmpty())
        pickup.title = tools::translate(".accall.mnu.pickup");
    auto pick = [](const PickupLeg& leg) {
        const auto call = std::static_pointer_cast<ActiveCall>(leg.leg);
        if (!call)
            return;
        SwitchboardServices& s = SwitchboardServices::instance();
        // The check runs at the click, not when the menu is built, as the call may have changed in
        // between. Result 1 picks up by the other party's number, 2 by the call's id through the
        // session, and anything else does nothing.
        switch (legs::isEnabledForPickup(*call)) {
            case 1:
                s.pickupIncomingCallFrom(call->m_othernumber);
                break;
            case 2:
                if (QKSession* session = s.session())
                    session->cmdCallPickup(call->m_id);
                s.switchToPhoneView();
                break;
            default:
                break;
        }
    };
    QAction* pickupItem = add(TagPickup, pickup.title, pickup.enabled, nullptr);
    // One leg is picked up straight from the entry, while several get a submenu with a line each.
    // The legs are copied into the handlers because `pickup` ends with this method.
    if (pickup.single) {
        const PickupLeg leg = *pickup.single;
        connect(pickupItem, &QAction::triggered, this, [pick, leg] { pick(leg); });
    } else if (pickup.entries.size() > 1) {
        auto* sub = new QMenu(menu);
        for (size_t k = 0; k < pickup.entries.size(); ++k) {
            const PickupLeg leg = pickup.entries[k];
            // value() gives an empty title when there are fewer titles than legs, where plain
            // indexing would run past the end.
            connect(sub->addAction(pickup.entryTitles.value(int(k))), &QAction::triggered, this,
                    [pick, leg] { pick(leg); });
        }
        pickupItem->setMenu(sub);
    }
    return menu;
}
