// The display panel: the strip at the top of the main window that shows the number being typed, the party it
// resolves to, the current line's state with its call timer, the account and API status line and a row of
// counter icons. It is the one display (IDisplayPanel): the hub, the line side, the main view, the dial pad
// and the tab lists drive it through the gd operations; the hub's current-display slot holds it once
// gdMakeDisplay has placed it.
//
// Number entry and name resolution live in CompactDisplayViewNumber.cpp, the line status and timer in
// CompactDisplayViewLine.cpp, the status line, counters, menu, drops and background in
// CompactDisplayViewStatus.cpp, the notices in CompactDisplayViewNotice.cpp. The lines, the sound manager,
// the redial list and the main view are set by whoever builds the window (non-owning); an unset one is
// skipped. Main thread only; delayed work runs on the hub's main loop and dies with the display.
#pragma once

#include "app/core/ColorSchemeAware.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/mainwindow/MwLines.h"

#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>

class FancyLabel;
class ImageView;
class LastDials;
class QAction;
class QFrame;
class QLabel;
class QListView;
class QMenu;
class QMimeData;
class RecentNotices;

// The common base of displays; nothing of its own.
class GenericDisplayView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A coloured background bar of the display; draws nothing without a colour.
class CompactBarView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setBackgroundColor(const QColor& colour);
    QColor backgroundColor() const { return m_bkgColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_bkgColor;
};

// The white frame behind the typed number; a press runs its action 0.1 s later.
class CompactNumberFrameView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setClickAction(std::function<void()> action) { m_action = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_action;
};

class CompactDisplayView : public GenericDisplayView, public IDisplayPanel, public ColorSchemeAware {
    Q_OBJECT
public:
    static constexpr int kHeight = 105;
    // The smallest text size (points) of the call's name, company and group.
    static constexpr double kReadableFloor = 11;
    // How long a notice that shows whole stays: three seconds to see it, and the time to read it at about
    // twenty characters a second, up to a limit. One cut to fit stays until it is opened; a later notice
    // waits until the one on show has had the shortest time.
    static constexpr std::chrono::milliseconds kNoticeShortest{3000};
    static constexpr std::chrono::milliseconds kNoticeLongest{12000};
    static std::chrono::milliseconds noticeTime(const QString& text);
    // The longest notice kept whole (a PBX's reason, cut to 400 characters where it is read, and the words
    // around it), and how many may wait.
    static constexpr qsizetype kNoticeText = 512;
    static constexpr qsizetype kNoticesWaiting = 8;

    explicit CompactDisplayView(QWidget* parent = nullptr);
    ~CompactDisplayView() override;

    // ---- Wiring ----
    void setLineManager(IUiLineManager* manager) { m_lines = manager; }
    void setAudio(IUiAudio* audio) { m_audio = audio; }
    void setLastDials(LastDials* dials) { m_lastDials = dials; }
    // The main view: search pop-up, dial-pad container and key routing (see keyPressEvent).
    void setDisplayHost(IDisplayHost* host) override { m_host = host; }

    // ---- IHubView ----
    QWidget* hubWindow() override { return window(); }
    void onColorSchemeChanged() override;

    // ---- IGenericDisplay ----
    void gdMakeFirstResponder(bool) override;
    void gdOnTimer() override { onTimer(); }
    void gdOnQKConnectionStatusChanged(const QString& status, bool error, bool active) override {
        onQKConnectionStatusChanged(status, error, active);
    }
    void gdShowNotice(const QString& text) override { showNotice(text); }
    void gdOnMissedCall() override { onMissedCall(); }
    void gdOnAbandonedQueueCall() override { onAbandonedQueueCall(); }
    void gdOnQKQueueStatusChanged() override { onQKQueueStatusChanged(); }
    void gdOnQueueMemberStatusChanged() override { hideBarIcons(); }
    void gdOnQKVoicemailsChanged() override { onQKVoicemailsChanged(); }
    void gdOnABPickedContact(const DialPick& pick, double delay) override;
    void gdOnPasteFromHotkey() override { onPasteFromHotkey(); }
    void gdOnBackgroundImageChanged() override;
    void gdOnOutsideNumber(const QString& number) override;
    void gdOnClickKey(const QString& digit) override { onClickKey(digit); }
    void gdOnKeyPressed(const QKeyEvent& event) override { onKeyPressed(event); }

