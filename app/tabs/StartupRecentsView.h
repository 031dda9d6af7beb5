// The recents tab: the call history and the abandoned queue calls (RecentsEngine), five filter buttons, a
// refresh button that works at most once per 2 s, delete-all, and the call, copy, delete, add-to-phonebook
// and queue-status items of its context menu. Registered in the session's recents slot while shown.
// Main thread only.
#pragma once

#include "app/kelvo/QKViews.h"
#include "app/tabs/RecentsEngine.h"
#include "app/tabs/TabListBase.h"

class StartupRecentsView : public TabListBase, public QKRecentsView, public IHubView {
    Q_OBJECT
public:
    enum Tag {
        Call = 1,
        Copy,
        DeleteAll,
        DeleteSelected,
        AddToPhonebook,
        MarkDealing,
        MarkDealt,
        MarkNotDealt
    };

    explicit StartupRecentsView(TabDeps& deps, QWidget* parent = nullptr);
    void configure();

    // Container: 0 menus or toolbar, 1 the missed-calls indicator, 2 the abandoned-calls indicator.
    void setMissedEvent(int e) override;
    void onCallHistoryTypeChanged(int t);
    void doRefresh(bool byClick);
    bool doCall(const CallHistoryItemPtr& record);
    void doDeleteAll();
    void onMenuDeleteSelected();
    void changeQueueCallStatus(int status);
    RecentsEngine& engine() { return m_engine; }
    const RecentsEngine& engine() const { return m_engine; }
    bool canRefreshByClick() const { return m_bCanRefreshByClick; }
    QToolButton* filterButton(int t) const { return m_filters.value(t - 1); }
    QToolButton* deleteButton() const { return m_imgDelete; }
    CallHistoryItemPtr recordAt(int row) const;
    // The picture and tooltip key of a call's kind (2 missed, 3 outgoing, 4 incoming, 5 queue call with its
    // dealt-with status) in the current scheme; the recordings tab shows a recording's direction with them.
    static QString callTypeImage(int type, int queueStatus);
    static QString callTypeTipKey(int type, int queueStatus);

    // QKRecentsView
    void assignMTCookie(int32_t cookie) override;
    void onCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) override;
    void onQueueCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) override;
    void onQKHistoryDeleted() override;
    void onQKDeleteHistoryFailed(const QString& message) override;
    void onSetQueueCallStatusFailed(const QString& message) override;
    void onMTContactsChanged() { m_engine.onMTContactsChanged(); }
    // The hub's null feeds: the session ended after an account change.
    void onCallHistoryChanged(const QVariant&) override { m_engine.onCallHistoryChanged(nullptr); }
    void onQueueCallHistoryChanged(const QVariant&) override { m_engine.onQueueCallHistoryChanged(nullptr); }
    void onConnectionLost() override;

    // ListViewBase hooks
    int tableGetNumberOfRows() const override { return int(m_engine.shown().size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    QString tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const override;
    QVariant tableGetTextColourForRow(int row) const override;
    QString cellImageName(const QString& column, int row) const override;
    bool onListOpenSelectedRow() override;
    void onListRightClicked(int row, const QPoint& globalPos) override;
    // Search results come sorted from the engine; only the full list is sorted anew.
    void onListSortChanged(QVariantList* results) override;
    void tableFillSearch(QVariantList& results, const QString& text) override;
    QVariant tableGetObjectValueForColumnInSearch(const QVariantList&, const QString& column,
                                                  int row) const override {
        return tableGetObjectValueForColumn(column, row);
    }
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void onKeyboardShowChanged(bool shown) override;
    void onColorSchemeChanged() override;
    void alertDidEnd(const TabAlert& alert, int returnCode) override;

protected:
    void validateMenuItem(QAction* item, int tag) override;

private:
    void setCheckImages();
    std::vector<CallHistoryItemPtr> selectedRecords() const;

    RecentsEngine m_engine;
    QList<QToolButton*> m_filters;
    QToolButton* m_imgRefresh = nullptr;
    QToolButton* m_imgDelete = nullptr;
    bool m_bCanRefreshByClick = true;
    int m_refreshGeneration = 0;
    QVariantList m_keptSelection;
};
