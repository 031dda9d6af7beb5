// The display's recent notices: the whole text of the last few notices, newest first, so that one which went
// before it was read (a key ended it, a later notice took its place) stays one menu item away. A notice that
// comes again moves to the top rather than filling the list with copies.
//
// Main thread only; the display owns it and its list view only shows the rows.
#pragma once

#include <QAbstractListModel>
#include <QStringList>

class RecentNotices : public QAbstractListModel {
    Q_OBJECT
public:
    // How many notices are kept, and the longest text kept whole (the display's longest notice).
    static constexpr int kKept = 20;
    static constexpr qsizetype kText = 512;

    using QAbstractListModel::QAbstractListModel;

    // Puts `text` (trimmed, cut to kText) at the top; an empty one is ignored.
    void add(const QString& text);
    const QStringList& texts() const { return m_texts; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList m_texts;  // newest first
};
