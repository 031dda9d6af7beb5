// The greetings window: for each of the six greeting slots (the default greeting and one per forwarding
// profile) chooses which file of the PBX's greetings folder plays, plays a greeting on the user's phone,
// uploads a WAV file into the folder or records one through the phone under a typed name. The PBX's answers
// arrive through the API client's greetings view slot; the window also fills the hub's greetings slot.
// Main thread only.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <array>
#include <memory>
#include "app/core/InputCaps.h"

#include "app/core/AlertWindow.h"
#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"
#include "app/core/ResetableTimer.h"
#include "app/kelvo/QKViews.h"

class GreetingsWindow : public ModalWindow, public IHubView, public QKGreetingsView, public AlertTarget {
    Q_OBJECT
public:
    static constexpr int kSlots = 6;  // the slot number is the greeting type of the requests
    static constexpr qint64 kMaxUploadBytes = caps::kGreetingFile;

    struct Slot {
        QComboBox* combo = nullptr;
        QLabel* image = nullptr;  // null for the default slot
        QLabel* name = nullptr;   // the status (or "Default") the slot's greeting is for
        QPushButton* browse = nullptr;
        QPushButton* play = nullptr;
        QPushButton* record = nullptr;
        QString current;  // the file the PBX plays for this slot; null: none named
    };

    explicit GreetingsWindow(QWidget* parent = nullptr);
    ~GreetingsWindow() override;

    QString getPersistName() const override { return QStringLiteral("GreetingsWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }

    // QKGreetingsView
    void onGotList(const QStringList& fileNames) override;
    void onGotGreetings(const Greetings* greetings) override;
    // IHubView: the hub's form, a null variant when the connection is lost.
    void onGotGreetings(const QVariant& greetings) override;
    // The forwarding profiles changed: the profile images take the profiles' names as tool tips.
    void onQKGotFwProfile();
    void onQKGotFwProfile(const QVariant&) override { onQKGotFwProfile(); }

    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override;

    void validateAndSet(int type);
    void playMenuItem(int type);
    void uploadAndSet(int type);
    void showRecordTab(int type);
    void onRecordDone(bool ok);

    bool connectionLost() const { return m_bConnectionLost; }
    int currentTab() const { return m_tab->currentIndex(); }
    const QStringList& files() const { return m_files; }
    // A chosen file is being read for its upload.
    bool readsUpload() const { return m_uploadReads > 0; }

    std::array<Slot, kSlots> m_slots;
    QStackedWidget* m_tab = nullptr;
    QLineEdit* m_edRecName = nullptr;
    QPushButton* m_btnRecOK = nullptr;
    QPushButton* m_btnRecCancel = nullptr;

private:
    void fillSlot(int type);
    void validatePlayButtons();
    void onUploadRead(int type, const QString& name, const caps::ReadResult& file);
    void doUploadAndSet(int type, const QString& name, const QByteArray& data);
    void doRecording(const QString& name, int type, bool record);
    void askOverwrite(int tag, const QString& name, const QByteArray& data, int type);
    void showAlert(const QString& text);
    QString selectedFile(int type) const;

    bool m_bConnectionLost = true;
    bool m_bCanPlayByClick = true;
    int m_nRecordType = -1;
    QStringList m_files;
    std::unique_ptr<ResetableTimer> m_playTimer;
    quint64 m_uploadAsked = 0;  // the latest choice of a file to upload: an earlier one's reading is dropped
    int m_uploadReads = 0;      // readings under way
};