    // ---- IDisplayPanel ----
    double gdGetCompactSearchWidth() const override;
    void gdOnBLFShown() override;
    IUiLine* gdGetOwnerLine() const override { return m_ownerLine; }
    void gdSetOwnerLine(IUiLine* line) override { setOwnerLine(line); }
    void gdMakeDisplay(QWidget* parent) override;
    void gdRemoveDisplay() override;
    TextFieldState gdStateGetAccountName() const override;
    void gdStateSetAccountName(const std::optional<TextFieldState>& state) override;
    TextFieldState gdStateGetQKStatus() const override;
    void gdStateSetQKStatus(const std::optional<TextFieldState>& state) override;
    TextFieldState gdStateGetLineStatus() const override;
    void gdStateSetLineStatus(const std::optional<TextFieldState>& state) override;
    void gdOnQKStatusChanged(const QString& status) override { onQKStatusChanged(status); }
    void gdOnSIPEngineStopped(const QString& reason) override { onSIPEngineStopped(reason); }
    void gdOnSIPEngineStarted() override { onSIPEngineStarted(); }
    void gdOnLineOpenedByClick(const QString& number, IUiLine* line) override {
        onLineOpenedByClick(number, line);
    }
    void gdRenderLineStatus() override { renderLineStatus(); }
    void gdOnQKAccountNameChanged() override { onQKAccountNameChanged(); }
    void gdOnTransferModeChanged() override { onTransferModeChanged(); }
    void gdOnAudioDeviceChanged() override { renderLineStatus(); }
    void gdOnSIPCurrentLineStateChanged(IUiLine* line) override { onSIPCurrentLineStateChanged(line); }
    void gdOnSIPBackgroundLineStateChanged(IUiLine*) override {}
    void gdOnQKExtensionInfoChanged() override { onQKExtensionInfoChanged(); }
    void gdOnAddNumberToNewContact() override { onAddNumberToNewContact(); }
    void gdOnNewChatsChanged() override { hideBarIcons(); }
    void gdOnQKGotFwProfile() override { onQKGotFwProfile(QVariant()); }
    void gdOnQKGotFwCustomParams() override { onQKGotFwCustomParams(QVariant()); }
    void gdOnQKGotFwProfile(const QVariant& profile) override { onQKGotFwProfile(profile); }
    void gdOnQKGotFwCustomParams(const QVariant& profile) override { onQKGotFwCustomParams(profile); }
    std::optional<QString> gdGetLineDisplayedNumber(int lineIndex) const override {
        return getLineDisplayedNumber(lineIndex);
    }
    void gdOnConferenceRefresh() override { onConferenceRefresh(); }

    // ---- Number entry (CompactDisplayViewNumber.cpp) ----
    // Shows a number and what it resolves to; answers whether the number is known (a contact, a special
    // name, or no valid number at all).
    bool setUserNumber(const QString& number, bool hideLogo);
    void onKeyPressed(const QKeyEvent& event);
    void onClickKey(const QString& key);
    void onUserNumberClicked() { onClickKey(QString()); }
    void onTransferModeChanged();
    void onLineOpenedByClick(const QString& number, IUiLine* line);
    void onABPickedContact(const DialPick& pick);
    void onAddNumberToNewContact();
    void onPasteFromHotkey();
    // The typed text (the number label's text).
    QString typedText() const;

