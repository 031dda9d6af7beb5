// The presence tab: the extensions of the PBX and its bridges with their presence, under collapsible group
// headers or as one flat list, shown and expanded as the account's switchboard entries say. One delegate
// paints every row (bullet, name, status); a click on a header's bullet toggles that header. Main thread.
//
// The session refreshes the tab about once a second, mostly with the same rows: the table is then not reset,
// and only the rows in view are rendered again and reported (dataChanged) when their look changed. A row's
// look is rendered when it is first painted or read and kept until then; rows out of view are dropped from
// that cache at each refresh, so ten thousand rows cost no more per refresh than the forty on screen.
#pragma once

#include "app/kelvo/QKViews.h"
#include "app/model/PresenceItem.h"
#include "app/tabs/TabListBase.h"

#include <memory>

class BridgesMap;

class StartupPresenceView : public TabListBase, public IHubView {
    Q_OBJECT
public:
    enum Tag { CallExt = 1, CallMobile, LeaveVoicemail, Conference, Intercom, Chat, Edit, Pickup };
    static_assert(CallExt == ContactCallExt && CallMobile == ContactCallMobile &&
                  LeaveVoicemail == ContactLeaveVoicemail && Intercom == ContactIntercom);

    explicit StartupPresenceView(TabDeps& deps, QWidget* parent = nullptr);
    void configure();

    // The session's bridges map; null: the session ended after an account change.
    void onQKGotBridges2(const BridgesMap* bridges);
    void onQKGotBridges2(const QVariant& v) override {
        if (!v.isValid())
            onQKGotBridges2(static_cast<const BridgesMap*>(nullptr));
    }
    void onConnectionLost() override;
    void onSwitchboardSettingsChanged();
    // The header of that row flips its expanded state (and the account keeps it when it stores the group).
    void toggleHeader(int row);
    PresenceItemPtr itemAt(int row) const;
    const std::vector<PresenceItemPtr>& rows() const { return m_items; }
    // What the row shows (rendered on first use, then kept; see above).
    const PresenceCellContent& cellAt(int row) const;
    void delayedRightListClicked(const QPoint& globalPos);
    void pickup(const PickupLeg& leg);

    int tableGetNumberOfRows() const override { return int(m_items.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    bool isTheSameSelection(const QVariant& kept, const QVariant& row) const override;
    bool onListOpenSelectedRow() override;
    void onListRightClicked(int row, const QPoint& globalPos) override;
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void onColorSchemeChanged() override { TabListBase::onColorSchemeChanged(); }
    double getBarHeight() const override { return 0; }

protected:
    void validateMenuItem(QAction* item, int tag) override;

private:
    ContactPtr selectedContact() const;
    std::vector<ContactPtr> selectedContacts() const;
    // New rows or a new connection state: every look is rendered again on use, and the table is reset.
    void reloadRows();
    // Same rows: renders again the rows in view and reports those whose look changed.
    void refreshRowsInView();

    std::vector<PresenceItemPtr> m_items;
    // Slot i: row i's look, once rendered; only rows in view keep one, so a list of thousands holds a
    // pointer per row.
    mutable std::vector<std::unique_ptr<PresenceCellContent>> m_cells;
    bool m_bHasItems = false;
};

Q_DECLARE_METATYPE(PresenceItemPtr)
