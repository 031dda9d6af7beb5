// The chat settings: the incoming-chat sound, whether an incoming message opens a chat window, and the
// active account's blocked chat users (a check box per chat-capable extension, saved at each click). It
// exists once, in the hub's chat-settings slot, needs no session and sends nothing to the PBX. Main thread.
#pragma once

#include <vector>

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class ChatContactRows;
class ContactPhonebookItem;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableView;
using ContactPtr = std::shared_ptr<ContactPhonebookItem>;

class ChatSettingsWindow : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    explicit ChatSettingsWindow(QWidget* parent = nullptr);
    void onColorSchemeChanged() override;
    static ChatSettingsWindow* current();

    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    QString getPersistName() const override { return QStringLiteral("ChatSettingsWindow"); }
    bool isZoomedForPersist() const override { return false; }
    void onWindowWillClose() override;

    void onQKGotFullContacts(const std::vector<ContactPtr>* contacts);
    void onQKGotFullContacts(const QVariant&) override { onQKGotFullContacts(nullptr); }
    QWidget* hubWindow() override { return this; }
    void closeWindow() override { close(); }
    void onChatBlockChanged();
    // Fills the sound pop-up and selects the given sound (an unknown name selects "no sound").
    void fillSoundsList(const QString& sound);
    void onSndIncomingChat(int index);

    ChatContactRows* m_rows;
    QTableView* m_list;
    QLineEdit* m_searchContacts;
    QCheckBox* m_ckOpenChatWindow;
    QComboBox* m_cbIncomingChat;
};
