/*
 * Builds the main window's content and keeps its parts placed, while the display, dial pad and tab
 * lists do their own work. The first paint runs onCompactModeChanged, which lays out the panel and
 * places the display, then posts onFirstShown; each resize lays out again. layoutMainPanel
 * computes m_rcCtKeyboard, and the dial-pad slide reads it, with m_bSliding keeping the layout and
 * a running slide from moving the pad at once. Line and account reports pass straight through to
 * the display, if there is one, and to the dial pad. The engine, services and display may all be
 * absent, so they are tested before use.
 */
#include "app/mainwindow/PhoneMainView.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/CompactSearchView.h"
#include "app/mainwindow/CompactStatusView.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/mainwindow/KeyboardFrameView.h"
#include "app/mainwindow/MainContainers.h"
#include "app/mainwindow/MainViewDeps.h"
#include "app/mainwindow/MwShared.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneToolbarView.h"
#include "app/mainwindow/StartupView.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/UiFrames.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/model/SearchMatch.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Posted after the status pop-up opens or closes, once theEngine->m_bCompactStatusShown holds the
// new state, so an observer can read it there.
const QString kCompactStatusViewChanged = QStringLiteral("kCompactStatusViewChanged");

}  // namespace

// Members are initialised in the header's order, not this list's: m_mainPanel must stay declared
// first because the parts below take it as parent. The two pop-ups are children of the view
// itself, so they can be wider than the main panel when the BLF area takes part of the width.
PhoneMainView::PhoneMainView(QWidget* parent)
    : QWidget(parent),
      m_mainPanel(new QWidget(this)),
      m_toolbarBar(new QWidget(m_mainPanel)),
      m_toolbar(new PhoneToolbarView(m_toolbarBar)),
      m_lines(new PhoneLineView(m_mainPanel)),
      m_ctStartup(new PhoneStartupContainer(m_mainPanel)),
      m_startupSplitter(new StartupSplitter(m_mainPanel)),
      m_compactSearch(new CompactSearchView(this)),
      m_compactStatus(new CompactStatusView(this)) {
    setObjectName(QStringLiteral("PhoneMainView"));
    // The view must be able to take focus, or keyPressEvent and keyReleaseEvent would get no typed
    // keys to hand to the dial pad.
    setFocusPolicy(Qt::StrongFocus);
    // The splitter lies under the line row and the toolbar; the dial pad covers the tab list while shown.
    m_startupSplitter->lower();
    // Made after m_ctStartup because a new child is stacked on top of its siblings, which puts the
    // dial pad over the tab lists. The toolbar and the line row are raised again below for the
    // same reason.
    m_ctKeyboard = new PhoneKeyboardContainer(m_mainPanel);
    m_keyboard = new KeyboardFrameView(m_ctKeyboard);
    m_keyboard->setHost(this);
    m_ctKeyboard->setAutoFillBackground(false);
    m_toolbarBar->raise();
    m_lines->raise();
    m_compactSearch->hide();
    m_compactStatus->hide();
    m_compactStatus->setMainView(this);
    m_compactSearch->setMainView(this);
    if (theEngine) {
        // A copy, not a live link: blockForBLFResize reads the flag again when a BLF resize ends.
        m_bShowBLF = theEngine->m_bBLFLayout;
        theEngine->m_mainView.set(this);
    }
    ui::Notifications::observe(mw::kMainWindowActiveChanged, this, [this] { onMainViewActiveChanged(); });
    corelog::write(QStringLiteral("WND: PhoneWindow opened"));
}

PhoneMainView::~PhoneMainView() {
    // A display that outlives this view must not keep it as host. display() gives null if the
    // widget is already gone, so a destroyed panel is not called.
    if (IDisplayPanel* d = display())
        d->setDisplayHost(nullptr);
}

void PhoneMainView::setLineManager(IUiLineManager* manager) {
    m_lines->setLineManager(manager);
    m_keyboard->setLineManager(manager);
}

void PhoneMainView::setAudio(IUiAudio* audio) {
    m_keyboard->setAudio(audio);
}

void PhoneMainView::setConferenceSession(IUiConferenceSession* session) {
    m_keyboard->setConferenceSession(session);
}

void PhoneMainView::setTabFactory(ITabFactory* factory) {
    m_ctStartup->setTabFactory(factory);
}

