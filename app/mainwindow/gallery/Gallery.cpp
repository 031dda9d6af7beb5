// qorphone-gallery: renders named states of the main window's controls to PNG files so that a reviewer can
// look at them. Runs offscreen: qorphone-gallery --out <folder> [state ...]; without states it renders all.
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/QtMainLoop.h"
#include "app/core/tests/HubFakes.h"
#include "app/lines/OldSipCall.h"
#include "app/lines/PhoneLineManager.h"
#include "app/main/UiLines.h"
#include "app/mainwindow/CallKeyboardView.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/CompactSearchView.h"
#include "app/mainwindow/CompactStatusView.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/KeyboardFrameView.h"
#include "app/mainwindow/KeyboardView.h"
#include "app/mainwindow/MwLines.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/mainwindow/PhoneToolbarView.h"
#include "app/mainwindow/StartupView.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/gallery/ButtonSheet.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/FwProfileManager.h"
#include "app/model/SearchMatch.h"
#include "testing/GalleryRunner.h"
#include "testing/GalleryStatuses.h"
#include "testing/QtWait.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace {

class DemoLine : public IUiLine {
public:
    int status = 2;
    bool muted = false;
    bool inUse = true;
    int lineIndex() const override { return 0; }
    bool canOpenLine() const override { return true; }
    QString getCallTooltip() const override { return "Ann Lee 201"; }
    bool isCurrentLine() const override { return true; }
    void setButton(LineButton*) override {}
    int decodeCallState() const override { return status; }
    int transferStatus() const override { return 0; }
    bool isInUse() const override { return inUse; }
    QString remoteExt() const override { return "201"; }
    bool isBargeInLine() const override { return false; }
    bool isConferenceLine() const override { return false; }
    bool isMuted() const override { return muted; }
    bool isCallRecording() const override { return false; }
    bool onKeyClickDrop() override { return false; }
    void onKeyClickAnswer() override {}
    void onKeyClickDivertToVoicemail() override {}
    void onKeyClickToggleRecord() override {}
    void onKeyClickToggleHold() override {}
    void onKeyClickToggleMute() override {}
    void onKeyClickBlindTransfer(const QString&) override {}
    void setPrivateConferenceNr(const QString&) override {}
    bool typing = false;
    QString statusText;
    QString remote = "Ann Lee";
    qint64 duration = 83;
    bool canType() const override { return typing; }
    int callId() const override { return -1; }
    void setTransferStatus(int) override {}
    QString callStatusText() const override { return statusText; }
    QString remoteName() const override { return remote; }
    void setCallResolvedName(const QString&) override {}
    bool isOpenedFromAttTransfer() const override { return false; }
    qint64 getCallCurrentDuration() const override { return duration; }
    bool onKeyClickCall(const QString&) override { return true; }
    void onKeyClickDtmf(const QString&) override {}
    void onKeyClickDivertToNumber(const QString&) override {}
    void showButtonIdle() override {}
    bool callFailed() const override { return false; }
};

class DemoLines : public IUiLineManager {
public:
    QString status;
    void switchToLine(IUiLine*, bool) override {}
    bool canEnableConferenceButton(int) const override { return true; }
    void transferAttendedTo(IUiLine*) override {}
    void switchToConferenceLine() override {}
    void releaseLine(IUiLine*) override {}
    void openCurrentLine() override {}
    void switchToAttTransferLine() override {}
    QString getActiveLineStatus(bool) const override { return status; }
    bool isActiveLineConference(int) const override { return false; }
};

class DemoAudio : public IUiAudio {
public:
    SpeakerMode getSpeakerMode() const override { return {"Speaker", true}; }
    void playTouchtone(int) override {}
    void dialtoneStart() override {}
    void dialtoneStop() override {}
    void busyStart() override {}
    void busyStop() override {}
    void callingStop() override {}
    void intercomStop() override {}
    bool devicesChanging() const override { return false; }
};

class DemoList : public StartupView {
public:
    DemoList() { setColumns({{"name", "Name"}, {"number", "Number"}}); }
    QStringList names{"Ann Lee", "Bob Stone", "Carla Diaz", "Dev Patel", "Eve Moreau"};
    int tableGetNumberOfRows() const override { return names.size(); }
    QVariant tableGetObjectValueForRow(int row) const override { return names.value(row); }
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override {
        return column == "name" ? QVariant(names.value(row)) : QVariant(QString::number(201 + row));
    }
};

