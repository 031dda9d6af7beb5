// The switchboard's queues panel: queues with their agents as a two-level tree, sorted by number (queues
// without a number hidden), agents by the presence sort order; expanded queues remembered per account and
// restored after a reconnection; service-level breaches recomputed on every update; menus to log an agent
// in or out of a queue, call a queue or an agent (or its mobile), intercom and chat.
//
// Main thread only; the rows are the session's queue records.
#pragma once

#include "app/switchboard/QueueCallsModel.h"
#include "app/switchboard/SwitchboardListPanel.h"

#include <set>

class QMenu;
class QTreeView;

class QueueCallsView : public SwitchboardListPanel {
    Q_OBJECT
public:
    enum Tag { TagToggle = 6, TagCall = 7, TagIntercom = 8, TagChat = 9, TagMobile = 10 };

    explicit QueueCallsView(QWidget* parent = nullptr);

    void willCreate(const QString& persistName) override;
    void willDestroy() override;

    // The session's queues, or null when the session ended.
    void setQueues(const std::vector<QueuePtr>* queues);
    void onQKGotQueueCalls2(const QVariant& data) override;
    void onConnectionLost() override;
    void onContactsChanged() override;
    void onSwitchboardSettingsChanged() override;
    // A refused log-in or log-out; `error` is the PBX's text, null when it gave none.
    void onQKToggleQueueStatusFailed(const QString& error, const QString& op);

    // The menu for a row, validated and not shown (queue rows and agent rows have their own).
    QMenu* buildContextMenu(const QModelIndex& index);
    void onMenuToggleAgentQueueStatus(const QueueAgentPtr& agent, const QString& op);

    QueueCallsModel* model() const { return m_model; }
    QTreeView* tree() const { return m_tree; }
    bool isExpanded(int queueId) const { return m_expanded.count(queueId) > 0; }
    QString persistSection() const { return m_persistSection; }

protected:
    void loadColumns(PersistLayout& layout) override;
    void saveColumns(PersistLayout& layout) override;
    void requestData() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Until the user sizes a column (or a saved layout did): each figure column as wide as its title and
    // figures, the name column the rest of the panel, so that every column shows at the panel's width.
    void fitColumns();
    void saveQueues();
    void sortAllAgents();
    void markBreaches(const std::vector<QueuePtr>& queues);
    void restoreExpanded();

    QTreeView* m_tree;
    QueueCallsModel* m_model;
    std::set<int> m_expanded;
    bool m_bFirstFill = false;
    bool m_bFitting = false;
    bool m_bUserSized = false;
    QString m_persistSection = QStringLiteral("QueueAgents3");
};