// The services are not owned and may be null; each use below tests m_services first.
void PhoneMainView::setServices(IMainViewServices* services) {
    m_services = services;
    m_compactStatus->setServices(services);
}

void PhoneMainView::setProfiles(FwProfileManager* profiles) {
    m_profiles = profiles;
    m_compactStatus->setProfiles(profiles);
}

void PhoneMainView::setDisplay(IDisplayPanel* display, QWidget* widget) {
    // The old display loses its host before the new one gets it, so two panels do not report to
    // this view. Setting the same display again skips the detaching.
    if (m_display && m_display != display)
        m_display->setDisplayHost(nullptr);
    m_display = display;
    m_displayWidget = widget;
    if (m_display)
        m_display->setDisplayHost(this);
    // Before the first paint nothing is placed here, since paintEvent will call
    // onCompactModeChanged itself. After it, the new display has to be placed at once.
    if (m_bFirst)
        onCompactModeChanged();
}

// m_display is a plain pointer to an object this view does not control. The QPointer to the same
// object as a widget turns null when it is destroyed, so callers should use this method and not
// m_display.
IDisplayPanel* PhoneMainView::display() const {
    return m_displayWidget ? m_display : nullptr;
}

// ---------------------------------------------------------------- drawing and layout

void PhoneMainView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mw::windowBackground());
    if (m_bFirst)
        return;
    // Set before the placement, so this part runs for one paint only and later paints just fill
    // the background.
    m_bFirst = true;
    m_compactSearch->hide();
    onCompactModeChanged();
    // The first-shown step builds windows and lists: it runs on the next pass, not inside the paint.
    mw::hubLoop().post(
        [this] {
            // Nobody need have set the step, and calling an empty std::function throws.
            if (onFirstShown)
                onFirstShown();
        },
        this);
}

void PhoneMainView::resizeEvent(QResizeEvent*) {
    // The panel goes first: it resizes the display, which placeSearch then asks for the pop-up's
    // width.
    layoutMainPanel();
    placeSearch();
    placeUpdateBadge();
    if (m_compactStatus->isExpanded())
        m_compactStatus->setGeometry(2, 60, width() - 4, int(kStatusHeight));
}

double PhoneMainView::getMainPanelWidth() const {
    return m_mainPanel->width();
}

void PhoneMainView::layoutMainPanel() {
    double w = width();
    // During a BLF resize the panel keeps the width saved by blockForBLFResize, whatever the
    // window's width is at that moment.
    if (m_nBlfOp == 1 || m_nBlfOp == 2) {
        w = m_sz;
    } else {
        if (m_bShowBLF)
            w -= kBLFPanelWidth;
        // With the BLF area shown, a 600 wide view gives a 400 wide panel. A 450 wide one would
        // give 250 and is held at 279, so the panel then runs under the BLF area's share.
        w = std::max(w, kMainPanelWidth);
    }
    const int pw = int(w);
    const int ph = height();
    m_mainPanel->setGeometry(0, 0, pw, ph);
    m_lines->setGeometry(0, int(kDisplayHeight), pw, int(kLinesHeight));
    m_toolbarBar->setGeometry(0, int(kDisplayHeight + kLinesHeight), pw, int(kToolbarHeight));
    m_toolbar->setGeometry(m_toolbarBar->rect());
    // The dial pad's shown place: from under the toolbar to the bottom (y from the bottom edge).
    m_rcCtKeyboard = QRectF(0, 0, pw, std::max(0.0, ph - kKeyboardTop));
    m_ctStartup->setGeometry(0, int(kKeyboardTop), pw, int(m_rcCtKeyboard.height()));
    // Counted from the bottom edge, the splitter starts where the dial pad ends. In a panel 600
    // high the pad takes 600 - 161 = 439, and the splitter gets 600 - 439 - 105 = 56, just the
    // line row (30) plus the toolbar (26). The max calls keep both heights from going negative in
    // a very low window.
    const double splitterY = m_rcCtKeyboard.y() + m_rcCtKeyboard.height();
    ui::setFrameBL(m_startupSplitter,
                   QRectF(0, splitterY, pw, std::max(0.0, ph - splitterY - kDisplayHeight)));
    // A running slide owns the container's geometry; placing the pad here would make it jump in
    // the middle of the movement.
    if (!m_bSliding)
        showStartupKeyboard(!m_bCtKeyboardHidden);
    // A display not yet moved into the panel is left for onCompactModeChanged. Its x is kept and
    // only the right edge follows: x 10 in a panel 400 wide gives a width of 390.
    if (m_displayWidget && m_displayWidget->parentWidget() == m_mainPanel)
        m_displayWidget->setGeometry(m_displayWidget->x(), 0, pw - m_displayWidget->x(), int(kDisplayHeight));
}

