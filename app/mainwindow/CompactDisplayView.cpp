// The display panel's construction, layout, placement and state hand-over, and its two small views.
#include "app/mainwindow/CompactDisplayView.h"

#include "app/core/ImageStore.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/model/ModelServices.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

using namespace std::chrono_literals;

// ---- CompactBarView ----

void CompactBarView::setBackgroundColor(const QColor& colour) {
    m_bkgColor = colour;
    update();
}

void CompactBarView::paintEvent(QPaintEvent*) {
    if (m_bkgColor.isValid())
        QPainter(this).fillRect(rect(), m_bkgColor);
}

// ---- CompactNumberFrameView ----

void CompactNumberFrameView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::white);
}

void CompactNumberFrameView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!m_action)
        return;
    MainLoop& loop = theEngine ? theEngine->loop() : MainLoop::instance();
    loop.postDelayed(100ms, this, [this] {
        if (m_action)
            m_action();
    });
}

// ---- CompactDisplayView ----

namespace {

FancyLabel* makeLabel(QWidget* parent, double size, bool bold = false, Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new FancyLabel(parent);
    l->setFont(mw::systemFont(size, bold));
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

}  // namespace

// The more-menu icon: three dots, drawn here since the scheme has no picture for it.
QPixmap CompactDisplayView::moreMenuPicture(const QColor& ink) {
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(16, 7 + i * 9), 3, 3);
    return pix;
}

CompactDisplayView::CompactDisplayView(QWidget* parent) : GenericDisplayView(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    resize(279, kHeight);
    buildViews();
    buildMenu();
    layoutViews();
    awake();
}

CompactDisplayView::~CompactDisplayView() {
    if (theEngine && theEngine->m_display.object() == this)
        theEngine->m_display.clear();
}

void CompactDisplayView::buildViews() {
    // Bars first: they stay behind the labels and icons.
    m_logoBar = new CompactBarView(this);
    m_topBar = new CompactBarView(this);
    m_middleBar = new CompactBarView(this);
    m_keypadBar = new CompactBarView(this);

    m_imgLogo = new ImageView(this);
    m_lbProfileStatus = makeLabel(this, 11, false, Qt::AlignRight);
    m_imgCtxMenu = new ImageView(this);

    m_imgQKStatus = new ImageView(this);
    m_lbQKStatus = makeLabel(this, 11);
    m_lbLineStatus = makeLabel(this, 11, false, Qt::AlignRight);
    buildNotice();

    m_compactNumberFrame = new CompactNumberFrameView(this);
    m_edUserNumber = makeLabel(m_compactNumberFrame, 16);
    m_edUserPlaceholder = new QLabel(m_compactNumberFrame);
    m_edUserPlaceholder->setFont(mw::systemFont(13));
    m_edUserPlaceholder->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette pp = m_edUserPlaceholder->palette();
    // The field is white in both schemes: a grey that reads as a hint and still keeps 4.5:1 by its ink.
    pp.setColor(QPalette::WindowText, QColor(0x63, 0x63, 0x63));
    m_edUserPlaceholder->setPalette(pp);

    m_lbUserName = makeLabel(this, 14, true);
    m_lbUserNumber = makeLabel(this, 11);
    m_lbCallDuration = makeLabel(this, 12, false, Qt::AlignRight);
    m_lbCompany = makeLabel(this, 11);
    m_lbGroup = makeLabel(this, 11);
    m_imgPuppet = new ImageView(this);

    m_imgVoicemail = new ImageView(this);
    m_imgChats = new ImageView(this);
    m_imgMissedCalls = new ImageView(this);
    m_imgAbandonedQueueCalls = new ImageView(this);
    m_imgQueue = new ImageView(this);
    m_lbBLF = makeLabel(this, 11);
    m_imgKeyboard = new ImageView(this);

    m_imgKeyboard->setAction("onImgKeyboardClicked:", [this](ImageView*) { onImgKeyboardClicked(); });
    m_imgChats->setAction("onImgChatsClicked:", [this](ImageView*) { onImgChatsClicked(); });
    m_imgVoicemail->setAction("onImgVoicemailClicked:", [this](ImageView*) { onImgVoicemailClicked(); });
    m_imgQueue->setAction("onImgQueueClicked:", [this](ImageView*) { onImgQueueClicked(); });
    m_imgAbandonedQueueCalls->setAction("onImgAbandonedQueueCallsClicked:",
                                        [this](ImageView*) { onImgAbandonedQueueCallsClicked(); });
    m_imgMissedCalls->setAction("onImgMissedCallsClicked:",
                                [this](ImageView*) { onImgMissedCallsClicked(); });
    m_imgCtxMenu->setAction("onImgCtxMenuClicked:", [this](ImageView*) { onImgCtxMenuClicked(); });
    // The number frame covers the call's labels while a number is typed.
    m_compactNumberFrame->raise();

    // Names for end-to-end checks that read the display from outside.
    setObjectName(QStringLiteral("display"));
    const std::pair<QWidget*, const char*> names[] = {{m_edUserNumber, "displayNumber"},
                                                      {m_lbUserName, "displayName"},
                                                      {m_lbUserNumber, "displayCallNumber"},
                                                      {m_lbCompany, "displayCompany"},
                                                      {m_lbGroup, "displayGroup"},
                                                      {m_lbLineStatus, "displayLineStatus"},
                                                      {m_lbNotice, "displayNotice"},
                                                      {m_lbCallDuration, "displayCallTimer"},
                                                      {m_lbQKStatus, "displayApiStatus"},
                                                      {m_lbProfileStatus, "displayAccount"},
                                                      {m_imgVoicemail, "displayVoicemailIcon"},
                                                      {m_imgChats, "displayChatsIcon"},
                                                      {m_imgMissedCalls, "displayMissedCallsIcon"},
                                                      {m_imgAbandonedQueueCalls, "displayAbandonedCallsIcon"},
                                                      {m_imgQueue, "displayQueueIcon"},
                                                      {m_imgKeyboard, "displayKeypadIcon"},
                                                      {m_imgCtxMenu, "displayMoreMenu"}};
    for (const auto& [w, name] : names)
        w->setObjectName(QLatin1String(name));
}

