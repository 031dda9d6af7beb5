// The content of the main window: lays out the main panel (the display slot on top, the line row, the
// toolbar, the dial pad in its sliding container), the tab-list container and the splitter; places the
// search and status pop-ups; relays the lines' and the hub's reports to the display and the dial pad; is the
// target of the main menu (handlers and validation by tag) and shows the main window's alerts and the update
// announcement. It fills the hub's main-view slot. The display comes from another library through
// IDisplayPanel; the tab lists through ITabFactory. Main thread only.
#pragma once

#include "app/core/AlertWindow.h"
#include "app/core/HubViews.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/mainwindow/MwLines.h"

#include <QPointer>
#include <QRectF>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <vector>

class CompactSearchView;
class QAbstractButton;
class QAbstractAnimation;
class FwProfileManager;
class CompactStatusView;
class IDisplayPanel;
class IMainViewServices;
class ITabFactory;
class KeyboardFrameView;
class PhoneKeyboardContainer;
class PhoneLineView;
class PhoneStartupContainer;
class PhoneToolbarView;
class QAction;
class QMenu;
class QMenuBar;
class StartupSplitter;
struct SearchMatch;

class PhoneMainView : public QWidget,
                      public IMainView,
                      public IKeypadHost,
                      public IDisplayHost,
                      public AlertTarget {
    Q_OBJECT
public:
    // Layout of the main panel, in points from its top (the dial pad fills the rest).
    static constexpr double kMainPanelWidth = 279;
    static constexpr double kBLFPanelWidth = 200;
    static constexpr double kDisplayHeight = 105;
    static constexpr double kDisplayExpandedHeight = 164;
    static constexpr double kLinesHeight = 30;
    static constexpr double kToolbarHeight = 26;
    static constexpr double kKeyboardTop = kDisplayHeight + kLinesHeight + kToolbarHeight;
    static constexpr double kStatusHeight = 144;
    static constexpr int kSlideMs = 250;

    explicit PhoneMainView(QWidget* parent = nullptr);
    ~PhoneMainView() override;

    // ---- Wiring (the program's builder or a test) ----
    void setLineManager(IUiLineManager* manager);
    void setAudio(IUiAudio* audio);
    void setConferenceSession(IUiConferenceSession* session);
    void setTabFactory(ITabFactory* factory);
    void setServices(IMainViewServices* services);
    // The forwarding profiles of the status menu and the status pop-up.
    void setProfiles(FwProfileManager* profiles);
    // The display panel; `widget` is the same object as a QWidget. Placed at the next compact-mode change.
    void setDisplay(IDisplayPanel* display, QWidget* widget);
    // The hub's first-shown step (creates the engine bridge and the lines); run at the first drawing.
    std::function<void()> onFirstShown;

    // ---- IMainView ----
    QWidget* hubWindow() override { return window(); }
    void onColorSchemeChanged() override;
    void startupShowKeyboard(bool show, bool animated) override;
    void startupToggleKeyboard() override;
    void startupCreatePresenceView() override;
    void startupCreateContactsView() override;
    void startupCreateRecentsView(int missedEvent) override;
    void startupCreateVoicemailsView() override;
    void startupCreateChatsView() override;
    void startupCreateRecordingsView() override;
    void startupCreateScheduledConferencesView(bool flag) override;
    void startupCheckScheduledConferencesView() override;
    void showCompactStatus() override;
    void onQKAccountNameChanged() override;
    void promptNewAccount() override;

    // ---- IKeypadHost (the dial pad's boards) ----
    void switchToCallKeypad() override;
    void switchToCallKeyboard() override;
    void onDisplaySpeakerSettings() override;
    void onDisplayHelp(const QString& anchor) override { openHelp(anchor); }

    // ---- Relays to the display and the dial pad ----
    void onCurrentLineStateChanged(IUiLine* line);
    void onBackgroundLineStateChanged(IUiLine* line);
    void onTransferModeChanged(IUiLine* line);
    void onAudioDeviceChanged();
    void onAccountRegStateChanged() override;
    void onAccountAdded() { onAccountRegStateChanged(); }
    void onCurrentLineAccountChanged() { onAccountRegStateChanged(); }
    void onDisplayNumberChanged(bool empty, bool known) override;
    void switchToIdleKeypad(bool animated);
    void switchToCallKeypad(bool animated) override;
    void switchToCallKeyboard(bool animated) override;
    void onClickProfiles();
    void onClickForwardingRules();

    // ---- Tab search relays ----
    void startupFocusSearchBar() override;
    void startupOpenSearchBar(const QString& text);
    void startupClearSearchBar() override;
    void onStartupModeChanged();

    // ---- Dial pad container ----
    void showStartupKeyboard(bool show);
    bool keyboardHidden() const { return m_bCtKeyboardHidden; }
    // Shown frame of the dial-pad container, y from the main panel's bottom.
    QRectF keyboardRect() const { return m_rcCtKeyboard; }

    // ---- Pop-ups ----
    // The display's matches for the typed text; the vector is emptied.
    void showCompactSearch(const QString& text, std::vector<SearchMatch>& matches);
    // The display's hand-over: rows that are not SearchMatch values are skipped.
    void showCompactSearch(const QString& text, const QVariantList& matches) override;
    void compactSearchWantClose() override;
    void enableDisplay(bool enabled) override;
    void compactStatusWantClose() override;
    void delayedStatusClose();
    void onMainViewActiveChanged();

    // ---- Layout ----
    void onCompactModeChanged();
    void blockForBLFResize(int op);
    double getMainPanelWidth() const;

    // ---- Alerts and updates ----
    void onWMError(const QString& text);
    // A null reason: the PBX gave none.
    void onRequestWelcomeMailFailed(const QString& reason);
    void onRequestWelcomeMailOK();
    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override;
    void onUpdateAvailable(const QVariantMap& info) override;
    void announceUpdate(const QVariantMap& info);
    void onUpdateDownloaded(const QString& path) override;
    void onUpdateFailed() override;
    // The update badge at the view's top right (opens the updates window); an empty text removes it.
    void setUpdateBadge(const QString& text);
    QAbstractButton* updateBadge() const { return m_updateBadge; }

    // ---- Main menu (MainViewMenu.cpp) ----
    // Builds the main menu into the bar, validated by tag each time a menu opens.
    void buildMainMenu(QMenuBar* bar);
    void validateMenuItem(QAction* item, int tag);
    void onMenuAction(int tag);
    // Whether the window an item opens can be shown: its hub slot holds it or the hub can open it by name.
    bool canOpenWindow(int tag) const;

    // ---- Parts, for the window and the tests ----
    QWidget* mainPanel() const { return m_mainPanel; }
    PhoneLineView* lineView() const { return m_lines; }
    PhoneToolbarView* toolbar() const { return m_toolbar; }
    KeyboardFrameView* keyboard() const { return m_keyboard; }
    PhoneKeyboardContainer* keyboardContainer() const { return m_ctKeyboard; }
    PhoneStartupContainer* startupContainer() const { return m_ctStartup; }
    StartupSplitter* splitter() const { return m_startupSplitter; }
    CompactSearchView* compactSearch() const { return m_compactSearch; }
    CompactStatusView* compactStatus() const { return m_compactStatus; }
    IDisplayPanel* display() const;
    QWidget* displayWidget() const { return m_displayWidget; }
    bool firstDrawn() const { return m_bFirst; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void layoutMainPanel();
    void placeSearch();
    void placeUpdateBadge();
    void showAlert(int tag, const QString& message, const QStringList& buttons, const QVariant& object = {},
                   QMessageBox::Icon icon = QMessageBox::Warning);
    void openHelp(const QString& anchor);
    void hideKeyboardAnimated() { startupShowKeyboard(false, true); }
    bool hasPartners() const;
    void addMenuItems(QMenu* menu, const QList<int>& tags);
    bool tabAvailable(int tag) const;

    QWidget* m_mainPanel;
    QWidget* m_toolbarBar;
    PhoneToolbarView* m_toolbar;
    PhoneLineView* m_lines;
    PhoneKeyboardContainer* m_ctKeyboard;
    KeyboardFrameView* m_keyboard;
    PhoneStartupContainer* m_ctStartup;
    StartupSplitter* m_startupSplitter;
    CompactSearchView* m_compactSearch;
    CompactStatusView* m_compactStatus;
    IDisplayPanel* m_display = nullptr;
    QPointer<QWidget> m_displayWidget;
    IMainViewServices* m_services = nullptr;
    FwProfileManager* m_profiles = nullptr;
    QMenu* m_ctxMenuQueue = nullptr;
    QAbstractButton* m_updateBadge = nullptr;
    QMenu* m_ctxMenuStatus = nullptr;

    QPointer<QAbstractAnimation> m_slide;
    QRectF m_rcCtKeyboard;
    bool m_bFirst = false;
    bool m_bCtKeyboardHidden = false;
    bool m_bShowBLF = false;
    bool m_bSliding = false;
    int m_nBlfOp = 0;
    double m_sz = kMainPanelWidth;
};