void PhoneMainView::placeSearch() {
    if (m_compactSearch->isHidden())
        return;
    const IDisplayPanel* d = display();
    const int w = d ? int(d->gdGetCompactSearchWidth()) : m_compactSearch->width();
    m_compactSearch->setGeometry(m_compactSearch->x(), 103, w, m_compactSearch->height());
}

void PhoneMainView::onCompactModeChanged() {
    IDisplayPanel* d = display();
    if (d) {
        // The owner line and the three texts are read before gdMakeDisplay and put back at the
        // end, so that building the display again does not lose what it shows.
        IUiLine* owner = d->gdGetOwnerLine();
        const TextFieldState qk = d->gdStateGetQKStatus();
        const TextFieldState line = d->gdStateGetLineStatus();
        const TextFieldState account = d->gdStateGetAccountName();
        layoutMainPanel();
        // The build is skipped when the engine's slot already holds this display. Both sides are
        // compared as IGenericDisplay pointers, because one object can have a different address
        // for each of its base classes.
        if (!theEngine || theEngine->m_display.get() != static_cast<IGenericDisplay*>(d))
            d->gdMakeDisplay(m_mainPanel);
        QWidget* w = m_displayWidget;
        if (w->parentWidget() != m_mainPanel)
            w->setParent(m_mainPanel);
        // A width that fits is kept; otherwise the display is stretched or cut to the panel's
        // right edge. In a panel 400 wide with x 10, a width of 380 stays and 500 becomes 390.
        // This relies on layoutMainPanel having set the panel's width above.
        const int width = w->width() > 0 && w->x() + w->width() <= m_mainPanel->width()
                              ? w->width()
                              : m_mainPanel->width() - w->x();
        w->setGeometry(w->x(), 0, width, int(kDisplayHeight));
        // Needed after a move into the panel, since setParent hides a widget.
        w->show();
        w->raise();
        d->gdSetOwnerLine(owner);
        d->gdStateSetAccountName(account);
        d->gdStateSetQKStatus(qk);
        d->gdStateSetLineStatus(line);
    } else {
        layoutMainPanel();
    }
    m_ctStartup->onCompactModeChanged();
    if (m_services)
        m_services->getMyProfile();
}

// Ops 1 and 2 freeze the panel at its present width; any other op releases it and takes the BLF
// flag from the engine again. Nothing moves here: the new state counts from the next
// layoutMainPanel.
void PhoneMainView::blockForBLFResize(int op) {
    if (op == 1 || op == 2)
        m_sz = m_mainPanel->width();
    else if (theEngine)
        m_bShowBLF = theEngine->m_bBLFLayout;
    m_nBlfOp = op;
}

void PhoneMainView::onColorSchemeChanged() {
    tools::redrawView(this);
    update();
}

// ---------------------------------------------------------------- relays

void PhoneMainView::onCurrentLineStateChanged(IUiLine* line) {
    if (IDisplayPanel* d = display())
        d->gdOnSIPCurrentLineStateChanged(line);
    m_keyboard->onSIPCurrentLineStateChanged(line);
}

void PhoneMainView::onBackgroundLineStateChanged(IUiLine* line) {
    if (IDisplayPanel* d = display())
        d->gdOnSIPBackgroundLineStateChanged(line);
    m_keyboard->onSIPBackgroundLineStateChanged(line);
}

void PhoneMainView::onTransferModeChanged(IUiLine* line) {
    if (IDisplayPanel* d = display())
        d->gdOnTransferModeChanged();
    m_keyboard->onTransferModeChanged(line);
}

void PhoneMainView::onAudioDeviceChanged() {
    if (IDisplayPanel* d = display())
        d->gdOnAudioDeviceChanged();
    m_keyboard->onAudioDeviceChanged();
}

void PhoneMainView::onQKAccountNameChanged() {
    if (window())
        window()->setWindowTitle(QStringLiteral("Qor client"));
    if (IDisplayPanel* d = display())
        d->gdOnQKAccountNameChanged();
    m_keyboard->onQKAccountNameChanged();
}