    // ---- Line status and timer (CompactDisplayViewLine.cpp) ----
    void setOwnerLine(IUiLine* line);
    void onSIPCurrentLineStateChanged(IUiLine* line);
    void doExitTransferAfterFail(int lineIndex);
    void renderLineStatus();
    void onTimer() override;
    void showCallDuration();
    std::optional<QString> getLineDisplayedNumber(int lineIndex) const;
    void onConferenceRefresh();
    void onQKAccountNameChanged();
    void onQKConnectionStatusChanged(const QString& text, bool error, bool active);
    void onSIPEngineStarted();
    void onSIPEngineStopped(const QString& text);
    void onBecomeDisplay();

    // ---- Status line, counters, menu, drops, background (CompactDisplayViewStatus.cpp) ----
    void onQKStatusChanged(const QString& text);
    void onQKGotFwProfile(const QVariant& profile) override;
    void onQKGotFwCustomParams(const QVariant& profile) override;
    void showQKStatusAndMessage();
    void onMissedCall() override;
    void onAbandonedQueueCall() override;
    void onQKVoicemailsChanged();
    void updateVMIcons();
    void onQKQueueStatusChanged();
    void onQKExtensionInfoChanged();
    void hideIcons();
    void hideBarIcons();
    void onCompactStatusViewChanged();
    // Reads and decodes the picture off the window's thread and shows it when it comes back (the last one
    // asked for wins); an unloadable picture leaves the current one, with a log line. Empty: none.
    void installBackgroundImage(const QString& path);
    void onClickStatus();
    void onImgKeyboardClicked();
    void onImgChatsClicked();
    void onImgVoicemailClicked();
    void onImgQueueClicked();
    void onImgAbandonedQueueCallsClicked();
    void onImgMissedCallsClicked();
    void onImgCtxMenuClicked();
    // Enables and titles a display-menu item by its tag.
    void validateMenuItem(QAction* item, int tag);
    // The one file of a drag that the display takes (by its exact suffix); empty otherwise.
    static QString getDraggedFile(const QMimeData* data);

    // ---- State, for the main view's hand-over and for tests ----
    bool isDisplayEnabled() const { return m_bDisplayEnabled; }
    bool drawsLogo() const { return m_bDrawLogo; }
    bool hasBackgroundImage() const { return !m_imgBackground.isNull(); }
    // A background picture is being read.
    bool readsBackgroundImage() const { return m_backgroundReads > 0; }
    bool isCompactStatusExpanded() const { return m_bCompactStatusExpanded; }
    // The whole text of the notice on show (its line may show only the start), or nothing.
    QString noticeText() const { return m_strNotice; }
    // The last notices, whole, newest first: those a key, a call or a later notice ended unread among them.
    const RecentNotices& recentNotices() const { return *m_recentNotices; }
    // Opens the recent notices whole in the notice's pop-up (the display menu's item).
    void openRecentNotices();

    // The views (the interface file's outlets).
    FancyLabel* m_edUserNumber;
    QLabel* m_edUserPlaceholder;
    CompactNumberFrameView* m_compactNumberFrame;
    FancyLabel* m_lbUserNumber;
    FancyLabel* m_lbUserName;
    FancyLabel* m_lbCompany;
    FancyLabel* m_lbGroup;
    FancyLabel* m_lbLineStatus;
    FancyLabel* m_lbCallDuration;
    ImageView* m_imgPuppet;
    FancyLabel* m_lbProfileStatus;
    FancyLabel* m_lbQKStatus;
    ImageView* m_imgQKStatus;
    CompactBarView* m_topBar;
    CompactBarView* m_logoBar;
    CompactBarView* m_middleBar;
    CompactBarView* m_keypadBar;
    ImageView* m_imgLogo;
    ImageView* m_imgVoicemail;
    ImageView* m_imgChats;
    ImageView* m_imgMissedCalls;
    ImageView* m_imgAbandonedQueueCalls;
    ImageView* m_imgQueue;
    ImageView* m_imgKeyboard;
    ImageView* m_imgCtxMenu;
    FancyLabel* m_lbBLF;
    QMenu* m_ctxMenuEdit;
    QMenu* m_ctxMenuTheme;

    // The more-menu button's three dots in `ink`.
    static QPixmap moreMenuPicture(const QColor& ink);

