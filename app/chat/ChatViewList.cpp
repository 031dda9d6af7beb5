// The chat window's partner list: its order, and the rows and columns the table shows.
#include "app/chat/ChatView.h"

#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "app/chat/ChatEnv.h"
#include "app/core/ImageStore.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"

// Orders the partners and answers the table's questions about them. A row number is an index into
// m_partners, so sorting that vector is what reorders the table, and the cell, tooltip and
// selection lookups then follow through phonebookItemFromRow. A default sort, or a key other than
// ext and name, leaves the present order alone. The selection is read before the rows move and set
// again after the reload.
void ChatView::updateSorting() {
    const QVariantList kept = getTableSelection();
    if (!m_sort.isDefault()) {
        const bool byExt = m_sort.m_key == QLatin1String("ext");
        if (byExt || m_sort.m_key == QLatin1String("name")) {
            auto key = [byExt](const ContactPtr& c) {
                return byExt ? c->getChatFormattedExtension() : c->getChatFormattedName();
            };
            std::stable_sort(m_partners.begin(), m_partners.end(),
                             [&](const ContactPtr& a, const ContactPtr& b) {
                                 // Descending swaps the operands instead of negating the result:
                                 // equal keys must compare false both ways for a valid ordering,
                                 // and so they keep their relative order in either direction.
                                 return m_sort.m_bAscending ? key(a) < key(b) : key(b) < key(a);
                             });
        }
    }
    reloadTable();
    setTableSelection(kept);
}

void ChatView::onListSortChanged(QVariantList*) {
    updateSorting();
}

QVariant ChatView::tableGetObjectValueForRow(int row) const {
    // The variant carries a bare address and no ownership, so it is good only while a ContactPtr
    // still holds the contact.
    return row >= 0 && row < int(m_partners.size()) ? QVariant::fromValue<void*>(m_partners[row].get())
                                                    : QVariant();
}

QVariant ChatView::tableGetObjectValueForColumn(const QString& column, int row) const {
    const ContactPtr c = phonebookItemFromRow(row);
    if (column == QLatin1String("state")) {
        // Blocked, deleted or not yet set up: the offline status image.
        ImageRef ref;
        // The null test comes first because the later ones dereference c; a row out of range thus
        // gets the offline image here, but an empty value in the other columns.
        if (!c || !m_bSetup || c->isChatBlocked() || c->bExtensionDeleted) {
            ref = ImageRef::ofRole(ModelImage::StatusOffline);
        } else {
            ref = c->getChatStatusImage();
        }
        // An image name set in the ref wins over its role.
        const QString name = ref.name.isEmpty() ? ModelServices::instance().imageName(ref.role) : ref.name;
        // In its form for the list's rows: the list paints its selected rows in a grey of the same scheme.
        const QColor rows = (m_list ? m_list->palette() : palette()).color(QPalette::Base);
        const QPixmap image = name.isEmpty() ? QPixmap() : ImageStore::forGround(name, rows);
        return image.isNull() ? QVariant() : QVariant(image);
    }
    if (!c) {
        return QVariant();
    }
    if (column == QLatin1String("ext")) {
        return c->getChatFormattedExtension();
    }
    if (column == QLatin1String("name")) {
        if (c->contactid == kContactChatOnly) {
            return QStringLiteral("WebRTC");
        }
        // Deleted is tested before blocked, so a contact that is both shows the deleted text.
        if (c->bExtensionDeleted) {
            return ChatEnv::translated(".chat.accdeleted");
        }
        if (c->isChatBlocked()) {
            return ChatEnv::translated(".chat.accblocked");
        }
        return c->getChatFormattedName();
    }
    return QVariant();
}

QString ChatView::tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const {
    const ContactPtr c = phonebookItemFromRow(row);
    return m_bSetup && c && column == QLatin1String("state") ? c->getChatStatusText() : QString();
}

ContactPtr ChatView::phonebookItemFromRow(int row) const {
    return row >= 0 && row < int(m_partners.size()) ? m_partners[row] : nullptr;
}

std::vector<ContactPtr> ChatView::selectedPartners() const {
    std::vector<ContactPtr> out;
    if (!m_list || !m_list->selectionModel()) {
        return out;
    }
    QList<int> rows;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows()) {
        rows << i.row();
    }
    // The selection model promises no row order; sorting turns 3, 0, 2 into 0, 2, 3, so partners
    // come out as the table shows them.
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
        if (ContactPtr c = phonebookItemFromRow(r)) {
            out.push_back(c);
        }
    }
    return out;
}
