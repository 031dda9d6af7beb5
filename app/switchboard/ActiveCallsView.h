// The switchboard's table of the calls running on the PBX, one row per call: the call filters of the
// switchboard settings, the user's sort and selection kept across refreshes, durations redrawn on the hub's
// tick, and a context menu (pick up, drop, transfer, divert, barge in, whisper, listen, chat) whose items
// the rows build once the PBX has answered the rights requests (0.5 s after the right click).
//
// Main thread only. The rows hold the session's live legs; menu items hold a leg until 0.5 s after the
// menu closed.
#pragma once

#include "app/switchboard/ActiveCallsModel.h"
#include "app/switchboard/SwitchboardListPanel.h"

#include <QPointer>

class ACMenuItem;
class QMenu;
class QTableView;

class ActiveCallsView : public SwitchboardListPanel {
    Q_OBJECT
public:
    static inline const QString kPersistName = QStringLiteral("ActiveCalls2");
    enum Tag { TagPickup = 1, TagDrop, TagTransfer, TagDivert, TagBargeIn, TagWhisper, TagListen, TagChat };

    explicit ActiveCallsView(QWidget* parent = nullptr);
    ~ActiveCallsView() override;

    void willCreate(const QString& persistName) override;
    void willDestroy() override;

    // The legs, or null when the session ended.
    void setLegs(const std::vector<ActiveCallPtr>* legs);
    void onQKGotActiveCalls(const QVariant& data) override;
    void onConnectionLost() override;
    void onContactsChanged() override;
    void onTimer() override;
    void onSwitchboardSettingsChanged() override;
    // A refused drop or barge-in; `error` is the PBX's text, null when it gave none.
    void onQKActiveCallCmdFailed(const QString& error, const QString& op);

    // Right click on a row: selects it, refreshes its rights and opens the menu at once or 0.5 s later.
    void rightClickRow(int row, const QPoint& globalPos);
    // The menu for the selected row, validated and not shown (null when no row is selected).
    QMenu* buildContextMenu();

    void onMenuPickup(ACMenuItem* item);
    void onMenuDrop(ACMenuItem* item);
    void onMenuTransfer(ACMenuItem* item);
    void onMenuDivert(ACMenuItem* item);
    void onMenuBargeIn(ACMenuItem* item);
    void onMenuChat(ACMenuItem* item);

    ActiveCallsModel* model() const { return m_model; }
    QTableView* table() const { return m_list; }
    const UIActiveCallPtr selectedRow() const;
    bool m_bBusy = false;

protected:
    void loadColumns(PersistLayout& layout) override;
    void saveColumns(PersistLayout& layout) override;
    void requestData() override;

private:
    void rebuild(const std::vector<ActiveCallPtr>* legs);
    void resort();
    // The caller and callee columns widen to their longest text as calls come, until the user sizes them
    // (a stored layout counts as the user's).
    void fitNameColumns();
    void openMenu(const QPoint& globalPos);
    void releaseMenu(QMenu* menu);
    void applyPlan(ACMenuItem* item, const MenuPlan& plan, void (ActiveCallsView::*entryAction)(ACMenuItem*));

    QTableView* m_list;
    ActiveCallsModel* m_model;
    QPointer<QMenu> m_ctxMenu;
    bool m_bFitting = false;
    bool m_bUserSized[2] = {false, false};
};
