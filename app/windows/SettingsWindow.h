// The preferences window: four tabs editing the application settings (settings.xml through Preferences), the
// active account's idle-status settings (through the session) and the hub's auto-answer switch. Devices and
// volumes change live; the theme applies at once; a language change asks for a restart; closing restarts the
// engine when a setting the engine reads at start changed, and reinstalls the hot key when it changed. Lives
// in the hub's settings-window slot while open. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "app/core/AlertWindow.h"
#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class Preferences;

class SettingsWindow : public ModalWindow, public IHubView, public AlertTarget {
    Q_OBJECT
public:
    static constexpr int kSliderSteps = 100;

    explicit SettingsWindow(QWidget* parent = nullptr);

    QString getPersistName() const override { return QStringLiteral("SettingsWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;

    // IHubView
    QWidget* hubWindow() override { return this; }
    void closeWindow() override { closeSettings(); }
    void onColorSchemeChanged() override;
    void switchToTab(int tab) override;
    void onConnectionLost() override;
    void onQKGotFwProfile(const QVariant& profile) override;

    void onConnectionOn();
    void syncProfiles();
    // The sound manager's reports.
    void onMicVolumeChanged(float level);
    void onSpeakerVolumeChanged(float level);
    void onRingingVolumeChanged(float level);
    void onAudioSystemChanged();
    // Refills one device list keeping its selection (the list's menu is opening).
    void refillDevices(QComboBox* combo);

    // Remembers the tab, stores the pending fields once, then closes.
    void closeSettings();
    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override;
    void changeLanguage(int tag);

    // The process-wide remembered tab.
    static int rememberedTab();

    QTabWidget* m_tab = nullptr;
    QCheckBox* m_ckUseIdle = nullptr;
    QComboBox* m_cbIdleProfile = nullptr;
    QComboBox* m_cbIdleTimeout = nullptr;
    QPushButton* m_btnFwRules = nullptr;
    QPushButton* m_btnAccounts = nullptr;
    QComboBox* m_cbMicrophone = nullptr;
    QComboBox* m_cbSpeaker = nullptr;
    QComboBox* m_cbRinging = nullptr;
    QSlider* m_slMicVolume = nullptr;
    QSlider* m_slSoundsVolume = nullptr;
    QSlider* m_slRingVolume = nullptr;
    QSlider* m_slVoiceVolume = nullptr;
    QCheckBox* m_ckUseVideo = nullptr;
    QComboBox* m_cbVideoSource = nullptr;
    QComboBox* m_cbCallType = nullptr;
    QLineEdit* m_edFirstRTPPort = nullptr;
    QLineEdit* m_edLocalPort = nullptr;
    QCheckBox* m_ckKeepAlive = nullptr;
    QCheckBox* m_ckAutoAnswer = nullptr;
    QCheckBox* m_ckStealFocus = nullptr;
    QCheckBox* m_ckHotKey = nullptr;
    QComboBox* m_cbHotKey = nullptr;
    QComboBox* m_cbTheme = nullptr;
    QPushButton* m_btnBrowseBackgroundImage = nullptr;
    QPushButton* m_btnResetBackgroundImage = nullptr;
    QCheckBox* m_ckLaunchApp = nullptr;
    QLineEdit* m_edAppPath = nullptr;
    QPushButton* m_btnBrowseApp = nullptr;
    QLineEdit* m_edAppParams = nullptr;
    QLabel* m_imgTipAppParams = nullptr;
    QComboBox* m_cbAppNotify = nullptr;
    QComboBox* m_cbLanguage = nullptr;

private:
    QWidget* buildBehaviourTab();
    QWidget* buildAudioTab();
    QWidget* buildAdvancedTab();
    QWidget* buildLanguageTab();
    void fillDriverList(QComboBox* combo, const QString& storedUid, bool output, bool keepSelection);
    void fillIdleParams();
    void onUseIdleChanged();
    void onDeviceChosen(QComboBox* combo);
    void updateLaunchAppUI();
    void checkBackgroundImage();
    void save();
    void storePendingFields();

    Preferences* m_prefs2 = nullptr;
    // Taken at open, compared at close.
    int m_firstRTP = 0;
    int m_localPort = 0;
    bool m_bUseVideo = false;
    bool m_bAutoSendVideo = false;
    QString m_strVideoCapture;
    bool m_bUseHotKey = false;
    QString m_strHotKey;
    QString m_strAvailable, m_strAvailable2, m_strAway, m_strOutOfOffice, m_strOutOfOffice2;
    bool m_bConnectionLost = true;
};
