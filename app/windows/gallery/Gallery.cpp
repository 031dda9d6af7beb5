// qorphone-gallery-windows: renders the configuration and scheduling windows, the account editor and the
// alerts and questions to PNG files, dark and light, so that a reviewer can look at them. Runs offscreen:
// qorphone-gallery-windows --out <folder> [state ...]; without states it renders all.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <map>

#include "app/accounts/AccountsWindow.h"
#include "app/accounts/CertificateQuestion.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"
#include "app/core/AlertWindow.h"
#include "app/core/ImageStore.h"
#include "app/core/ModalWindowController.h"
#include "app/core/PhoneEngine.h"
#include "app/core/QtMainLoop.h"
#include "app/core/ToolsDurations.h"
#include "app/core/TranslationManager.h"
#include "app/kelvo/SysExtension.h"
#include "app/model/FwProfileAvBusy.h"
#include "app/model/FwProfileAvNoAnswer.h"
#include "app/model/FwProfileAvailable.h"
#include "app/model/FwProfileAway.h"
#include "app/model/FwProfileAwaySet.h"
#include "app/model/FwProfileManager.h"
#include "app/windows/AboutWindow.h"
#include "app/windows/ForwardingRulesWindow.h"
#include "app/windows/GreetingsWindow.h"
#include "app/windows/NewContactWindow.h"
#include "app/windows/SettingsWindow.h"
#include "app/windows/Update14Window.h"
#include "app/windows/UpdatesWindow.h"
#include "app/windows/V15NewConferenceWindow.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/tests/FakeWindowsSession.h"
#include "testing/GalleryRunner.h"