    // The icons' tags: new voicemails (-1 unknown) and queue log-in (1 in, 0 out).
    int voicemailTag() const { return m_nVoicemailTag; }
    int queueTag() const { return m_nQueueTag; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildViews();
    void buildMenu();
    void layoutViews();
    void awake();
    bool typingAllowed() const;
    int ownerStatus() const;
    bool entryState() const;
    int transferMode() const;
    bool attendedLineSet() const;
    void stopBusyAndDial();
    void releaseCurrentLine();
    void later(int ms, std::function<void()> task);
    void setLineStatusText(const QString& text);
    // The API status and the line status share their row: each gets the width its text needs, and when
    // both do not fit, neither less than half unless the other needs less.
    void layoutStatusRow();
    // A notice (a failure's reason, a call's closing text) shows over the call's rows, word-wrapped at the
    // readable size, as much of it as fits; the line-status field keeps the status of the line shown. A
    // click on it opens it whole (CompactDisplayViewNotice.cpp). A key or a call's state ends it at once,
    // with those waiting; every notice stays whole in the recent notices, the display menu's item.
    void buildNotice();
    void showNotice(const QString& text);
    void presentNotice(const QString& text);
    void hideNotice();
    void endNotice();
    void openNotice();
    // The pop-up over the notice's place, as wide as the display, showing one notice or the list.
    void preparePopup(bool list);
    void placeNotice();
    void setIconTooltip(ImageView* icon, const QString& text);
    QString pasteboardNumber() const;
    void pasteIntoNumber();
    void dialPasteboard();
    void passFwProfile(const QVariant& profile, bool customParams);
    void readFwProfile(const QVariant& profile);
    void showCurrentProfileImage();
    // The status picture in the form that stands out from what lies under it: the top bar's colour, or the
    // background picture where one shows.
    void showStatusPicture();
    QColor statusGround() const;
    void paintBackground(QPainter& p) const;

    IUiLineManager* m_lines = nullptr;
    IUiAudio* m_audio = nullptr;
    LastDials* m_lastDials = nullptr;
    IDisplayHost* m_host = nullptr;

    IUiLine* m_ownerLine = nullptr;
    bool m_bDisplayEnabled = false;
    bool m_bDrawLogo = true;
    QString m_callNumber;
    QPixmap m_imgUser;
    bool m_bSIPEngineStarted = false;
    bool m_bSIPError = false;
    QString m_strFatalError;
    QString m_strLastProfileStatus;
    QLabel* m_lbNotice;                   // the notice, hidden when none
    int m_nNotice = 0;                    // the notice's number: a later one outlives an earlier one's timer
    QString m_strNotice;                  // its whole text
    bool m_bNoticeCut = false;            // its line shows only the start
    bool m_bNoticeLingered = false;       // it has had the shortest time
    QStringList m_noticesWaiting;         // later notices, oldest first
    QFrame* m_noticeWhole = nullptr;      // the pop-up that shows a notice whole, made when first opened,
    QLabel* m_noticeWholeText = nullptr;  // with one notice
    QListView* m_noticeList = nullptr;    // or the recent ones
    RecentNotices* m_recentNotices;       // owned (a child)

    QString m_strQKStatus;
    QString m_strQKStatusMessage;
    QString m_strQKStatusImage;  // the status picture's name
    QPixmap m_imgBackground;
    quint64 m_backgroundAsked = 0;  // the installBackgroundImage() calls so far: the last one's picture shows
    int m_backgroundReads = 0;      // readings not yet back
    bool m_bCompactStatusExpanded = false;
    bool m_bHideVoicemails = true;
    bool m_bHideChats = true;
    bool m_bHideMissedCalls = true;
    bool m_bHideAQCalls = true;
    int m_nVoicemailTag = -1;
    int m_nQueueTag = 0;
    double m_xIcons = 0;
    double m_cxVoicemail = 0, m_cxChats = 0, m_cxMissedCalls = 0, m_cxAQCalls = 0, m_cxQueue = 0;
};
