// The chats tab of the main window: the conversations of the conversation list, newest first, with status,
// names, time and preview; unread ones in the scheme's unread colour, blocked or deleted ones drawn
// disabled. From it the user opens a conversation's window, calls the partner, deletes a conversation, and
// opens the new-chat dialog or the chat settings. While shown it sits in the hub's chats-tab slot and the
// chat window manager's. Main thread only.
#pragma once

#include <QPointer>
#include <vector>

#include "app/chat/NSChatInfo.h"
#include "app/core/AlertWindow.h"
#include "app/core/HubViews.h"
#include "app/mainwindow/StartupView.h"

class QMenu;
class QToolButton;

class StartupChatsView : public StartupView, public IHubView, public AlertTarget {
    Q_OBJECT
public:
    enum MenuTag { kChat = 1, kCall, kDelete, kCompose, kSettings };

    explicit StartupChatsView(QWidget* parent = nullptr);
    ~StartupChatsView() override;

    // The list (the conversation list's own objects), or null for a lost connection.
    void onQKGotChats(const std::vector<ChatInfoPtr>* list);
    void onChatStatusChanged();
    void enableButtons();
    bool doChat(ChatInfoPtr chat);
    bool doDelete();
    void onMenuDelete();
    void onKeyboardShowChanged(bool shown);
    void validateMenu();
    ChatInfoPtr selectedChat() const;

    const std::vector<ChatInfoPtr>& shown() const { return m_shown; }
    bool connectionLost() const { return m_bConnectionLost; }
    // Colour roles of a row: drawn enabled, and unread.
    bool rowEnabled(int row) const;
    bool rowUnread(int row) const;

    QToolButton* m_imgChatCompose = nullptr;
    QToolButton* m_imgChatSettings = nullptr;
    QToolButton* m_imgChatDelete = nullptr;
    QMenu* m_ctxMenuItem = nullptr;

    // ---- List base ----
    double getBarHeight() const override { return 28; }
    void onKeyboardWillShow() override { onKeyboardShowChanged(true); }
    void onKeyboardDidHide() override { onKeyboardShowChanged(false); }
    int tableGetNumberOfRows() const override { return int(m_shown.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    QString tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const override;
    void onListSortChanged(QVariantList* results) override;
    void onListSelectionChanged() override { enableButtons(); }
    bool onListOpenSelectedRow() override { return doChat(nullptr); }
    bool onListDeleteSelectedRow() override;
    void onListRightClicked(int row, const QPoint& globalPos) override;
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override;

    // ---- IHubView ----
    QWidget* hubWindow() override { return window(); }
    void onColorSchemeChanged() override;
    void onConnectionLost() override;
    void onQKGotChats(const QVariant&) override { onQKGotChats(nullptr); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBar();
    void sortShown();

    std::vector<ChatInfoPtr> m_shown;
    bool m_bConnectionLost = true;
    QWidget* m_bar = nullptr;
};