// One window per state: a plain widget of the given size in the window background.
struct Canvas {
    QWidget window;
    explicit Canvas(QSize size) {
        window.resize(size);
        QPalette p = window.palette();
        p.setColor(QPalette::Window, mw::windowBackground());
        window.setPalette(p);
        window.setAutoFillBackground(true);
    }
};

using Render = std::function<QPixmap()>;

void finishSlides() {
    static_cast<ui::ManualAnimationDriver&>(ui::AnimationDriver::current()).finishAll();
}

QPixmap buttonsSheet() {
    return renderButtonSheet(&GalleryRunner::grab).shot;
}

// The line bar as the program binds it: a real line manager whose lines are bound to the row the way the
// program binds them, brought into their states by call records as the engine's events do. Line 1's call is
// left on hold when the user switches to line 2, which then connects; a caller rings on line 3.
LineManagerEnv lineBarEnv() {
    LineManagerEnv env;
    env.line.engineStarted = [] { return true; };  // a line opens on a click only with the engine running
    return env;
}

struct LineBarScene {
    PhoneLineManager manager{lineBarEnv()};
    std::vector<std::unique_ptr<UiLine>> lines;
    std::unique_ptr<UiLineManager> uiManager;
    std::vector<std::unique_ptr<OldSipCall>> calls;

    explicit LineBarScene(PhoneLineView& row) {
        for (int i = 0; manager.line(i); ++i)
            lines.push_back(std::make_unique<UiLine>(*manager.line(i)));
        uiManager = std::make_unique<UiLineManager>([this] { return &manager; },
                                                    [this](IUiLine* l) {
                                                        for (const auto& ui : lines)
                                                            if (ui.get() == l)
                                                                return ui.get();
                                                        return static_cast<UiLine*>(nullptr);
                                                    },
                                                    [] { return -1; });
        bindLineRow(row, lines, uiManager.get());
    }
    OldSipCall& call(int line, const QString& ext, const QString& name) {
        CallRecordEnv env;
        env.isCurrentLine = [](PhoneLine* l) { return l->m_bCurrent2; };
        env.callStateChanged = [](PhoneLine* l, OldSipCall* c) { l->onVCECallStateChanged(c); };
        calls.push_back(std::make_unique<OldSipCall>(env));
        OldSipCall& c = *calls.back();
        c.m_remoteExt = ext;
        c.m_remoteName = name;
        manager.line(line)->m_bInUse = true;
        return c;
    }
};

QPixmap toolbarAndLines() {
    Canvas c(QSize(279, 60));
    auto* bar = new PhoneToolbarView(&c.window);
    bar->setGeometry(0, 0, 279, 26);
    auto* row = new PhoneLineView(&c.window);
    row->setGeometry(0, 28, 279, 30);
    LineBarScene lines(*row);
    OldSipCall& first = lines.call(0, "201", "Ann Lee");
    first.makeCallVCE(lines.manager.line(0));
    first.onVCEEstablished(false);
    // The user clicks line 2: line 1's call is left on hold.
    row->buttons()[1]->onClicked();
    OldSipCall& second = lines.call(1, "202", "Bob Stone");
    second.makeCallVCE(lines.manager.line(1));
    second.onVCEEstablished(false);
    OldSipCall& ringing = lines.call(2, "203", "Carla Diaz");
    ringing.incomingCallVCE(lines.manager.line(2));
    ringing.onVCERinging();
    // A call on line 4 fails (the gallery's lines have no account): the line shows the failure.
    lines.manager.line(3)->onKeyClickCall("204");
    theEngine->m_nMissedCalls = 2;
    bar->onMissedCall();
    c.window.show();
    return GalleryRunner::grab(c.window);
}

QPixmap keypad(bool typing, bool transfer) {
    Canvas c(QSize(279, 250));
    auto* frame = new KeyboardFrameView(&c.window);
    frame->setGeometry(c.window.rect());
    c.window.show();
    if (transfer)
        frame->switchToTransferKeypad();
    if (typing)
        frame->onDisplayNumberChanged(false, false);
    finishSlides();
    return GalleryRunner::grab(c.window);
}

