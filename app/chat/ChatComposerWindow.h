// The new-chat dialog: the PBX's chat-capable extensions with a search and a tick per row; OK opens the
// chat window of the ticked ones (one partner, or a group). It exists once, in the hub's composer slot,
// and sends no request itself: the session's contacts store fills it. Main thread only.
#pragma once

#include <vector>

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class ChatContactRows;
class ContactPhonebookItem;
class QLineEdit;
class QPushButton;
class QTableView;
using ContactPtr = std::shared_ptr<ContactPhonebookItem>;

class ChatComposerWindow : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    explicit ChatComposerWindow(QWidget* parent = nullptr);
    void onColorSchemeChanged() override;
    static ChatComposerWindow* current();

    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    QString getPersistName() const override { return QStringLiteral("ChatComposerWindow"); }
    void onWindowWillClose() override;

    // The store's contacts; null: the session ended.
    void onQKGotFullContacts(const std::vector<ContactPtr>* contacts);
    void onQKGotFullContacts(const QVariant&) override { onQKGotFullContacts(nullptr); }
    QWidget* hubWindow() override { return this; }
    void closeWindow() override { close(); }
    void enableOKButton();
    void onBtnOK();

    ChatContactRows* m_rows;
    QTableView* m_list;
    QLineEdit* m_searchContacts;
    QPushButton* m_btnOK;
};