// Fixed sizes of the panel's parts (points); the widths follow the panel.
void CompactDisplayView::layoutViews() {
    const int w = width();
    m_logoBar->setGeometry(0, 0, w, 18);
    m_topBar->setGeometry(0, 18, w, 18);
    m_middleBar->setGeometry(0, 36, w, 48);
    m_keypadBar->setGeometry(0, 84, w, kHeight - 84);

    m_imgLogo->setGeometry(4, 2, 54, 14);
    m_imgCtxMenu->setGeometry(w - 22, 1, 18, 16);

    m_imgQKStatus->setGeometry(4, 19, 16, 16);
    layoutStatusRow();

    m_compactNumberFrame->setGeometry(4, 42, w - 8, 28);
    m_edUserNumber->setGeometry(6, 0, w - 20, 28);
    m_edUserPlaceholder->setGeometry(6, 0, w - 20, 28);

    const int text = w - 64;
    m_lbUserName->setGeometry(8, 38, text, 20);
    m_lbUserNumber->setGeometry(8, 58, text - 70, 14);
    m_lbCallDuration->setGeometry(text - 62, 58, 70, 14);
    m_lbCompany->setGeometry(8, 71, text / 2 - 2, 13);
    m_lbGroup->setGeometry(8 + text / 2, 71, text / 2, 13);
    m_imgPuppet->setGeometry(w - 52, 38, 44, 44);

    int x = 4;
    for (ImageView* icon :
         {m_imgVoicemail, m_imgChats, m_imgMissedCalls, m_imgAbandonedQueueCalls, m_imgQueue}) {
        icon->setGeometry(x, 86, 20, 18);
        x += 22;
    }
    m_lbBLF->setGeometry(x, 87, 40, 16);
    m_lbProfileStatus->setGeometry(x, 87, w - x - 30, 16);
    m_imgKeyboard->setGeometry(w - 24, 86, 20, 18);
    placeNotice();
}

