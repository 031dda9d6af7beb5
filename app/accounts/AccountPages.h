// The four pages on which the account editor edits one account: details, advanced settings, audio codec
// order and video codec order. All four hold the same NSAccountProfile, so what one page changes the
// others see; the details and advanced pages copy their controls back and save when they are left.
// A page writes back only what the user can have changed: pop-ups only when an item is chosen.
// Main thread only.
#pragma once

#include "app/accounts/SIPAccountProfile.h"
#include "app/core/ColorSchemeAware.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class IAccountsHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class SIPAccountsManager;

using AccountHandle = std::shared_ptr<NSAccountProfile>;

class AccPageView : public QWidget {
public:
    using QWidget::QWidget;
    // The page came into view: the keyboard goes to its first control.
    virtual void onPageActivated() {}
    virtual void setProfile(const AccountHandle& profile) { m_settings = profile; }
    void onDownloadedProfileInstalled(const AccountHandle& profile) {
        if (!m_settings)
            setProfile(profile);
    }
    AccountHandle m_settings;
    QPushButton* m_btnBack = nullptr;
};

class AccountsDetailsView : public AccPageView, public ColorSchemeAware {
public:
    AccountsDetailsView(IAccountsHost* host, SIPAccountsManager* manager, QWidget* parent = nullptr);
    void onColorSchemeChanged() override;
    void setProfile(const AccountHandle& profile) override;
    void onPageActivated() override;
    // Copies the fields into the account and saves it; an emptied name is refused (the old one stays).
    AccountHandle getResultProfile();

    QLineEdit *m_edName, *m_edDisplayName, *m_edUser, *m_edAuthId, *m_edPass, *m_edIntPBX, *m_edExtPBX,
        *m_edPBXPort;
    QPushButton *m_btnAdvanced, *m_btnAudioCodecs, *m_btnVideoCodecs;

private:
    SIPAccountsManager* m_manager;
};

class AccountAdvancedView : public AccPageView {
public:
    explicit AccountAdvancedView(IAccountsHost* host, QWidget* parent = nullptr);
    void setProfile(const AccountHandle& profile) override;
    void onPageActivated() override;
    AccountHandle getResultProfile();
    void setTunnel(bool focus);
    void setProxy(bool focus);

    QCheckBox *m_ckProxy, *m_ckTunnel, *m_ckProvLink;
    QLineEdit *m_edProxy, *m_edTunnelPass, *m_edTunnelPort;
    QLabel *m_lbTunnelPass, *m_lbTunnelPort;
    QComboBox *m_cbNAT, *m_cbDTMF, *m_cbTransport, *m_cbRTPMode, *m_cbKeepAlive, *m_cbRegTimeout;

private:
    // Selects the item whose tag matches, else the fallback item.
    static void select(QComboBox* box, int tag, int fallbackIndex);
};

class AccountCodecsView : public AccPageView {
public:
    AccountCodecsView(IAccountsHost* host, bool video, QWidget* parent = nullptr);
    void setProfile(const AccountHandle& profile) override;
    void onPageActivated() override;
    void moveSelected(int step);  // -1 up, +1 down; nothing at the ends or without a selection
    void reload();

    QListWidget* m_list;
    QPushButton *m_btnUp, *m_btnDown;

private:
    QVariantList& codecs();
    IAccountsHost* m_host;
    bool m_video;
    std::vector<int> m_rows;  // the codec list's index of each listed row
};

// "8000 Hz, <mono>" for "PCMU/8000/1"; empty for an id with fewer than two slashes.
QString decodeCodecInfo(const QString& id, const std::function<QString(const QString&)>& translate);
