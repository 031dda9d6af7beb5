// The conference window: schedules a new audio conference or web meeting, changes an existing one, starts
// one at once, or adds participants to the private conference. Pages: 0 details, 1 web-meeting options,
// 4 participants, 5 phonebook picker (2 and 3 stay empty). A command keeps the window open, greyed, until the
// PBX answers; a refusal is shown and the input kept. Connection loss greys it; only the session's end, a
// deleted conference or a vanished web meeting closes it. Lives in the hub's and the API client's conference
// window slots while open. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <memory>

#include "app/core/AlertWindow.h"
#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"
#include "app/kelvo/QKViews.h"
#include "app/model/V15Conference.h"
#include "app/windows/ConferencePicker.h"

class NSBridge;
namespace participants {
struct CsvFile;
}

class V15NewConferenceWindow : public ModalWindow,
                               public IHubView,
                               public QKConferenceWindowView,
                               public AlertTarget {
    Q_OBJECT
public:
    enum Page { Details = 0, Options = 1, Participants = 4, Phonebook = 5 };
    static constexpr int kMaxNotes = 2000;

    explicit V15NewConferenceWindow(QWidget* parent = nullptr);
    ~V15NewConferenceWindow() override;

    QString getPersistName() const override { return QStringLiteral("V15NewConferenceWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;

    // IHubView
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }
    void updateWM(const QVariant& conference) override;
    void onConnectionLost() override;
    // A BridgePtr (the local bridge) or a null variant.
    void onQKGotBridges2(const QVariant& bridges) override;
    // A std::vector<ContactPtr> or a null variant.
    void onQKGotFullContacts(const QVariant& contacts) override;

    // QKConferenceWindowView
    void onPrivateConferenceEnded() override;
    void onAudioConferenceEnded(int32_t scheduleId) override;
    void onWebMeetingEnded() override;
    void onConferenceSaved(bool ok, const QString& message) override;

    void alertDidEnd(AlertWindow*, qint64) override {}

    void setWM(const V15ConferencePtr& conference);
    void onLocalBridge(const std::shared_ptr<NSBridge>& local);
    void onContacts(const std::vector<ContactPtr>* contacts);

    // Participants page.
    bool addExternal(const QString& name, const QString& entry, bool showError, bool reload);
    void onBtnExtAdd();
    void onEntryReturn();
    void onBtnImportCSV();
    // Reads the first non-empty file of `paths` off the window's thread, then onCsvRead().
    void onImportFiles(const QStringList& paths);
    void onCsvRead(const participants::CsvFile& file);
    void onWMError(const QString& text);

    // Details and options.
    void onCkType(bool audio);
    void onCbWmType();
    bool checkConsistence(bool startNow);
    void doWebMeeting(bool startNow);
    void updatePrivate();
    void onBtnGotoTab0();
    void gotoTab(int page);

    // Picker page.
    void onSearchChanged(const QString& text);
    void onPickerRowActivated(int row);

    int currentPage() const { return m_tab->currentIndex(); }
    V15Conference& conference() { return *m_conferenceData; }
    bool waitingForAnswer() const { return m_bWaiting; }
    bool connectionLost() const { return m_bConnectionLost; }
    const QStringList& fqdns() const { return m_fqdns; }

    QStackedWidget* m_tab = nullptr;
    QLineEdit* m_edSubject = nullptr;
    QPlainTextEdit* m_edNotes = nullptr;
    QLineEdit* m_edDuration = nullptr;
    QDateEdit* m_edDate = nullptr;
    QTimeEdit* m_edTime = nullptr;
    QCheckBox* m_ckTypeAudio = nullptr;
    QCheckBox* m_ckTypeVideo = nullptr;
    QLabel* m_lbPrivateCaption = nullptr;
    QCheckBox* m_ckAnnouncements = nullptr;
    QPushButton* m_btnSchedule = nullptr;
    QPushButton* m_btnStartNow = nullptr;
    QPushButton* m_btnOptions = nullptr;
    QComboBox* m_cbWmType = nullptr;
    QComboBox* m_cbWmLocation = nullptr;
    QComboBox* m_cbWmVideoBandwidth = nullptr;
    QCheckBox* m_ckPSOAudio = nullptr;
    QCheckBox* m_ckPSOVideo = nullptr;
    QCheckBox* m_ckPSOChat = nullptr;
    QCheckBox* m_ckWmParticipantControl = nullptr;
    QCheckBox* m_ckWmAllOrganizers = nullptr;
    QCheckBox* m_ckWmOrganizerFirst = nullptr;
    QCheckBox* m_ckWmHideNamers = nullptr;
    QLineEdit* m_edExtMail = nullptr;
    QPushButton* m_btnExtAdd = nullptr;
    QPushButton* m_btnImportCSV = nullptr;
    QTableWidget* m_listExternals = nullptr;
    QLabel* m_lbExternalInfo = nullptr;
    QPushButton* m_btnGotoTab0 = nullptr;
    QPushButton* m_btnAddFromPhonebook = nullptr;
    QLineEdit* m_searchPhonebook = nullptr;
    QTableWidget* m_listPhonebook = nullptr;

private:
    QWidget* buildDetailsPage();
    QWidget* buildOptionsPage();
    QWidget* buildParticipantsPage();
    QWidget* buildPickerPage();
    void updateUI();
    void updateTypeUI();
    void fillWmType();
    void fillWmServersInfo();
    void fillWmServers(const QVariantList& servers);
    void fillBitrates(QComboBox* menu, const QVariantList& rates, int defaultRate);
    void syncOptionsForWmType(bool keep);
    void reloadParticipants();
    void reloadPicker();
    void askForPickerFill();
    void setWaiting(bool waiting);
    bool isWebMeeting() const { return !m_conferenceData->m_bIsPrivate && !m_conferenceData->m_bIsAudio; }

    V15ConferencePtr m_conferenceData;
    std::unique_ptr<ConferencePicker> m_picker;
    bool m_bForUpdate = false;
    int m_nWmType = 2;
    QStringList m_fqdns;
    bool m_bConnectionLost = true;
    bool m_bWaiting = false;
};
