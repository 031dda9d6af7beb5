// The accounts window's notice about the active account's PBX connection when it stopped reconnecting on its
// own: why (the password refused, or the PBX's certificate not trusted, with what that certificate was) and
// the way back (change the password or trust the certificate, then register again). Hidden while nothing
// stopped. Main thread only.
#pragma once

#include "app/accounts/SIPAccountsManager.h"

#include <QFrame>

class IAccountsHost;
class QLabel;
class QPushButton;

class ApiStopBanner : public QFrame {
public:
    explicit ApiStopBanner(IAccountsHost* host, QWidget* parent = nullptr);
    // Shows why the account named stopped; hides for ApiStop::Kind::None.
    void showStop(const QString& accountName, const ApiStop& stop);
    // The headline and the lines under it, as shown.
    QString text() const;

    QLabel *m_icon, *m_headline, *m_details;
    QPushButton* m_btnReregister;

private:
    IAccountsHost* m_host;
};