void PhoneMainView::onAccountRegStateChanged() {
    if (IDisplayPanel* d = display())
        d->gdRenderLineStatus();
}

void PhoneMainView::onDisplayNumberChanged(bool empty, bool known) {
    m_keyboard->onDisplayNumberChanged(empty, known);
}

void PhoneMainView::keyPressEvent(QKeyEvent* event) {
    // The QWidget handler is not called: by default it would ignore the key and let it travel on
    // to the parent.
    m_keyboard->onKeyboardKeyDown(*event);
}

void PhoneMainView::keyReleaseEvent(QKeyEvent* event) {
    m_keyboard->onKeyboardKeyUp(*event);
}

// The animated flag is ignored by this method and the two below, which switch the boards the same
// way for either value.
void PhoneMainView::switchToIdleKeypad(bool) {
    m_keyboard->switchToIdleKeypad();
}

void PhoneMainView::switchToCallKeypad(bool) {
    m_keyboard->switchToCallKeypad();
}

void PhoneMainView::switchToCallKeyboard(bool) {
    m_keyboard->switchToCallKeyboard();
}

// The dial pad's host interface has no flag, so this overload and the next pass one on to the
// methods above.
void PhoneMainView::switchToCallKeypad() {
    switchToCallKeypad(true);
}

void PhoneMainView::switchToCallKeyboard() {
    switchToCallKeyboard(true);
}

void PhoneMainView::onDisplaySpeakerSettings() {
    if (theEngine)
        theEngine->switchToSettingsWindow(1);
}

void PhoneMainView::onClickProfiles() {
    if (theEngine)
        theEngine->switchToAccountsWindow();
}

void PhoneMainView::onClickForwardingRules() {
    if (theEngine)
        theEngine->switchToForwardingRulesView();
}

// ---------------------------------------------------------------- tab lists

namespace {
// The tab-list creators and the search-bar relays below do nothing unless this holds, so they can
// be called in any layout and without an engine.
bool startupMode() {
    return theEngine && theEngine->m_bStartupLayout;
}
}  // namespace

// canCreate is asked before anything moves, so a refused list leaves the dial pad where it is. The
// other tab-list creators follow the same order.
void PhoneMainView::startupCreatePresenceView() {
    if (!startupMode() || !m_ctStartup->canCreate(PhoneStartupContainer::Presence))
        return;
    hideKeyboardAnimated();
    m_ctStartup->createList(PhoneStartupContainer::Presence);
}

void PhoneMainView::startupCreateContactsView() {
    if (!startupMode() || !m_ctStartup->canCreate(PhoneStartupContainer::Contacts))
        return;
    hideKeyboardAnimated();
    m_ctStartup->createList(PhoneStartupContainer::Contacts);
}

void PhoneMainView::startupCreateRecentsView(int missedEvent) {
    if (!startupMode() || !m_ctStartup->canCreate(PhoneStartupContainer::Recents))
        return;
    hideKeyboardAnimated();
    m_ctStartup->createRecentsList(missedEvent);
}

void PhoneMainView::startupCreateVoicemailsView() {
    if (!startupMode() || !m_ctStartup->canCreate(PhoneStartupContainer::Voicemails))
        return;
    hideKeyboardAnimated();
    m_ctStartup->createList(PhoneStartupContainer::Voicemails);
}

void PhoneMainView::startupCreateChatsView() {
    if (!startupMode() || !m_ctStartup->canCreate(PhoneStartupContainer::Chats))
        return;
    hideKeyboardAnimated();
    m_ctStartup->createList(PhoneStartupContainer::Chats);
}

void PhoneMainView::startupCreateRecordingsView() {
    if (!startupMode() || !m_ctStartup->canCreate(PhoneStartupContainer::Recordings))
        return;
    hideKeyboardAnimated();
    m_ctStartup->createList(PhoneStartupContainer::Recordings);
}

// Partners count only with a live session; the services are not asked for a number without one.
bool PhoneMainView::hasPartners() const {
    return theEngine && theEngine->m_session && m_services && m_services->conferencePartnersCount() > 0;
}

void PhoneMainView::startupCreateScheduledConferencesView(bool flag) {
    if (!startupMode() || !m_ctStartup->canCreate(PhoneStartupContainer::ScheduledConferences))
        return;
    // Unlike the other lists, this one gets the hiding of the dial pad as a callback, which leaves
    // it to the container whether and when to uncover the list.
    m_ctStartup->createScheduledConferencesList(flag, hasPartners(), [this] { hideKeyboardAnimated(); });
}