void CompactDisplayView::layoutStatusRow() {
    constexpr int kLeft = 24, kRightMargin = 6, kGap = 6;
    const int room = width() - kLeft - kRightMargin - kGap;
    // Both start at the readable size and shrink no further: these are the widths they lay out.
    const QFontMetrics fm(mw::systemFont(11));
    const auto need = [&](const FancyLabel* l) {
        return l->fullText().isEmpty() ? 0 : fm.horizontalAdvance(l->fullText()) + 2;
    };
    const int api = need(m_lbQKStatus), line = need(m_lbLineStatus);
    int left = room - line;  // both fit: the line status right-aligned, the rest the API status's
    if (api + line > room)
        left = api <= room / 2 ? api : line <= room / 2 ? room - line : room / 2;
    const auto place = [](FancyLabel* l, int x, int w) {
        l->setGeometry(x, 19, w, 16);
        if (l->isFixed())
            l->setText(l->fullText());  // cut to the new width, or whole again
    };
    place(m_lbQKStatus, kLeft, left);
    place(m_lbLineStatus, kLeft + left + kGap, room - left);
}

void CompactDisplayView::awake() {
    m_bHideVoicemails = m_bHideChats = m_bHideMissedCalls = m_bHideAQCalls = true;
    m_imgBackground = QPixmap();
    m_bCompactStatusExpanded = false;
    m_bDisplayEnabled = false;
    m_bDrawLogo = true;
    m_strFatalError.clear();
    m_strLastProfileStatus.clear();
    m_bSIPEngineStarted = false;
    m_bSIPError = false;
    setOwnerLine(nullptr);
    m_callNumber = QString("");
    if (theEngine)
        m_imgPuppet->changeImage2(theEngine->m_imgCaller);
    m_strQKStatus = mw::tr(".qk.notconnected");
    m_strQKStatusMessage.clear();
    if (theEngine) {
        m_strQKStatusImage = ModelServices::instance().imageName(ModelImage::StatusOffline);
        showStatusPicture();
    }

    for (FancyLabel* l : {m_edUserNumber, m_lbUserNumber, m_lbUserName, m_lbCompany, m_lbGroup,
                          m_lbLineStatus, m_lbCallDuration, m_lbProfileStatus, m_lbQKStatus, m_lbBLF}) {
        l->setFixed(true);
        l->applyStyles();
    }
    // A long name, company or group shrinks only to a readable size, then is cut and shows whole in the
    // tooltip.
    for (FancyLabel* l : {m_lbUserName, m_lbCompany, m_lbGroup})
        l->setReadableFloor(kReadableFloor);
    // These keep the colours the display gives them (white over a picture, see onColorSchemeChanged).
    for (FancyLabel* l : {m_lbQKStatus, m_lbProfileStatus, m_lbLineStatus, m_lbBLF, m_edUserNumber})
        l->setUseColorScheme(false);
    m_edUserNumber->setTextColor(Qt::black);
    m_edUserNumber->setText(QString());
    for (FancyLabel* l : {m_lbUserName, m_lbUserNumber, m_lbCompany, m_lbGroup, m_lbCallDuration})
        l->setText(QString());
    m_lbCallDuration->hide();
    setLineStatusText(mw::tr(".msg.readcfg"));
    renderLineStatus();
    m_edUserPlaceholder->setText(mw::tr(".enternameornumber"));
    m_edUserNumber->setClickAction([this] { onUserNumberClicked(); });
    m_compactNumberFrame->setClickAction([this] { onUserNumberClicked(); });

    ui::Notifications::observe(QStringLiteral("kCompactStatusViewChanged"), this,
                               [this] { onCompactStatusViewChanged(); });
    m_nVoicemailTag = -1;
    setIconTooltip(m_imgVoicemail, mw::tr(".voicemails"));
    setIconTooltip(m_imgAbandonedQueueCalls, mw::tr(".ch.item.type.queue"));
    setIconTooltip(m_imgMissedCalls, mw::tr(".ch.tip.missed"));
    setIconTooltip(m_imgCtxMenu, mw::tr(".more"));
    setIconTooltip(m_imgKeyboard, mw::tr(".keypad"));
    m_lbQKStatus->setClickAction([this] { onClickStatus(); });
    m_lbBLF->hide();
    m_xIcons = m_imgVoicemail->x();
    m_cxVoicemail = m_imgVoicemail->width();
    m_cxChats = m_imgChats->width();
    m_cxMissedCalls = m_imgMissedCalls->width();
    m_cxAQCalls = m_imgAbandonedQueueCalls->width();
    m_cxQueue = m_imgQueue->width();
    hideIcons();
    showQKStatusAndMessage();
    onCompactStatusViewChanged();
    gdOnBackgroundImageChanged();
    onColorSchemeChanged();
    setUserNumber(QString(), false);
}