QPixmap callPanel(int status, bool muted) {
    Canvas c(QSize(279, 250));
    DemoLines lines;
    DemoAudio audio;
    DemoLine line;
    line.status = status;
    line.muted = muted;
    auto* frame = new KeyboardFrameView(&c.window);
    frame->setGeometry(c.window.rect());
    frame->setLineManager(&lines);
    frame->setAudio(&audio);
    c.window.show();
    frame->switchToCallKeyboard();
    frame->onSIPCurrentLineStateChanged(&line);
    finishSlides();
    return GalleryRunner::grab(c.window);
}

QPixmap tabList(bool compact) {
    Canvas c(QSize(279, 160));
    auto* list = new DemoList;
    list->setParent(&c.window);
    list->configure("Contacts", compact);
    list->setGeometry(c.window.rect());
    c.window.show();
    list->m_list->selectRow(1);
    return GalleryRunner::grab(c.window);
}

// The display panel over a hub with an account, a logged-in session that knows one contact, and counters.
struct DisplayScene {
    CallLog log;
    FakeAccounts accounts{log};
    FakeSession session{log};
    DemoLines lines;
    DemoAudio audio;
    DemoLine line;
    Canvas c{QSize(279, CompactDisplayView::kHeight)};
    CompactDisplayView* display;

    explicit DisplayScene(const QString& company = QStringLiteral("Acme Logistics")) {
        theEngine->m_accountsManager = &accounts;
        theEngine->m_session.set(&session);
        theEngine->m_nTransferMode = 0;
        theEngine->m_nMissedCalls = 2;
        theEngine->m_nNewChats = 1;
        auto ann = ContactPhonebookItem::create();
        ann->firstname = "Ann";
        ann->lastname = "Lee";
        ann->setCompany(company);
        session.contact = QVariant::fromValue(ann);
        display = new CompactDisplayView;
        display->setLineManager(&lines);
        display->setAudio(&audio);
        display->gdMakeDisplay(&c.window);
        display->gdOnQKAccountNameChanged();
        display->gdOnSIPEngineStarted();
        display->gdOnQKStatusChanged("Available");
        display->gdOnQKVoicemailsChanged();
        display->gdOnMissedCall();
        display->gdOnNewChatsChanged();
        lines.status = "Registered as 201";
        line.inUse = false;
        state(0, true);
    }
    ~DisplayScene() {
        theEngine->m_accountsManager = nullptr;
        theEngine->m_session.clear();
        theEngine->m_nTransferMode = 0;
    }
    void state(int status, bool typing, const QString& text = QString()) {
        line.status = status;
        line.typing = typing;
        line.statusText = text;
        lines.status = status <= 1 ? "Registered as 201" : QString();
        display->gdOnSIPCurrentLineStateChanged(&line);
        display->gdRenderLineStatus();
    }
    QPixmap shot() {
        c.window.show();
        return GalleryRunner::grab(c.window);
    }
};

QPixmap displayIdle() {
    DisplayScene s;
    return s.shot();
}

QPixmap displayTyping() {
    DisplayScene s;
    for (QChar d : QString("0301234"))
        s.display->gdOnClickKey(d);
    return s.shot();
}

QPixmap displayCall(int status, const QString& text,
                    const QString& company = QStringLiteral("Acme Logistics")) {
    DisplayScene s(company);
    s.state(status, false, text);
    s.display->gdOnTimer();
    return s.shot();
}

QPixmap displayTransfer() {
    DisplayScene s;
    s.state(2, false, "Connected");
    theEngine->m_nTransferMode = 1;
    s.line.status = 6;
    s.line.typing = true;
    s.display->gdOnTransferModeChanged();
    for (QChar d : QString("305"))
        s.display->gdOnClickKey(d);
    return s.shot();
}

// A PBX's refusal with its reason at length, and a call that failed, as notices; a reason of 400 characters
// shows its start.
QPixmap displayNotice(bool failedCall, bool longest = false) {
    DisplayScene s;
    if (longest) {
        s.display->gdShowNotice(
            QStringLiteral("Refused: ") +
            QStringLiteral("Statuses are set by the supervisor while the queue is closed at night. ")
                .repeated(6)
                .left(400));
    } else if (failedCall) {
        s.state(5, false, "Dialing…");
        s.state(1, false, "Service unavailable (503)");
    } else {
        s.display->gdShowNotice("Refused: Not allowed while the queue is closed at night; try tomorrow");
    }
    return s.shot();
}

