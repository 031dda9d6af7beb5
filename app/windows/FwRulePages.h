// The rule pages of the forwarding rules window: the common part (status message, override duration) and the
// pages for available-type and away-type profiles. A page edits the forwarding-profile manager's profile in
// place and sends it when a check box, a field or a page-less destination changes; a destination that needs
// details opens a destination page through `openDestination`. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <vector>

#include "app/core/AlertWindow.h"
#include "app/model/FwProfile.h"
#include "app/windows/FwDestinations.h"

class FwBasicView : public QWidget, public AlertTarget {
    Q_OBJECT
public:
    // One destination pop-up of the page.
    struct DestBinding {
        PopUpWithPrev* combo = nullptr;
        QPushButton* expand = nullptr;
        QLabel* label = nullptr;
        int slot = 0;  // rule slot 0..5
        bool dontForward = false;
        bool support302 = false;
        std::function<FwProfileDestPtr()> dest;
    };

    explicit FwBasicView(QWidget* parent = nullptr);

    void setProfile(const FwProfilePtr& profile) { m_profile = profile; }
    const FwProfilePtr& profile() const { return m_profile; }

    // Loads the page from the profile (nothing without one).
    virtual void onFwProfileUpdated();
    // Stores the page into the profile and sends it.
    virtual void applyFwSettings();
    virtual bool isResultOK() { return true; }
    void showProfileOverride(bool show);
    void onOverrideProfileChanged();
    void onQKCurrentProfileOverrideChanged();

    // A choice in a destination pop-up (the user's).
    void onDrop(int index);
    // Opens the destination page of the pop-up's entry.
    void onExpand(int index);

    // Whether the user changed a text field that was not sent yet.
    bool isDirty() const { return m_bDirty; }

    void alertDidEnd(AlertWindow*, qint64) override {}

    // Set by the rules view: opens a destination page (page kind = the entry's tag).
    std::function<void(int tag, const FwProfileDestPtr& dest, int slot, bool support302,
                       const QString& caption)>
        openDestination;

    std::vector<DestBinding> m_dests;
    QLabel* m_lbMessage = nullptr;
    QLineEdit* m_edMessage = nullptr;
    QGroupBox* m_boxOverrideProfile = nullptr;
    QComboBox* m_cbProfileOverrideRemainInStatus = nullptr;
    QWidget* m_viewOtherOptions = nullptr;

protected:
    // Adds a destination pop-up row to `layout`'s parent area.
    DestBinding& addDest(QWidget* parent, const char* comboName, const char* labelKey, int slot,
                         bool dontForward, bool support302, std::function<FwProfileDestPtr()> dest);
    void loadDest(const DestBinding& b);
    void enable(const DestBinding& b);
    void markDirty() { m_bDirty = true; }

    FwProfilePtr m_profile;
    bool m_bDirty = false;
};

class FwAvailableView : public FwBasicView {
    Q_OBJECT
public:
    explicit FwAvailableView(QWidget* parent = nullptr);
    void onFwProfileUpdated() override;
    void applyFwSettings() override;
    // With a session, a timeout outside 1..600 s shows the alert and answers false.
    bool isResultOK() override;

    QLineEdit* m_edUaTimeout = nullptr;
    QCheckBox* m_ckRing = nullptr;
    QCheckBox* m_ckMultipleCalls = nullptr;
};

class FwAwayView : public FwBasicView {
    Q_OBJECT
public:
    explicit FwAwayView(QWidget* parent = nullptr);
    void onFwProfileUpdated() override;
    void applyFwSettings() override;

    QCheckBox* m_ckIntVM = nullptr;
    QCheckBox* m_ckExtVM = nullptr;
};
