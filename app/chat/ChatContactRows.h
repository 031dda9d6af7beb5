// The table model of the new-chat dialog and the chat settings window: one row per chat-capable extension
// (no phonebook entries, not the user, one row per extension and bridge), sorted by the integer extension
// key, with a search over name (any case) and extension. The "sel" column is a check box; a click toggles
// the row of the clicked cell, whatever the mouse or keyboard did before. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <vector>

class ContactPhonebookItem;
using ContactPtr = std::shared_ptr<ContactPhonebookItem>;

class ChatContactRows : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        ContactPtr m_pbitem;
        bool m_bSelected = false;
        bool search(const QString& text) const;
    };
    enum Column { kName, kSel, kNumber };

    explicit ChatContactRows(QObject* parent = nullptr);

    // The check box's state of a row (the tick, or the blocked state) and what a click does.
    std::function<bool(const Row&)> checked = [](const Row& r) { return r.m_bSelected; };
    std::function<void(Row&)> toggle = [](Row& r) { r.m_bSelected = !r.m_bSelected; };
    std::function<void()> toggled;

    // Rebuilds all rows; ticks are lost and a running search shows nothing until its text changes.
    void setContacts(const std::vector<ContactPtr>* contacts);
    void searchFor(const QString& text);
    void endSearch();
    bool inSearch() const { return m_bInSearch; }
    const std::vector<Row>& rows() const { return m_contacts; }
    // The rows shown (the search's when searching), as indexes into rows().
    const std::vector<int>& shownRows() const { return m_shown; }
    void toggleShownRow(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void refresh();

private:
    void showAll();

    std::vector<Row> m_contacts;
    std::vector<int> m_shown;
    bool m_bInSearch = false;
};