void CompactDisplayView::resizeEvent(QResizeEvent*) {
    layoutViews();
    hideBarIcons();
    // The background picture stretches with the display: what lies under the status picture changes.
    if (hasBackgroundImage())
        showStatusPicture();
}

void CompactDisplayView::mousePressEvent(QMouseEvent* event) {
    // A notice stays: a click meant for the display is no sign that its text was read.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        if (theEngine)
            theEngine->switchToPhoneView();
        event->accept();
        return;
    }
    GenericDisplayView::mousePressEvent(event);
}

void CompactDisplayView::keyPressEvent(QKeyEvent* event) {
    // Held by a main view, the display types nothing itself: the key climbs to the main view, which hands it
    // to the dial pad, and the dial pad sends it back as a key click or a key press. On its own (no main view
    // set as host) it takes the key directly, dial-pad keys as clicks.
    if (m_host) {
        event->ignore();
        return;
    }
    static const QString padKeys = QStringLiteral("0123456789*#");
    const QString text = event->text();
    if (text.size() == 1 && padKeys.contains(text) && !(event->modifiers() & Qt::ControlModifier))
        onClickKey(text);
    else
        onKeyPressed(*event);
    event->accept();
}

void CompactDisplayView::later(int ms, std::function<void()> task) {
    MainLoop& loop = theEngine ? theEngine->loop() : MainLoop::instance();
    loop.postDelayed(std::chrono::milliseconds(ms), this, std::move(task));
}

void CompactDisplayView::setLineStatusText(const QString& text) {
    m_lbLineStatus->setText(text);
    layoutStatusRow();
}

void CompactDisplayView::setIconTooltip(ImageView* icon, const QString& text) {
    icon->setToolTip(text);
}

// ---- Placement and hand-over ----

double CompactDisplayView::gdGetCompactSearchWidth() const {
    return m_compactNumberFrame->width() + 4;
}

void CompactDisplayView::gdMakeDisplay(QWidget* parent) {
    if (parent && parentWidget() != parent) {
        setParent(parent);
        lower();
        show();
        onBecomeDisplay();
        setGeometry(0, 0, parent->width(), height());
    }
    if (theEngine)
        theEngine->m_display.set(this);
}

void CompactDisplayView::gdRemoveDisplay() {
    if (theEngine && theEngine->m_display.object() == this)
        theEngine->m_display.clear();
    hide();
    setParent(nullptr);
}

void CompactDisplayView::gdMakeFirstResponder(bool) {
    setFocus(Qt::OtherFocusReason);
}

namespace {

TextFieldState stateOf(const QLabel* field) {
    TextFieldState s;
    // A label cut to its field keeps the whole text: the state is put back through setText.
    const auto* fancy = qobject_cast<const FancyLabel*>(field);
    s.text = fancy ? fancy->fullText() : field->text();
    s.hidden = field->isHidden();
    return s;
}

void applyState(FancyLabel* field, const std::optional<TextFieldState>& state) {
    if (!state)
        return;
    field->setText(state->text);
    field->setHidden(state->hidden);
    field->update();
}

}  // namespace

TextFieldState CompactDisplayView::gdStateGetAccountName() const {
    return stateOf(m_lbProfileStatus);
}

void CompactDisplayView::gdStateSetAccountName(const std::optional<TextFieldState>&) {
    m_strLastProfileStatus = theEngine ? theEngine->getCurrentAccountName(true) : QString();
    m_lbProfileStatus->setText(m_strLastProfileStatus);
}

TextFieldState CompactDisplayView::gdStateGetQKStatus() const {
    return stateOf(m_lbQKStatus);
}

void CompactDisplayView::gdStateSetQKStatus(const std::optional<TextFieldState>& state) {
    applyState(m_lbQKStatus, state);
    layoutStatusRow();
}

TextFieldState CompactDisplayView::gdStateGetLineStatus() const {
    return stateOf(m_lbLineStatus);
}

void CompactDisplayView::gdStateSetLineStatus(const std::optional<TextFieldState>& state) {
    applyState(m_lbLineStatus, state);
    layoutStatusRow();
}

void CompactDisplayView::onBecomeDisplay() {
    gdOnBLFShown();
    renderLineStatus();
    onQKVoicemailsChanged();
    hideIcons();
    onColorSchemeChanged();
    onQKQueueStatusChanged();
}
