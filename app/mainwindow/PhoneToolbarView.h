// The toolbar: eleven icon buttons (nine shown) that open the tab lists and windows, with the badges for
// missed or abandoned calls (recents) and new chats, and the voicemail count as a tooltip. It stores itself
// in the hub's toolbar slot so that the hub's listeners reach it. Main thread only.
#pragma once

#include "app/core/HubViews.h"

#include <QList>
#include <QWidget>
#include <functional>

class FancyButton;
class QAction;

class PhoneToolbarView : public QWidget, public IHubView {
    Q_OBJECT
public:
    explicit PhoneToolbarView(QWidget* parent = nullptr);

    // The name of the party of the most recent new chat (the session's chat manager); empty when unknown.
    std::function<QString()> mostRecentNewChatName;

    void onButtonClicked(FancyButton* sender);
    void onMissedCall() override;
    void onAbandonedQueueCall() override { onMissedCall(); }
    void onNewChatsChanged() override;
    void updateIcons();
    void onQKVoicemailsChanged(const QString& text);
    void onStartupModeChanged() { relayout(); }
    void setButtonsEnabled(bool enabled);
    // Enables and titles the conference menu's items by tag.
    static void validateMenuItem(QAction* item, int tag);

    QWidget* hubWindow() override { return window(); }
    const QList<FancyButton*>& buttons() const { return m_buttons; }
    FancyButton* buttonWithTag(int tag) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    QList<FancyButton*> m_buttons;
    FancyButton* m_btnRecents = nullptr;
    FancyButton* m_btnVoicemails = nullptr;
    FancyButton* m_btnKeyboard = nullptr;
    FancyButton* m_btnChats = nullptr;
    bool m_bHasChats = false;
};
