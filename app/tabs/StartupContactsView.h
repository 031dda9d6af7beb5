// The contacts tab: the company and personal phonebook entries and the company extensions of the session's
// contacts store, once per bridge, id and PBX user, sorted by name without regard to case. Calls, leaves
// voicemail, conferences, intercom, chat, edits, adds and mails through the contact's own operations.
// Main thread only; the rows are the store's records themselves.
#pragma once

#include "app/kelvo/QKViews.h"
#include "app/tabs/TabListBase.h"

class StartupContactsView : public TabListBase, public QKContactsTabView, public IHubView {
    Q_OBJECT
public:
    enum Tag { CallExt = 1, CallMobile, LeaveVoicemail, Conference, Intercom, Chat, Edit, Add = 9, SendMail };
    static_assert(CallExt == ContactCallExt && CallMobile == ContactCallMobile &&
                  LeaveVoicemail == ContactLeaveVoicemail && Intercom == ContactIntercom);

    explicit StartupContactsView(TabDeps& deps, QWidget* parent = nullptr);
    void configure();

    // The store's full list (read during the call only); null: the connection is gone or the account changed.
    void onQKGotFullContacts(const std::vector<ContactPtr>* contacts);
    void onQKGotFullContacts(const QVariant& list) override {
        if (!list.isValid())
            onQKGotFullContacts(nullptr);
    }
    void onConnectionLost() override;
    void onGotRights() override {}
    void onPhonebookSourceChanged();
    void doAdd();
    ContactPtr contactAt(int row) const;
    const std::vector<ContactPtr>& rows() const { return m_items; }

    int tableGetNumberOfRows() const override { return int(m_items.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    // Search: the name or e-mail without regard to case, else one of the numbers as typed.
    void tableFillSearch(QVariantList& results, const QString& text) override;
    QVariant tableGetObjectValueForColumnInSearch(const QVariantList& results, const QString& column,
                                                  int row) const override;
    static bool matchesSearch(const ContactPhonebookItem& c, const QString& text);
    QString tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const override;
    bool isTheSameSelection(const QVariant& kept, const QVariant& row) const override;
    bool onListOpenSelectedRow() override;
    void onListRightClicked(int, const QPoint& globalPos) override { popupMenu(globalPos); }
    void onListSortChanged(QVariantList*) override;
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void onColorSchemeChanged() override { TabListBase::onColorSchemeChanged(); }

protected:
    void validateMenuItem(QAction* item, int tag) override;

private:
    QVariant cellValue(const ContactPtr& c, const QString& column) const;
    ContactPtr selected() const;
    std::vector<ContactPtr> selectedAll() const;

    std::vector<ContactPtr> m_items;
    bool m_bHasGroup = false;
};

Q_DECLARE_METATYPE(ContactPtr)
