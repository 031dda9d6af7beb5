// The switchboard's manager layout: the active-calls panel above, the extensions grid and the queues panel
// side by side below, in two splitters whose first panes' sizes are kept in the layout store.
//
// Main thread only; the layout owns its panels while it lives.
#pragma once

#include "app/switchboard/SwitchboardContent.h"

class ActiveCallsView;
class QueueCallsView;
class QSplitter;
class SwUserView;

class SwManagerView : public SwitchboardContent {
    Q_OBJECT
public:
    static inline const QString kVSplitterKey = QStringLiteral("SwManagerVSplitterHeight");
    static inline const QString kHSplitterKey = QStringLiteral("SwManagerHSplitterWidth");

    explicit SwManagerView(QWidget* parent = nullptr);

    void willCreate(const QString& persistName) override;
    void willDestroy() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

public:
    QSplitter* m_splitter;
    QSplitter* m_bsplitter;
    ActiveCallsView* m_activeCallsView = nullptr;
    SwUserView* m_presenceView = nullptr;
    QueueCallsView* m_queuesView = nullptr;

private:
    void applyStoredDividers();
    int m_storedHeight = 0;  // stored divider positions, applied once the layout has its real size
    int m_storedWidth = 0;
};
