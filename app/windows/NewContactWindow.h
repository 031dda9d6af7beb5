// The contact editor: creates a phonebook entry on the PBX, edits or deletes a personal or company entry, and
// shows every other kind of contact read-only. The window edits its own copy of the contact; a change is sent
// and the window stays open, with the user's input, until the PBX answers (a refusal is shown). It lives in
// the hub's contact-editor slot and the API client's contact-editor view slot while open. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "app/core/AlertWindow.h"
#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"
#include "app/kelvo/QKViews.h"
#include "app/model/ContactPhonebookItem.h"

class NewContactWindow : public ModalWindow, public IHubView, public QKContactEditorView, public AlertTarget {
    Q_OBJECT
public:
    enum Mode { Create, Edit, View };
    // The fourteen rows, in display order.
    enum Row {
        FirstName,
        LastName,
        Mobile,
        Company,
        Mobile2,
        Home,
        Home2,
        Business,
        Business2,
        Mail,
        Other,
        BusinessFax,
        HomeFax,
        Pager,
        RowCount
    };

    explicit NewContactWindow(QWidget* parent = nullptr);
    ~NewContactWindow() override;

    QString getPersistName() const override { return QStringLiteral("NewContactWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;

    // IHubView: the opener hands a contact (ContactPtr) or nothing (a new, empty contact).
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }
    void setContact(const QVariant& contact) override;
    void setContact(const ContactPtr& contact);

    // QKContactEditorView
    void onQKContactOpOK() override;
    void onQKContactUpdateFailed(const QString& message) override;
    void onQKContactDeleteFailed(const QString& message) override;

    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override;

    void onBtnOK();
    void onBtnDelete();
    bool ckeckConsistence();
    void onWMError(const QString& text);

    Mode mode() const { return m_bReadOnly ? View : (m_bForUpdate ? Edit : Create); }
    const ContactPhonebookItem& contact() const { return *m_pbitem; }
    bool waitingForAnswer() const { return m_bWaiting; }

    std::array<QLabel*, RowCount> m_labels{};
    std::array<QLineEdit*, RowCount> m_fields{};
    QCheckBox* m_ckCompanyPhonebook = nullptr;
    QPushButton* m_btnOK = nullptr;
    QPushButton* m_btnDelete = nullptr;

private:
    void updateUI();
    void doDelete();
    void setWaiting(bool waiting);
    QString failureText(const QString& key, const QString& message) const;

    ContactPtr m_pbitem;
    bool m_bForUpdate = false;
    bool m_bReadOnly = false;
    bool m_bCanCompany = false;
    bool m_bIsExtension = false;
    bool m_bWaiting = false;  // a request is out; the controls wait for its answer
    bool m_bCloseOnAnswer = false;
};