void PhoneMainView::startupCheckScheduledConferencesView() {
    if (!startupMode())
        return;
    m_ctStartup->checkScheduledConferencesList(hasPartners(), [this] { hideKeyboardAnimated(); });
}

void PhoneMainView::startupFocusSearchBar() {
    if (startupMode())
        m_ctStartup->focusSearchBar();
}

void PhoneMainView::startupOpenSearchBar(const QString& text) {
    if (startupMode())
        m_ctStartup->openSearchBar(text);
}

void PhoneMainView::startupClearSearchBar() {
    if (startupMode())
        m_ctStartup->startupClearSearchBar();
}

void PhoneMainView::onStartupModeChanged() {
    m_ctStartup->onStartupModeChanged();
}

// ---------------------------------------------------------------- dial-pad slide

void PhoneMainView::showStartupKeyboard(bool show) {
    // A hidden dial pad is not made invisible but placed its own height below the panel's bottom
    // edge (y = -h), the same place a hiding slide ends at. setVisible(true) therefore holds for
    // both cases.
    const double h = m_rcCtKeyboard.height();
    m_ctKeyboard->setParent(m_mainPanel);
    ui::setFrameBL(m_ctKeyboard, QRectF(0, show ? m_rcCtKeyboard.y() : -h, m_mainPanel->width(), h));
    m_keyboard->setGeometry(m_ctKeyboard->rect());
    m_ctKeyboard->setVisible(true);
}

void PhoneMainView::startupShowKeyboard(bool show, bool animated) {
    // A slide under way ends first, so the request is weighed against where the dial pad really is.
    if (m_bSliding && m_slide)
        ui::AnimationDriver::current().finishNow(m_slide);
    // The dial pad is already where it is wanted: with m_bCtKeyboardHidden false, a request to
    // show ends here and posts nothing.
    if (show == !m_bCtKeyboardHidden)
        return;
    // Without any tab list to uncover, the dial pad stays: hiding it would leave an empty panel.
    if (!show && !m_ctStartup->hasAnyTab())
        return;
    if (!animated) {
        showStartupKeyboard(show);
        if (theEngine)
            theEngine->m_bKeyboardShown = show;
        m_bCtKeyboardHidden = !show;
        ui::Notifications::center().post(show ? ui::kKeyboardWillShow : ui::kKeyboardDidHide);
        return;
    }
    // Showing is announced before the pad moves, hiding only after it has left, in the callback
    // below.
    if (show)
        ui::Notifications::center().post(ui::kKeyboardWillShow);
    // Switched off for the length of the slide; the end callback switches it on again.
    if (theEngine)
        theEngine->m_bMouseChecks = false;
    const double h = m_rcCtKeyboard.height();
    // The test above leaves only requests that change the state, so a hidden pad is going to 0 and
    // a shown one to -h.
    const double y = m_bCtKeyboardHidden ? m_rcCtKeyboard.y() : -h;
    // The geometry property counts y from the top, so the rectangle is flipped: in a panel 600
    // high with a pad of 439, the shown pad has its top at 161 and the hidden one at 600.
    const QRect target = ui::flipRect(QRectF(0, y, m_mainPanel->width(), h), m_mainPanel->height()).toRect();
    auto* anim = new QPropertyAnimation(m_ctKeyboard, "geometry", this);
    anim->setDuration(kSlideMs);
    anim->setStartValue(m_ctKeyboard->geometry());
    anim->setEndValue(target);
    // Both are set before run, so that an animation that ends at once still leaves m_bSliding
    // false.
    m_bSliding = true;
    m_slide = anim;
    QPointer<PhoneMainView> self(this);
    // m_bCtKeyboardHidden changes only here, so keyboardHidden() gives the old place until the
    // slide ends. The QPointer covers a view destroyed before the callback runs.
    ui::AnimationDriver::current().run(anim, [self, show] {
        if (!self)
            return;
        self->m_bSliding = false;
        self->m_bCtKeyboardHidden = !show;
        if (theEngine) {
            theEngine->m_bKeyboardShown = show;
            theEngine->m_bMouseChecks = true;
        }
        if (!show)
            ui::Notifications::center().post(ui::kKeyboardDidHide);
    });
}

