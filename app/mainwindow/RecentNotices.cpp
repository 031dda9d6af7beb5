/*
 * Keeps a short list of notice texts as a list model, with add() announcing each move, removal and
 * insertion to the attached views around the change itself.
 */
#include "app/mainwindow/RecentNotices.h"

#include "app/model/RecordText.h"

void RecentNotices::add(const QString& text) {
    const QString whole = recordtext::cut(text.trimmed(), kText);
    if (whole.isEmpty())
        return;
    const qsizetype before = m_texts.indexOf(whole);
    // Already on top; beginMoveRows() refuses a move of a row onto itself.
    if (before == 0)
        return;
    if (before > 0) {
        beginMoveRows({}, int(before), int(before), {}, 0);
        m_texts.move(before, 0);
        endMoveRows();
        return;
    }
    if (m_texts.size() >= kKept) {
        // With 20 kept, row 19 goes first, so the insertion below restores 20.
        beginRemoveRows({}, kKept - 1, int(m_texts.size()) - 1);
        m_texts.resize(kKept - 1);
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_texts.prepend(whole);
    endInsertRows();
}

int RecentNotices::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_texts.size());
}

QVariant RecentNotices::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_texts.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_texts.at(index.row());
    return {};
}