namespace {

using Render = std::function<QPixmap()>;

// The name picks the window and W is the class expected behind it. The two must agree: the cast
// gives null for a window of another class, and the callers here use the result at once.
template <class W>
W* open(const QString& name, const QVariant& data = QVariant()) {
    return dynamic_cast<W*>(ModalWindowController::doModeless(name, data));
}

// Sizes, draws and closes a window, so w is finished with once this returns. The default QSize is
// invalid, which leaves the window at the size adjustSize gives it.
QPixmap shoot(ModalWindow* w, QSize size = QSize()) {
    if (size.isValid())
        w->resize(size);
    w->adjustSize();
    // The requested size is a minimum, taken per dimension: 360x120 against a hint of 400x100
    // gives 400x120, so the content is not cut off.
    if (size.isValid())
        w->resize(size.expandedTo(w->sizeHint()));
    // Pending layout and paint events have to run before the grab, or the picture could show the
    // window as it was before the resize.
    QApplication::processEvents();
    QPixmap shot = GalleryRunner::grab(*w);
    w->closeImmediately();
    return shot;
}

// The account editor's host with the program's texts.
class GalleryAccountsHost : public FakeAccountsHost {
public:
    // Replaces the fake's own answer, so the account pages show the same translated texts as the
    // other windows.
    QString translate(const QString& key) const override { return tools::translate(key); }
};

// A question box as the program opens it, taken once it is on screen.
QPixmap shootAlert(QMessageBox* box) {
    // open() returns at once, where exec() would wait in its own event loop for an answer and the
    // grab would not be reached. The box belongs to this function from here on: it is closed and
    // deleted after the picture.
    box->open();
    QApplication::processEvents();
    QPixmap shot = GalleryRunner::grab(*box);
    box->done(0);
    delete box;
    return shot;
}

// Each call makes a separate object, so the number 100, used in three rules below, is three
// destinations and a change to one leaves the others alone.
FwProfileDestPtr dest(int type, const QString& number, int tag) {
    auto d = std::make_shared<FwProfileDest>();
    d->m_type = type;
    d->m_number = number;
    d->m_tag = tag;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    GalleryRunner gallery(argc, argv);
    // The preferences window saves when it closes: into a throw-away folder, never the user's.
    QTemporaryDir data;
    // Set before the engine and the accounts manager are built, so that code reading the variable
    // during their start already finds the temporary folder. encodeName turns the path into the
    // bytes the file system uses.
    qputenv("QORPHONE_DATA_DIR", QFile::encodeName(data.path()));
    PhoneEngine hub;
    GalleryRunner::prepare(hub);
    hub.m_strAboutVersion = QStringLiteral("1.0.0");
    // The states open their windows by name, so the names have to be registered before gallery.run
    // draws the first one.
    registerConfigurationWindows();

    FakeWindowsSession session;
    // The sample data is kept consistent across windows: this mobile number is also the away
    // profile's external destination, and Ann's extension 201 is the internal destination when
    // busy.
    session.mob = QStringLiteral("0170 555");
    session.wmUri = QStringLiteral("meet.example");
    session.updates = true;
    auto ann = std::make_shared<SysExtension>();
    ann->name = QStringLiteral("Ann Lee");
    ann->number = QStringLiteral("201");
    session.extensions = {ann};

    // Two profiles feed the forwarding states. Between them they use destination types 1, 2, 3 and
    // 5, with different external and internal targets in each rule, so a mix-up of the two
    // directions is visible in the pictures.
    FwProfileManager manager;
    auto available = std::make_shared<FwProfile>();
    available->m_id = 1;
    available->m_strKey2 = QStringLiteral("Available");
    available->m_strMessage = QStringLiteral("In the office");
    available->m_available = std::make_shared<FwProfileAvailable>();
    available->m_available->m_noAnswer = std::make_shared<FwProfileAvNoAnswer>();
    available->m_available->m_noAnswer->m_timeout = 20;
    available->m_available->m_noAnswer->m_external = dest(3, QStringLiteral("0301 1234"), 5);
    available->m_available->m_noAnswer->m_internal = dest(1, QStringLiteral("100"), 2);
    available->m_available->m_busy = std::make_shared<FwProfileAvBusy>();
    available->m_available->m_busy->m_external = dest(1, QStringLiteral("100"), 2);
    available->m_available->m_busy->m_internal = dest(2, QStringLiteral("201"), 3);
    available->m_available->m_bRingMyMobile = true;
    auto away = std::make_shared<FwProfile>();
    away->m_id = 2;
    away->m_strKey2 = QStringLiteral("Away");
    away->m_away = std::make_shared<FwProfileAway>();
    away->m_away->m_internal = std::make_shared<FwProfileAwaySet>();
    away->m_away->m_internal->m_destination = dest(1, QStringLiteral("100"), 2);
    away->m_away->m_external = std::make_shared<FwProfileAwaySet>();
    away->m_away->m_external->m_destination = dest(5, QStringLiteral("0170 555"), 4);
    away->m_away->m_external->m_bSendToVMOO = true;
    manager.m_profiles = {available, away};
    // The window gets a pointer to this very manager, not a copy. The forwarding-types state
    // relies on that when it lengthens m_profiles for a while.
    WindowsEnv::instance().profiles = [&manager] { return &manager; };
    WindowsEnv::instance().canPlayOnPhone = [] { return true; };
    WindowsEnv::instance().webMeetingParams = [] {
        // The one server is marked as default, and bitrate_default is among the listed bitrates
        // (1024 of 512, 1024 and 2048), so a preselection has an entry to land on.
        return QVariant(QVariantMap{
            {"mcus", QVariantList{QVariantMap{
                         {"friendlyname", "Frankfurt"}, {"fqdn", "fra.example"}, {"default", true}}}},
            {"bitrate", QVariantList{512, 1024, 2048}},
            {"bitrate_default", 1024}});
    };

    // Builds a new contact per call, so that whatever an editor does to it cannot reach another
    // picture.
    auto contact = [] {
        auto c = ContactPhonebookItem::create();
        c->contactid = kContactPersonal;
        c->kelvoid = 5;
        c->firstname = QStringLiteral("Ann");
        c->lastname = QStringLiteral("Lee");
        c->setCompany(QStringLiteral("Acme"));
        c->setDef_mobile(QStringLiteral("0170 1234"));
        c->setOpt_email(QStringLiteral("ann@example.com"));
        return c;
    };
    // Makes a web conference or an audio one, with the same subject, notes and participants. A new
    // object per call keeps changes made by one page's window out of the next page's picture.
    auto conference = [&](bool web) {
        auto c = std::make_shared<V15Conference>();
        c->m_bIsAudio = !web;
        c->m_subject = QStringLiteral("Quarterly review");
        c->m_notes = QStringLiteral("Figures and plans");
        for (const char* who : {"1234", "ann@example.com"}) {
            auto p = std::make_shared<WebParticipant>();
            p->m_name = QString::fromLatin1(who);
            (QString::fromLatin1(who).contains('@') ? p->m_email : p->m_extension) = QString::fromLatin1(who);
            c->m_emails.push_back(p);
        }
        return c;
    };
    auto conferencePage = [&](bool web, int page) {
        // The conference travels to the window inside a QVariant. The tab is switched before shoot
        // measures the window, so the size is worked out with the wanted page in front.
        auto* w = open<V15NewConferenceWindow>(QStringLiteral("V15NewConferenceWindow"),
                                               QVariant::fromValue(conference(web)));
        w->gotoTab(page);
        return shoot(w, QSize(520, 480));
    };
    // Pictures the rules of one profile. The states pair type 1 with available and 2 with away,
    // the ids of the two profiles above; numberPage also expands the first entry of the current
    // view.
    auto forwarding = [&](int type, bool numberPage) {
        auto* w = open<ForwardingRulesWindow>(QStringLiteral("ForwardingRulesWindow"));
        ForwardingRulesView* rules = w->rulesView();
        // The first-show hook is run by hand before the selector is searched, so the result does
        // not depend on when the window is shown.
        rules->onWindowWillFirstShow();
        rules->m_cbTypes->setCurrentIndex(rules->m_cbTypes->findData(type));
        // Qt does not emit activated for an index set from code, so the handler is called directly
        // to bring the view in line with the selector.
        rules->onSelectorChanged(true);
        if (numberPage)
            rules->getCurView()->onExpand(0);
        return shoot(w, QSize(480, 520));
    };

    // Two accounts, the second one off, in a throw-away profiles folder.
    GalleryAccountsHost accountsHost;
    SIPAccountsManager accounts(&accountsHost, data.path(), QString());
    // Both accounts are on disk before any state runs, because the details, advanced and codecs
    // states open the first entry of the window's list. The name comparison switches on Office and
    // leaves Home office off.
    for (const char* name : {"Office", "Home office"}) {
        SIPAccountProfile p;
        p.m_name = QString::fromLatin1(name);
        p.m_user = p.m_id = QStringLiteral("101");
        p.m_pbxlocalip = QStringLiteral("pbx.example.org");
        p.m_enabled = p.m_name == QLatin1String("Office");
        p.save2();
    }
    // Unlike the other windows, this one lives on the stack and is not opened through the
    // controller, so onInitDialog is called by hand and the window is destroyed on return. An
    // empty step, as in the accounts state, leaves it on its opening page.
    auto accountsWindow = [&](const std::function<void(AccountsWindow&)>& step) {
        AccountsWindow w(&accountsHost, &accounts);
        w.onInitDialog(nullptr, QVariant());
        if (step)
            step(w);
        // Measured after the step, since the page it opens may need more room. 460x360 is the
        // minimum: a hint of 500x300 becomes 500x360.
        w.resize(w.sizeHint().expandedTo(QSize(460, 360)));
        w.show();
        QApplication::processEvents();
        QPixmap shot = GalleryRunner::grab(w);
        w.hide();
        return shot;
    };
    auto alertOver = [&](const std::function<void(AlertWindow*)>& fill) {
        // The 0 is the page to open, the same value the preferences-behaviour state passes. This
        // window is there as the owner; the picture shows the alert alone.
        auto* owner = open<SettingsWindow>("SettingsWindowVCE", 0);
        owner->show();
        auto* alert = new AlertWindow;
        // Text and buttons are set before the alert is shown, so it is laid out with its final
        // content. Afterwards the alert is ended before its owner closes.
        fill(alert);
        alert->showInWindow(owner, nullptr);
        QApplication::processEvents();
        QPixmap shot = GalleryRunner::grab(*alert);
        alert->done(0);
        owner->closeImmediately();
        return shot;
    };

    // Returns the window open and filled, because its two states go on differently: one takes it
    // as it is, the other opens a list first.
    auto greetings = [] {
        auto* w = open<GreetingsWindow>("GreetingsWindow");
        Greetings g;
        g.m_default = QStringLiteral("welcome.wav");
        g.m_away = QStringLiteral("away.wav");
        // g is a local, so the pointer is good during this call and no longer. Both chosen files
        // also appear in the list that follows, which lets the pop-ups find them.
        w->onGotGreetings(&g);
        w->onGotList({QStringLiteral("welcome.wav"), QStringLiteral("away.wav"),
                      QStringLiteral("holiday.wav"), QStringLiteral("Christmas and New Year closure.wav")});
        return w;
    };

    // The entries hold functions, so building the map opens no window; a state's work starts when
    // it is rendered. The map sorts by name, so the order written here carries no meaning, and
    // names must be unique or an entry is dropped.
    const std::map<QString, Render> states = {
        {"accounts", [&] { return accountsWindow({}); }},
        {"account-details",
         [&] {
             return accountsWindow(
                 [](AccountsWindow& w) { w.showDetailsPage(w.m_accountsView->m_profiles[0]); });
         }},
        {"account-advanced",
         [&] {
             return accountsWindow([](AccountsWindow& w) {
                 // showAdvancedPage takes no account, so the details page is opened first to
                 // settle which one it is about. The codecs state goes the same way.
                 w.showDetailsPage(w.m_accountsView->m_profiles[0]);
                 w.showAdvancedPage();
             });
         }},
        {"account-codecs",
         [&] {
             return accountsWindow([](AccountsWindow& w) {
                 w.showDetailsPage(w.m_accountsView->m_profiles[0]);
                 w.showCodecsPage(false);
             });
         }},
        {"alert-question",
         [&] {
             return alertOver([](AlertWindow* a) {
                 a->setText(tools::translate(QStringLiteral(".profile.del.msg")));
                 a->addButtonWithTitle(tools::translate(QStringLiteral(".yes")));
                 a->addButtonWithTitle(tools::translate(QStringLiteral(".cancel")));
             });
         }},
        {"alert-message",
         [&] {
             return alertOver([](AlertWindow* a) {
                 a->setText(QStringLiteral("The PBX refused the request: the extension is busy."));
             });
         }},
        {"alert-certificate",
         [&] {
             // The path is fixed at build time from the source folder, so this state needs the
             // source tree in place when it runs.
             QFile pem(QStringLiteral(QP_SOURCE_DIR "/app/windows/gallery/pbx-example.pem"));
             pem.open(QIODevice::ReadOnly);
             certstore::Offer offer;
             offer.fileName = QStringLiteral("pbx.example.org.pem");
             offer.pem = pem.readAll();
             // Parsed from the bytes stored in the offer, so the certificate shown and the PEM
             // text cannot differ.
             offer.certificate = QSslCertificate(offer.pem);
             offer.replaces = true;
             return shootAlert(
                 certificateQuestion(offer, [](const QString& key) { return tools::translate(key); }));
         }},
        {"contact-edit",
         [&] { return shoot(open<NewContactWindow>("NewContact", QVariant::fromValue(contact()))); }},
        {"contact-new", [&] { return shoot(open<NewContactWindow>("NewContact")); }},
        {"about", [&] { return shoot(open<AboutWindow>("AboutWindowVCE"), QSize(360, 180)); }},
        {"updates", [&] { return shoot(open<UpdatesWindow>("UpdatesWindow"), QSize(360, 120)); }},
        {"update14", [&] { return shoot(open<Update14Window>("Update14Window"), QSize(360, 120)); }},
        // At the size it opens with: wide enough for every pop-up's longest entry.
        {"greetings", [&] { return shoot(greetings()); }},
        {"greetings-combo",
         [&] {
             GreetingsWindow* w = greetings();
             w->adjustSize();
             w->show();
             // The window is laid out before the list opens, because the pop-up takes its place
             // and width from the combo box. The second round of events below lets the list itself
             // be drawn.
             QApplication::processEvents();
             QComboBox* combo = w->m_slots[2].combo;
             combo->showPopup();
             QApplication::processEvents();
             // The list is a top-level window of its own and would be absent from a grab of w, so
             // view()->window() is passed along as well.
             QPixmap shot = GalleryRunner::grabWithPopup(*w, *combo->view()->window());
             combo->hidePopup();
             w->closeImmediately();
             return shot;
         }},
        {"conference-participants",
         [&] { return conferencePage(false, V15NewConferenceWindow::Participants); }},
        {"conference-details", [&] { return conferencePage(false, V15NewConferenceWindow::Details); }},
        {"conference-options", [&] { return conferencePage(true, V15NewConferenceWindow::Options); }},
        {"preferences-behaviour",
         [&] { return shoot(open<SettingsWindow>("SettingsWindowVCE", 0), QSize(480, 420)); }},
        {"preferences-audio",
         [&] { return shoot(open<SettingsWindow>("SettingsWindowVCE", 1), QSize(480, 420)); }},
        {"preferences-language",
         [&] { return shoot(open<SettingsWindow>("SettingsWindowVCE", 3), QSize(480, 420)); }},
        {"preferences-advanced",
         [&] { return shoot(open<SettingsWindow>("SettingsWindowVCE", 2), QSize(480, 420)); }},
        {"forwarding-available", [&] { return forwarding(1, false); }},
        {"forwarding-away", [&] { return forwarding(2, false); }},
        {"forwarding-number", [&] { return forwarding(1, true); }},
        // The profile selector's list open, with each profile's status picture on the highlight in turn.
        {"forwarding-types",
         [&] {
             // Copies the vector, not the profiles. It is put back at the end so that the states
             // drawn after this one see two profiles again.
             const std::vector<FwProfilePtr> two = manager.m_profiles;
             int id = 3;
             for (const char* key : {"Out of office", "Custom 1", "Custom 2"}) {
                 auto p = std::make_shared<FwProfile>();
                 p->m_id = id++;
                 p->m_strKey2 = QString::fromLatin1(key);
                 p->m_away = std::make_shared<FwProfileAway>();
                 // The three extra profiles get ids 3, 4 and 5 and must be in the manager before
                 // the window below opens and reads them.
                 manager.m_profiles.push_back(p);
             }
             auto* w = open<ForwardingRulesWindow>(QStringLiteral("ForwardingRulesWindow"));
             ForwardingRulesView* rules = w->rulesView();
             rules->onWindowWillFirstShow();
             w->resize(480, 520);
             w->show();
             QApplication::processEvents();
             QComboBox* types = rules->m_cbTypes;
             GalleryRunner::expectPictures(5 * types->count());  // each grab: the closed box's and the list's
             QPixmap shot;
             for (int i = 0; i < types->count(); ++i) {
                 types->showPopup();
                 // Moves the highlight in the list and not the combo's own selection, so the
                 // chosen type stays put. It has to follow showPopup, which puts the highlight
                 // back on the current entry.
                 types->view()->setCurrentIndex(types->model()->index(i, 0));
                 QApplication::processEvents();
                 // Each pass overwrites the last picture, so the one returned has the final entry
                 // highlighted. The earlier grabs still matter, as they draw the pictures counted
                 // above.
                 shot = GalleryRunner::grabWithPopup(*w, *types->view()->window());
                 types->hidePopup();
             }
             w->closeImmediately();
             manager.m_profiles = two;
             return shot;
         }},
    };
    // The states refer to main's locals, which stay alive until this returns. The result becomes
    // the exit code of the program.
    const int status = gallery.run(hub, states);
    return status;
}
