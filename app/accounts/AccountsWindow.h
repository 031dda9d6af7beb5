// The account editor: the list of stored accounts (activate, delete, edit, re-register, welcome mail) and
// the four editing pages of one account. Edits take effect when the window closes: the pages save, and the
// whole engine restarts unless the active account is the same file with the same engine settings as when
// the window opened. One instance, stored in the hub's accounts-window slot while open. Main thread only.
#pragma once

#include "app/accounts/AccountPages.h"
#include "app/accounts/ApiStopBanner.h"
#include "app/core/AlertWindow.h"
#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

#include <functional>
#include <memory>
#include <vector>

class QStackedWidget;
class QTableWidget;

class AccountsListView : public AccPageView, public AlertTarget {
public:
    AccountsListView(IAccountsHost* host, SIPAccountsManager* manager, QWidget* parent = nullptr);
    void reload();  // ViewDidCreated and onProvisioningProfileInstalled
    void onPageActivated() override;
    bool toggleActiveProfile();
    bool editSelectedProfile();
    bool deleteSelectedProfile();
    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override;

    std::function<void(const AccountHandle&)> onEdit;
    std::function<void()> onReregister, onRequestWM;

    std::vector<AccountHandle> m_profiles;
    QTableWidget* m_list;
    QPushButton *m_btnEdit, *m_btnRemove, *m_btnReregister, *m_btnRequestWM;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AccountHandle selected() const;
    void updateButtons();
    IAccountsHost* m_host;
    SIPAccountsManager* m_manager;
    bool m_filling = false;
};

class AccountsWindow : public ModalWindow, public IHubView, public AlertTarget {
    Q_OBJECT
public:
    AccountsWindow(IAccountsHost* host, SIPAccountsManager* manager, QWidget* parent = nullptr);
    ~AccountsWindow() override;

    QString getPersistName() const override { return QStringLiteral("AccountsWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;

    void showDetailsPage(const AccountHandle& profile);
    void hideDetailsPage();
    void showAdvancedPage();
    void hideAdvancedPage();
    void showCodecsPage(bool video);
    void hideCodecsPage();

    void closeForReregister();
    void closeForRequestWM();
    void onRequestWelcomeMailOK();
    void onRequestWelcomeMailFailed(const QString& reason);
    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override;

    // ---- IHubView ----
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }
    void onProvisioningProfileInstalled(const QVariant&) override;
    void onDownloadedProfileInstalled(const QVariant& key) override;

    // Saves the open pages and answers whether the engine must restart.
    bool handBackAndDecideRestart();

    // Sends the welcome-mail request through the logged-in API session; false when there is none.
    std::function<bool()> requestWelcomeMail;

    AccountsListView* m_accountsView;
    AccountsDetailsView* m_detailsView;
    AccountAdvancedView* m_advancedView;
    AccountCodecsView *m_audioCodecsView, *m_videoCodecsView;
    ApiStopBanner* m_apiStop;
    QStackedWidget* m_frame;
    bool m_bWantReregister = false;
    bool m_bRequestSent = false;

private:
    void showPage(QWidget* page, const char* titleKey);
    // The active account's stopped PBX connection, if it stopped.
    void showApiStop();
    IAccountsHost* m_host;
    SIPAccountsManager* m_manager;
    std::unique_ptr<SIPAccountProfile> m_profile;  // the active account as it was at opening
    QString m_initProfile;
    bool m_closed = false;
};

// Registers the window under "AccountsWindow", the name the hub's switchToAccountsWindow opens.
void registerAccountsWindow(IAccountsHost* host, SIPAccountsManager* manager,
                            std::function<bool()> requestWelcomeMail = nullptr);