QPixmap displayPicture() {
    QTemporaryDir tmp;
    QImage img(279, 105, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 279, 105);
    g.setColorAt(0, QColor(0x2E, 0x7D, 0x32));
    g.setColorAt(1, QColor(0xF9, 0xA8, 0x25));
    p.fillRect(img.rect(), g);
    p.end();
    const QString path = tmp.filePath("background.png");
    img.save(path);
    DisplayScene s;
    s.display->installBackgroundImage(path);
    qp::test::processUntil([&] { return !s.display->readsBackgroundImage(); });  // read on the pool
    return s.shot();
}

// Answers the presence of the status members for the search pop-up's pictures.
class StatusServices : public ModelServices {
public:
    std::vector<PresenceItemPtr> items;
    PresenceItemPtr presenceItemFor(const ContactPtr& contact) const override {
        for (const PresenceItemPtr& item : items)
            if (item->pbitem == contact)
                return item;
        return nullptr;
    }
};

// The main window as the program opens it, and with either pop-up open.
QPixmap mainWindow(int popup, int scrolledTo = 0) {
    MainWindowDeps deps;
    FwProfileManager profiles;
    for (auto [key, name, message] : {std::tuple{"Available", "At my desk", "Call me"},
                                      {"Away", "Lunch", "Back at two"},
                                      {"Out of office", "Holiday", "Back in May"}}) {
        auto p = std::make_shared<FwProfile>();
        p->m_strKey2 = key;
        p->m_strAltName = name;
        p->m_strMessage = message;
        profiles.m_profiles.push_back(p);
    }
    profiles.m_currentProfile = profiles.m_profiles[1];
    deps.profiles = &profiles;
    std::unique_ptr<PhoneMainWindow> window(PhoneMainWindow::create(*theEngine, deps));
    window->phoneView()->onFirstShown = [] {};
    window->show();
    QCoreApplication::processEvents();
    PhoneMainView* view = window->phoneView();
    if (popup == 1) {
        view->showCompactStatus();
        view->compactStatus()->onConnectionOn();
    } else if (popup == 2) {
        auto ann = ContactPhonebookItem::create();
        ann->firstname = "Ann";
        ann->setExtension("201");
        std::vector<SearchMatch> matches{{"Ann Lee 201", "201", ann, true, false},
                                         {"Ann Lee 0612 345 678 (mobile)", "0612345678", ann, false, false},
                                         {"Annika Berg 202", "202", nullptr, true, false},
                                         {"Danny Ng 0788 200 100", "0788200100", nullptr, false, false},
                                         {"Joanna Fox 2034", "2034", nullptr, false, false},
                                         {"Marianne Roy 0620 000 111", "0620000111", nullptr, false, false}};
        view->showCompactSearch("an", matches);
    }
    StatusServices statuses;
    if (popup == 5) {
        // Every status picture on the selection, as the arrow keys move it through the matches.
        ModelServices::setInstance(&statuses);
        auto bridge = std::make_shared<NSBridge>();
        bridge->m_bLocal = true;
        statuses.items = gallery::statusGroup(bridge, 1, QStringLiteral("Sales"), 201, 1)->items;
        std::vector<SearchMatch> matches;
        for (const PresenceItemPtr& item : statuses.items)
            matches.push_back(
                {item->pbitem->getDisplayName() + QLatin1Char(' ') + item->pbitem->getFullExtension(),
                 item->pbitem->getFullExtension(), item->pbitem, true, false});
        view->showCompactSearch("e", matches);
        QTableWidget* list = view->compactSearch()->list();
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        list->selectAll();
        list->scrollToItem(list->item(scrolledTo, 0), QAbstractItemView::PositionAtTop);
    }
    finishSlides();
    QCoreApplication::processEvents();
    if (popup == 3) {
        // The Phone menu open under its title, one entry under the pointer.
        QMenuBar* bar = window->menuBar();
        QAction* title = bar->actions().value(1);
        QMenu* menu = title->menu();
        menu->popup(bar->mapToGlobal(bar->actionGeometry(title).bottomLeft()));
        QCoreApplication::processEvents();
        menu->setActiveAction(menu->actions().value(1));
        QCoreApplication::processEvents();
        QPixmap shot = GalleryRunner::grabWithPopup(*window, *menu);
        menu->hide();
        return shot;
    }
    if (popup == 6) {
        // The display's more menu, opened by its button, one entry under the pointer.
        auto* display = window->findChild<CompactDisplayView*>();
        display->onImgCtxMenuClicked();
        QCoreApplication::processEvents();
        QMenu* menu = display->m_ctxMenuEdit;
        menu->setActiveAction(menu->actions().value(4));
        QCoreApplication::processEvents();
        QPixmap shot = GalleryRunner::grabWithPopup(*window, *menu);
        menu->hide();
        return shot;
    }
    if (popup == 5) {
        GalleryRunner::expectPictures(5);  // the pop-up's five rows
        QPixmap shot = GalleryRunner::grab(*window);
        ModelServices::setInstance(nullptr);
        return shot;
    }
    if (popup == 4) {
        QToolTip::showText(window->mapToGlobal(QPoint(60, 70)), QStringLiteral("Ann Lee, 201: at her desk"),
                           window.get());
        QCoreApplication::processEvents();
        QWidget* tip = GalleryRunner::shownToolTip();
        QPixmap shot = tip ? GalleryRunner::grabWithPopup(*window, *tip) : GalleryRunner::grab(*window);
        QToolTip::hideText();
        return shot;
    }
    return GalleryRunner::grab(*window);
}

}  // namespace

