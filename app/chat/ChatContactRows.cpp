/*
 * Keeps one sorted list of rows and, beside it, a list of indexes that says which of them are on
 * display. Loading contacts rebuilds the rows, starting or ending a search rebuilds the indexes,
 * and the view's row numbers are mapped through the indexes to the rows. What the check box shows
 * and what a click changes come from the checked and toggle callbacks, so the same model serves
 * plain ticks and blocked states.
 */
#include "app/chat/ChatContactRows.h"

#include <algorithm>

#include "app/chat/ChatEnv.h"
#include "app/model/ContactPhonebookItem.h"

// An empty text matches no row. The extension matches at any position, so "01" finds 101 and 2010.
bool ChatContactRows::Row::search(const QString& text) const {
    return !text.isEmpty() && (m_pbitem->getDisplayName().contains(text, Qt::CaseInsensitive) ||
                               m_pbitem->getFullExtension().contains(text));
}

ChatContactRows::ChatContactRows(QObject* parent) : QAbstractTableModel(parent) {}

// Null empties the model. Both lists are cleared together because m_shown holds positions in
// m_contacts, which would otherwise point past its end.
void ChatContactRows::setContacts(const std::vector<ContactPtr>* contacts) {
    beginResetModel();
    m_contacts.clear();
    m_shown.clear();
    if (contacts) {
        for (const ContactPtr& c : *contacts) {
            if (!c || c->contactid < 0 || c->isMe()) {
                continue;
            }
            // The same contactid on two bridges gives two rows; a repeat on the same bridge is
            // dropped and the first one stays.
            const auto same = [&](const Row& r) {
                return r.m_pbitem->contactid == c->contactid && r.m_pbitem->bridge() == c->bridge();
            };
            if (std::any_of(m_contacts.begin(), m_contacts.end(), same)) {
                continue;
            }
            m_contacts.push_back({c, false});
        }
        // Contacts with equal keys keep the order in which they were passed in.
        std::stable_sort(m_contacts.begin(), m_contacts.end(), [](const Row& a, const Row& b) {
            return qint64(a.m_pbitem->getIntExtension()) < qint64(b.m_pbitem->getIntExtension());
        });
    }
    if (!m_bInSearch) {
        showAll();
    }
    endResetModel();
}

void ChatContactRows::showAll() {
    m_shown.resize(m_contacts.size());
    for (size_t i = 0; i < m_contacts.size(); ++i) {
        m_shown[i] = int(i);
    }
}

void ChatContactRows::searchFor(const QString& text) {
    beginResetModel();
    m_bInSearch = true;
    m_shown.clear();
    for (size_t i = 0; i < m_contacts.size(); ++i) {
        if (m_contacts[i].search(text)) {
            m_shown.push_back(int(i));
        }
    }
    endResetModel();
}

void ChatContactRows::endSearch() {
    beginResetModel();
    m_bInSearch = false;
    showAll();
    endResetModel();
}

// For a state that changed outside the model: the shown cells are read again without a reset. With
// no rows the last index would be row -1, hence the test.
void ChatContactRows::refresh() {
    if (!m_shown.empty()) {
        emit dataChanged(index(0, 0), index(int(m_shown.size()) - 1, kNumber));
    }
}

// The row is a position on display: when a search left m_shown as {4, 7}, row 1 toggles
// m_contacts[7]. The view is notified before toggled runs.
void ChatContactRows::toggleShownRow(int row) {
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    toggle(m_contacts[m_shown[row]]);
    emit dataChanged(index(row, 0), index(row, kNumber));
    if (toggled) {
        toggled();
    }
}

int ChatContactRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

int ChatContactRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant ChatContactRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_shown.size())) {
        return {};
    }
    const Row& r = m_contacts[m_shown[index.row()]];
    switch (index.column()) {
        case kName:
            return role == Qt::DisplayRole ? QVariant(r.m_pbitem->getDisplayName()) : QVariant();
        case kSel:
            return role == Qt::CheckStateRole ? QVariant(checked(r) ? Qt::Checked : Qt::Unchecked)
                                              : QVariant();
        case kNumber:
            return role == Qt::DisplayRole ? QVariant(r.m_pbitem->getFullExtension()) : QVariant();
    }
    return {};
}

// The value the view passes is ignored, because toggle flips the state that the row itself holds.
bool ChatContactRows::setData(const QModelIndex& index, const QVariant&, int role) {
    if (role != Qt::CheckStateRole || index.column() != kSel) {
        return false;
    }
    toggleShownRow(index.row());
    return true;
}

Qt::ItemFlags ChatContactRows::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kSel) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

// The check box column falls through to an empty heading.
QVariant ChatContactRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    ChatEnv& env = ChatEnv::instance();
    switch (section) {
        case kName:
            return env.translate(QStringLiteral(".pre.col.name"));
        case kNumber:
            return env.translate(QStringLiteral(".pre.col.extension"));
    }
    return QString();
}