void PhoneMainView::startupToggleKeyboard() {
    // The hidden flag is itself the wanted state: true, hidden now, asks for show.
    startupShowKeyboard(m_bCtKeyboardHidden, true);
}

// ---------------------------------------------------------------- pop-ups

void PhoneMainView::showCompactSearch(const QString&, std::vector<SearchMatch>& matches) {
    // No matches means closing the pop-up and telling the display, as compactSearchWantClose does.
    if (matches.empty()) {
        m_compactSearch->hide();
        if (IDisplayPanel* d = display())
            d->gdMakeFirstResponder(false);
        return;
    }
    const double h = m_compactSearch->updateSearchMatches(&matches);
    const IDisplayPanel* d = display();
    // Without a display the pop-up takes the narrowest panel less one point on each side, 279 - 2
    // = 277.
    const int w = d ? int(d->gdGetCompactSearchWidth()) : int(kMainPanelWidth) - 2;
    m_compactSearch->setGeometry(1, int(104), w, int(h));
    // A height of 1 or less means there are no rows worth showing, so the pop-up closes as for an
    // empty list.
    if (h > 1) {
        m_compactSearch->show();
        m_compactSearch->raise();
        m_compactSearch->focusList();
    } else {
        m_compactSearch->hide();
        if (IDisplayPanel* dp = display())
            dp->gdMakeFirstResponder(false);
    }
}

void PhoneMainView::showCompactSearch(const QString& text, const QVariantList& matches) {
    // A local vector is needed because the other overload takes a list it may empty, while the
    // caller's matches are const.
    std::vector<SearchMatch> rows;
    rows.reserve(matches.size());
    for (const QVariant& m : matches)
        if (m.canConvert<SearchMatch>())
            rows.push_back(m.value<SearchMatch>());
    showCompactSearch(text, rows);
}

void PhoneMainView::enableDisplay(bool enabled) {
    m_ctKeyboard->enableDisplay(enabled);
}

void PhoneMainView::compactSearchWantClose() {
    m_compactSearch->updateSearchMatches(nullptr);
    m_compactSearch->hide();
    if (IDisplayPanel* d = display())
        d->gdMakeFirstResponder(false);
}

void PhoneMainView::showCompactStatus() {
    // A second call while the pop-up is open changes nothing and posts no second notification;
    // delayedStatusClose has the matching test.
    if (m_compactStatus->isExpanded())
        return;
    m_compactStatus->setGeometry(2, 60, width() - 4, int(kStatusHeight));
    m_compactStatus->show();
    m_compactStatus->raise();
    m_compactStatus->becomeFirstResponder();
    if (theEngine)
        theEngine->m_bCompactStatusShown = true;
    ui::Notifications::center().post(kCompactStatusViewChanged);
}

void PhoneMainView::delayedStatusClose() {
    if (!m_compactStatus->isExpanded())
        return;
    m_compactStatus->hide();
    if (theEngine)
        theEngine->m_bCompactStatusShown = false;
    ui::Notifications::center().post(kCompactStatusViewChanged);
}

void PhoneMainView::compactStatusWantClose() {
    // The state is tested again when the 100 ms are over, so a pop-up closed in the meantime is
    // not closed twice.
    mw::hubLoop().postDelayed(100ms, this, [this] { delayedStatusClose(); });
}

void PhoneMainView::onMainViewActiveChanged() {
    // The status pop-up is closed directly here, without the delay of compactStatusWantClose.
    delayedStatusClose();
    compactSearchWantClose();
}

// ---------------------------------------------------------------- alerts and updates

void PhoneMainView::showAlert(int tag, const QString& message, const QStringList& buttons,
                              const QVariant& object, QMessageBox::Icon icon) {
    // The view keeps no pointer to the alert. It passes itself both as the place to show it and as
    // the target whose alertDidEnd gets the answer.
    auto* alert = new AlertWindow;
    alert->setIcon(icon);
    alert->setTag(tag);
    alert->setCustomObj(object);
    alert->setText(message);
    for (const QString& b : buttons)
        alert->addButtonWithTitle(b);
    alert->showInView(this, this);
}

void PhoneMainView::onWMError(const QString& text) {
    showAlert(0, text, {mw::tr(QStringLiteral(".ok"))});
}