int main(int argc, char** argv) {
    GalleryRunner gallery(argc, argv);
    PhoneEngine hub;
    GalleryRunner::prepare(hub);
    // The images the hub loads once at start-up.
    for (auto [member, name] : {std::pair{&PhoneEngine::m_imgRecordingRed, "recording_red"},
                                {&PhoneEngine::m_imgRecordingOn, "recording_on"},
                                {&PhoneEngine::m_imgRejectCall, "reject_call"},
                                {&PhoneEngine::m_imgTbRecentsBlue, "tb_recents_blue"},
                                {&PhoneEngine::m_imgTbChatBlue, "tb_chat_blue"}}) {
        hub.*member = std::make_shared<NSImageHolder>();
        (hub.*member)->setM_image(ImageStore::named(name));
    }
    hub.m_imgAnonymous = ImageStore::named("anonymous");
    hub.m_imgCaller = ImageStore::named("caller");
    // Slides end at once so that every picture shows the final state.
    ui::ManualAnimationDriver driver;

    const std::map<QString, Render> states = {
        {"buttons", buttonsSheet},
        {"toolbar-lines", toolbarAndLines},
        {"keypad-idle", [] { return keypad(false, false); }},
        {"keypad-typing", [] { return keypad(true, false); }},
        {"keypad-transfer", [] { return keypad(true, true); }},
        {"incall-connected", [] { return callPanel(2, false); }},
        {"incall-muted", [] { return callPanel(2, true); }},
        {"incall-ringing", [] { return callPanel(4, false); }},
        {"incall-held", [] { return callPanel(6, false); }},
        {"tablist", [] { return tabList(false); }},
        {"tablist-compact", [] { return tabList(true); }},
        {"display-idle", displayIdle},
        {"display-typing", displayTyping},
        {"display-ringing", [] { return displayCall(4, "Incoming call"); }},
        {"display-connected", [] { return displayCall(2, "Connected"); }},
        {"display-long-company",
         [] {
             return displayCall(2, "Connected", "Northern Regional Wholesale Distribution Company Limited");
         }},
        {"display-held", [] { return displayCall(6, "On hold"); }},
        {"display-transfer", displayTransfer},
        {"display-picture", displayPicture},
        {"display-notice", [] { return displayNotice(false); }},
        {"display-call-failed", [] { return displayNotice(true); }},
        {"display-notice-long", [] { return displayNotice(false, true); }},
        {"main-idle", [] { return mainWindow(0); }},
        {"main-status", [] { return mainWindow(1); }},
        {"main-search", [] { return mainWindow(2); }},
        {"main-search-statuses", [] { return mainWindow(5); }},
        {"main-search-statuses-end", [] { return mainWindow(5, int(gallery::kStatusSamples.size()) - 1); }},
        {"main-menu", [] { return mainWindow(3); }},
        {"main-more-menu", [] { return mainWindow(6); }},
        {"main-tooltip", [] { return mainWindow(4); }},
    };
    return gallery.run(hub, states);
}
