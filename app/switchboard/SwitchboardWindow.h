// The switchboard window: a settings button and the manager layout with its three panels. The stored view
// mode selects nothing else (every mode builds the manager layout); a window without a layout always gets
// one. `registerSwitchboardWindows` makes the hub's openers open this window and the settings window.
//
// Main thread only; the window owns its layout and deletes itself when closed.
#pragma once

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class QToolButton;
class SwitchboardContent;

class SwitchboardWindow : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    static constexpr int kNoLayout = -12345;
    static constexpr int kDefaultMode = 5;

    explicit SwitchboardWindow(QWidget* parent = nullptr);

    QString getPersistName() const override { return QStringLiteral("SwitchboardWindow"); }
    bool isZoomedForPersist() const override { return false; }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;
    void closeWindow() override { close(); }
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;

    // -1 keeps the shown layout (and builds one when none is shown).
    void setTab(int mode) override;
    void updateSettings();
    void createSwitchboardView();
    void onBtnSettings();

    QToolButton* m_btnSettings;
    int m_nViewMode = kNoLayout;
    SwitchboardContent* m_currentView = nullptr;

private:
    bool m_closed = false;
};

// Registers "SwitchboardWindow" and "SwitchboardSettingsWindow" with the window controller.
void registerSwitchboardWindows();