void PhoneMainView::onRequestWelcomeMailFailed(const QString& reason) {
    QString message = mw::tr(QStringLiteral(".reqwelmail.failed"));
    // Tests for null, not for empty: an empty but non-null reason still adds its line. Both texts
    // go into one arg call, so a percent sign with a digit in the message is not taken for a place
    // marker.
    if (!reason.isNull())
        message = QStringLiteral("%1\r\n%2").arg(message, reason);
    showAlert(0, message, {mw::tr(QStringLiteral(".ok"))});
}

void PhoneMainView::onRequestWelcomeMailOK() {
    showAlert(2, mw::tr(QStringLiteral(".reqwelmail.sent")), {mw::tr(QStringLiteral(".ok"))}, {},
              QMessageBox::Information);
}

void PhoneMainView::promptNewAccount() {
    showAlert(0, mw::tr(QStringLiteral(".emptyaccountswelcome")), {mw::tr(QStringLiteral(".ok"))}, {},
              QMessageBox::Information);
}

// The main view's alerts only inform: no answer needs acting on.
void PhoneMainView::alertDidEnd(AlertWindow* /*alert*/, qint64 /*returnCode*/) {}

void PhoneMainView::onUpdateAvailable(const QVariantMap& info) {
    if (theEngine && theEngine->m_updatesWindow) {
        announceUpdate(info);
        return;
    }
    // info is captured by value, because the caller's map may be gone when the 200 ms are over.
    mw::hubLoop().postDelayed(200ms, this, [this, info] { announceUpdate(info); });
}

void PhoneMainView::announceUpdate(const QVariantMap& info) {
    // Tested here and not in onUpdateAvailable, since the session may end during the delay.
    if (!theEngine || !theEngine->qkHasQKSesssion() || !m_services)
        return;
    // A report from another session is dropped: one with sessionId 3 does nothing once the session
    // number is 4. A missing id reads as 0.
    if (info.value(QStringLiteral("sessionId")).toInt() != m_services->sessionNumber())
        return;
    m_services->setHasUpdates(true, info.value(QStringLiteral("updateFileName")).toString());
    // The attention rule without a call: the main window forward while one of ours is key, else the
    // desktop's attention request.
    if (theEngine->m_openedWindows)
        theEngine->m_openedWindows->onRequireUserAttention(nullptr);
    else if (window())
        QApplication::alert(window(), 0);
    setUpdateBadge(mw::tr(QStringLiteral(".update.badge")));
    if (theEngine->m_updatesWindow) {
        theEngine->switchToUpdatesWindow();
        theEngine->m_updatesWindow->onUpdates();
    }
}

void PhoneMainView::setUpdateBadge(const QString& text) {
    // The services' label follows the badge in both directions, so an empty text clears it too.
    if (m_services)
        m_services->setBadgeLabel(text);
    if (text.isEmpty()) {
        delete m_updateBadge;
        m_updateBadge = nullptr;
        return;
    }
    // The button is made once and reused; later calls change only its text, size and place.
    if (!m_updateBadge) {
        auto* badge = new QToolButton(this);
        badge->setObjectName(QStringLiteral("updateBadge"));
        badge->setAutoRaise(true);
        badge->setToolTip(mw::tr(QStringLiteral(".mnu.updates")));
        QFont bold = badge->font();
        bold.setBold(true);
        badge->setFont(bold);
        connect(badge, &QToolButton::clicked, this, [] {
            if (theEngine)
                theEngine->switchToUpdatesWindow();
        });
        m_updateBadge = badge;
    }
    m_updateBadge->setText(text);
    // The size must be settled first, because placeUpdateBadge works back from the badge's width:
    // a badge 60 wide in a view 400 wide goes to x = 400 - 60 - 2 = 338.
    m_updateBadge->adjustSize();
    placeUpdateBadge();
    m_updateBadge->show();
}

void PhoneMainView::placeUpdateBadge() {
    if (!m_updateBadge)
        return;
    m_updateBadge->move(width() - m_updateBadge->width() - 2, 2);
    m_updateBadge->raise();
}

void PhoneMainView::onUpdateDownloaded(const QString& path) {
    showAlert(0, mw::tr(QStringLiteral(".msg.update.saved")).arg(QDir::toNativeSeparators(path)),
              {mw::tr(QStringLiteral(".ok"))}, {}, QMessageBox::Information);
}

void PhoneMainView::onUpdateFailed() {
    setUpdateBadge(QString());
}
