// Recording fakes of what the main window and its main view are handed: the display panel, the tab
// factory, the tones, the program's services and a window opener that knows some names.
#pragma once

#include "app/core/PhoneEngine.h"
#include "app/core/tests/HubFakes.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/mainwindow/MainViewDeps.h"
#include "app/mainwindow/StartupView.h"
#include "app/mainwindow/UiNotifications.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

class FakePanel : public QWidget, public IDisplayPanel {
public:
    QStringList calls;
    double searchWidth = 200;
    IUiLine* owner = nullptr;
    TextFieldState account{"Office", {}, false};

    double gdGetCompactSearchWidth() const override { return searchWidth; }
    void gdOnBLFShown() override { calls << "gdOnBLFShown"; }
    IUiLine* gdGetOwnerLine() const override { return owner; }
    void gdSetOwnerLine(IUiLine*) override { calls << "gdSetOwnerLine"; }
    void gdMakeDisplay(QWidget* parent) override {
        calls << "gdMakeDisplay";
        setParent(parent);
        theEngine->m_display.set(static_cast<IGenericDisplay*>(this), this);
    }
    void gdRemoveDisplay() override { calls << "gdRemoveDisplay"; }
    TextFieldState gdStateGetAccountName() const override { return account; }
    void gdStateSetAccountName(const std::optional<TextFieldState>&) override { calls << "setAccountName"; }
    TextFieldState gdStateGetQKStatus() const override { return {}; }
    void gdStateSetQKStatus(const std::optional<TextFieldState>&) override { calls << "setQKStatus"; }
    TextFieldState gdStateGetLineStatus() const override { return {}; }
    void gdStateSetLineStatus(const std::optional<TextFieldState>&) override { calls << "setLineStatus"; }
    void gdOnQKStatusChanged(const QString&) override {}
    void gdOnSIPEngineStopped(const QString&) override {}
    void gdOnSIPEngineStarted() override {}
    void gdOnLineOpenedByClick(const QString&, IUiLine*) override {}
    void gdRenderLineStatus() override { calls << "gdRenderLineStatus"; }
    void gdOnQKAccountNameChanged() override { calls << "gdOnQKAccountNameChanged"; }
    void gdOnTransferModeChanged() override { calls << "gdOnTransferModeChanged"; }
    void gdOnAudioDeviceChanged() override { calls << "gdOnAudioDeviceChanged"; }
    void gdOnSIPCurrentLineStateChanged(IUiLine*) override { calls << "gdOnSIPCurrentLineStateChanged"; }
    void gdOnSIPBackgroundLineStateChanged(IUiLine*) override {
        calls << "gdOnSIPBackgroundLineStateChanged";
    }
    void gdOnQKExtensionInfoChanged() override {}
    void gdOnAddNumberToNewContact() override {}
    void gdOnNewChatsChanged() override {}
    using IDisplayPanel::gdOnQKGotFwCustomParams;
    using IDisplayPanel::gdOnQKGotFwProfile;
    void gdOnQKGotFwProfile() override {}
    void gdOnQKGotFwCustomParams() override {}
    std::optional<QString> gdGetLineDisplayedNumber(int) const override { return std::nullopt; }
    void gdOnConferenceRefresh() override {}
    void gdShowNotice(const QString& text) override { calls << "gdShowNotice " + text; }
    void gdMakeFirstResponder(bool) override {
        calls << "gdMakeFirstResponder";
        setFocus(Qt::OtherFocusReason);
    }
    FakePanel() { setFocusPolicy(Qt::StrongFocus); }
};

// A tab list that records the main view's relays.
class FakeTab : public StartupView, public IStartupTab {
public:
    explicit FakeTab(QString name, QStringList* log) : name(std::move(name)), log(log) {}
    QString name;
    QStringList* log;
    void setMissedEvent(int e) override { *log << QString("%1.setMissedEvent %2").arg(name).arg(e); }
    void setShowAddParticipants() override { *log << name + ".setShowAddParticipants"; }
    void openSearchBar(const QString& t) override { *log << name + ".openSearchBar " + t; }
    void onCompactModeChanged() override {
        ++modeChanges;
        StartupView::onCompactModeChanged();
    }
    int modeChanges = 0;
};

class FakeTabs : public ITabFactory {
public:
    QSet<QString> names;
    QSet<QString> compact;  // tabs that configure themselves in compact mode
    QStringList log;
    int created = 0;
    bool hasTab(const QString& name) const override { return names.contains(name); }
    StartupView* createTab(const QString& name) override {
        if (!names.contains(name))
            return nullptr;
        ++created;
        auto* tab = new FakeTab(name, &log);
        if (compact.contains(name))
            tab->configure(name, true);
        return tab;
    }
};

class FakeTones : public IWindowTones {
public:
    QStringList calls;
    bool canPlay = true;
    void ringingStop() override { calls << "ringingStop"; }
    void callingStart() override { calls << "callingStart"; }
    void callingStop() override { calls << "callingStop"; }
    void dialtoneStop() override { calls << "dialtoneStop"; }
    void intercomStop() override { calls << "intercomStop"; }
    void busyStop() override { calls << "busyStop"; }
    void stopITunes() override { calls << "stopITunes"; }
    void startRinging(IUiLine*) override { calls << "startRinging"; }
    void startTweeting() override { calls << "startTweeting"; }
    bool canPlayCalling(IUiLine*) const override { return canPlay; }
};

class FakeServices : public IMainViewServices {
public:
    QStringList calls;
    int session = 7;
    bool override_ = false;
    bool accounts = true;
    bool chat = false;
    bool patchAccountsMenu(QAction*) override { return accounts; }
    bool chatMenuEnabled() const override { return chat; }
    int sessionNumber() const override { return session; }
    bool requestWelcomeEmail() override {
        calls << "requestWelcomeEmail";
        return true;
    }
    void setHasUpdates(bool has, const QString& f) override {
        calls << QString("setHasUpdates %1 %2").arg(has).arg(f);
    }
    bool currentProfileOverride() const override { return override_; }
    void setBadgeLabel(const QString& t) override { calls << "badge " + t; }
    bool openUrl(const QUrl& u) override {
        calls << "open " + u.toString();
        return browser;
    }
    bool browser = true;  // whether a link opens
    void getMyProfile() override { calls << "getMyProfile"; }
};

class NamedOpener : public FakeOpener {
public:
    using FakeOpener::FakeOpener;
    QSet<QString> names;
    bool canOpen(const QString& name) const override { return names.contains(name); }
};

// Every named notification posted while it lives.
struct PostedNames {
    QStringList names;
    QObject context;
    PostedNames() {
        QObject::connect(&ui::Notifications::center(), &ui::Notifications::posted, &context,
                         [this](const QString& n) { names << n; });
    }
};
