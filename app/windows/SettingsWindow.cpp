/*
 * Shows and edits the phone's settings on four tabs. The constructor only builds and connects the
 * widgets; onInitDialog then borrows the engine's preferences, takes a snapshot of those that need
 * a restart or a new hot key, and fills the widgets. Many changes are stored at once, idle
 * settings go to the current session and volumes to the sound devices, while the hot key waits for
 * the window to close. Closing stores what is still pending, saves, compares the result with the
 * snapshot and acts only on differences. After that the borrowed preferences pointer is null and
 * late calls that test it do nothing.
 */
#include "app/windows/SettingsWindow.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/SchemePalette.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/core/ToolsUi.h"
#include "app/core/TranslationManager.h"
#include "app/model/FwProfileManager.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsSession.h"
#include "app/windows/WindowsSoundDevices.h"

using tools::translate;

namespace {

// Shared by successive settings windows and kept in memory only, so a new run of the program
// starts at tab 0 again.
int s_rememberedTab = 0;
// Tag put on the restart question, by which alertDidEnd recognises its answer.
constexpr int kLanguageQuestion = 1;

// A device list refills itself from the sound manager each time its menu opens.
class DeviceComboBox : public QComboBox {
public:
    DeviceComboBox(QWidget* parent, std::function<void(QComboBox*)> refill)
        : QComboBox(parent), m_refill(std::move(refill)) {}
    void showPopup() override {
        // The refill has to come before the base call, which lays the menu out from the items
        // present at that moment.
        m_refill(this);
        QComboBox::showPopup();
    }

private:
    std::function<void(QComboBox*)> m_refill;
};

// Sliders hold whole steps from 0 to kSliderSteps, while the preferences and the sound devices use
// fractions; setLevel and levelOf convert between the two.
QSlider* slider(QWidget* parent, const char* name) {
    auto* s = tools::named(new QSlider(Qt::Horizontal, parent), name);
    s->setRange(0, SettingsWindow::kSliderSteps);
    return s;
}

void setLevel(QSlider* s, double level) {
    // Without the blocker, setting the slider would emit valueChanged, and the connected handler
    // would send the level straight back to the sound devices it may have come from.
    QSignalBlocker block(s);
    // Adding 0.5 rounds to the nearest step instead of cutting off. With 100 steps, a level of
    // 0.29 multiplies to just under 29 in floating point and would otherwise land on 28.
    s->setValue(int(level * SettingsWindow::kSliderSteps + 0.5));
}

double levelOf(const QSlider* s) {
    // The cast makes this a floating-point division; in integers each position below the top would
    // give 0.
    return double(s->value()) / SettingsWindow::kSliderSteps;
}

}  // namespace

int SettingsWindow::rememberedTab() {
    return s_rememberedTab;
}

// The order of the addTab calls fixes the tab numbers used by switchToTab, the remembered tab and
// the userData of onInitDialog: 0 behaviour, 1 audio, 2 advanced, 3 language.
SettingsWindow::SettingsWindow(QWidget* parent) : ModalWindow(parent) {
    m_tab = tools::named(new QTabWidget(this), "m_tab");
    m_tab->addTab(buildBehaviourTab(), translate(QStringLiteral(".prefs.lb.behavior")));
    m_tab->addTab(buildAudioTab(), translate(QStringLiteral(".prefs.lb.audio")));
    m_tab->addTab(buildAdvancedTab(), QStringLiteral("Advanced"));
    m_tab->addTab(buildLanguageTab(), QStringLiteral("Preferences"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(m_tab);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

QWidget* SettingsWindow::buildBehaviourTab() {
    auto* page = new QWidget(m_tab);
    auto* idle = new QGroupBox(translate(QStringLiteral(".profilestatus")), page);
    m_ckUseIdle =
        tools::named(new QCheckBox(translate(QStringLiteral(".prefs.lb.useidle")), idle), "m_ckUseIdle");
    m_cbIdleProfile = tools::named(new QComboBox(idle), "m_cbIdleProfile");
    m_cbIdleTimeout = tools::named(new QComboBox(idle), "m_cbIdleTimeout");
    m_btnFwRules =
        tools::named(new QPushButton(translate(QStringLiteral(".configure")), idle), "m_btnFwRules");
    m_btnAccounts =
        tools::named(new QPushButton(translate(QStringLiteral(".accounts")), idle), "m_btnAccounts");
    // Uses clicked, which setChecked does not emit, so fillIdleParams can show the session's value
    // without sending it back. The controls are updated first, whether or not a session is there.
    connect(m_ckUseIdle, &QCheckBox::clicked, this, [this](bool on) {
        onUseIdleChanged();
        if (WindowsSession* s = windowsSession())
            s->idleSetUse(on);
    });
    // activated fires only for a choice by the user, not for setCurrentIndex, so refilling the
    // list sends nothing. The item data carries the profile type expected by idleSetProfile.
    connect(m_cbIdleProfile, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (WindowsSession* s = windowsSession(); s && m_cbIdleProfile->currentIndex() >= 0)
            s->idleSetProfile(m_cbIdleProfile->currentData().toInt());
    });
    connect(m_cbIdleTimeout, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (WindowsSession* s = windowsSession(); s && m_cbIdleTimeout->currentIndex() >= 0)
            s->idleSetTimeout(m_cbIdleTimeout->currentData().toInt());
    });
    connect(m_btnFwRules, &QPushButton::clicked, this, [] { WindowsEnv::instance().openForwardingRules(); });
    connect(m_btnAccounts, &QPushButton::clicked, this, [] { WindowsEnv::instance().openAccounts(); });
    auto* f = new QFormLayout(idle);
    f->addRow(m_ckUseIdle);
    f->addRow(translate(QStringLiteral(".prefs.lb.idleprofile")), m_cbIdleProfile);
    f->addRow(translate(QStringLiteral(".prefs.lb.idletime")), m_cbIdleTimeout);
    auto* idleButtons = new QHBoxLayout;
    idleButtons->addWidget(m_btnFwRules);
    idleButtons->addWidget(m_btnAccounts);
    f->addRow(idleButtons);

    auto* behaviour = new QGroupBox(translate(QStringLiteral(".prefs.lb.behavior")), page);
    m_ckKeepAlive = tools::named(new QCheckBox(translate(QStringLiteral(".prefs.lb.keepalive")), behaviour),
                                 "m_ckKeepAlive");
    m_ckAutoAnswer =
        tools::named(new QCheckBox(translate(QStringLiteral(".autoanswer")), behaviour), "m_ckAutoAnswer");
    m_ckStealFocus = tools::named(new QCheckBox(translate(QStringLiteral(".prefs.lb.stealfocus")), behaviour),
                                  "m_ckStealFocus");
    m_ckHotKey =
        tools::named(new QCheckBox(translate(QStringLiteral(".hotkey.quickpaste")), behaviour), "m_ckHotKey");
    m_cbHotKey = tools::named(new QComboBox(behaviour), "m_cbHotKey");
    m_cbTheme = tools::named(new QComboBox(behaviour), "m_cbTheme");
    m_btnBrowseBackgroundImage = tools::named(
        new QPushButton(translate(QStringLiteral(".setcustomimg")), behaviour), "m_btnBrowseBackgroundImage");
    m_btnResetBackgroundImage =
        tools::named(new QPushButton(translate(QStringLiteral(".resetcustomimg")), behaviour),
                     "m_btnResetBackgroundImage");
    connect(m_ckKeepAlive, &QCheckBox::clicked, this, [this](bool on) {
        m_prefs2->setM_bKeepAlive(on);
        save();
    });
    // Auto answer is held by the engine: nothing is written to the preferences here, and
    // onInitDialog reads the state back from the engine.
    connect(m_ckAutoAnswer, &QCheckBox::clicked, this, [](bool on) {
        if (theEngine)
            theEngine->setAutoAnswer(on);
    });
    connect(m_ckStealFocus, &QCheckBox::clicked, this, [this](bool on) {
        m_prefs2->setM_bStealFocus(on);
        save();
    });
    // Only switches the key list on or off. The choice itself is stored by storePendingFields and
    // takes effect in onWindowWillClose, so trying out keys does not reinstall the hot key each
    // time.
    connect(m_ckHotKey, &QCheckBox::clicked, this, [this](bool on) { m_cbHotKey->setEnabled(on); });
    connect(m_cbTheme, qOverload<int>(&QComboBox::activated), this, [this](int) {
        const int theme = m_cbTheme->currentData().toInt();
        m_prefs2->setM_nTheme(theme);
        save();
        WindowsEnv::instance().setScheme(theme);
    });
    connect(m_btnBrowseBackgroundImage, &QPushButton::clicked, this, [this] {
        const QString current = m_prefs2->m_strBackgroundImage();
        // The chooser starts in the folder of the present image: for /pics/a.png that is /pics.
        // With no image set the start folder is left empty.
        const QString path = WindowsEnv::instance().chooseFile(
            this, FileChoice{QStringLiteral("Choose image"),
                             current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
                             {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                              QStringLiteral("bmp")}});
        // An empty path means nothing was chosen, and the present image stays.
        if (path.isEmpty())
            return;
        m_prefs2->setBackgroundImage(path, false);
        checkBackgroundImage();
    });
    connect(m_btnResetBackgroundImage, &QPushButton::clicked, this, [this] {
        m_prefs2->setBackgroundImage(QString(), false);
        checkBackgroundImage();
    });
    auto* b = new QFormLayout(behaviour);
    b->addRow(m_ckKeepAlive);
    b->addRow(m_ckAutoAnswer);
    b->addRow(m_ckStealFocus);
    b->addRow(m_ckHotKey, m_cbHotKey);
    b->addRow(translate(QStringLiteral(".prefs.lb.apptheme")), m_cbTheme);
    auto* bk = new QHBoxLayout;
    bk->addWidget(m_btnBrowseBackgroundImage);
    bk->addWidget(m_btnResetBackgroundImage);
    b->addRow(bk);
    auto* v = new QVBoxLayout(page);
    v->addWidget(idle);
    v->addWidget(behaviour);
    v->addStretch();
    return page;
}

QWidget* SettingsWindow::buildAudioTab() {
    auto* page = new QWidget(m_tab);
    auto* audio = new QGroupBox(translate(QStringLiteral(".prefs.lb.audiodrv")), page);
    // One refill function serves all three lists; refillDevices tells them apart by comparing the
    // combo pointer it receives.
    auto refill = [this](QComboBox* c) { refillDevices(c); };
    m_cbMicrophone = tools::named(new DeviceComboBox(audio, refill), "m_cbMicrophone");
    m_cbSpeaker = tools::named(new DeviceComboBox(audio, refill), "m_cbSpeaker");
    m_cbRinging = tools::named(new DeviceComboBox(audio, refill), "m_cbRinging");
    // c is captured by value so that each connection keeps its own combo; a reference would point
    // to a loop variable that is gone when the signal arrives.
    for (QComboBox* c : {m_cbMicrophone, m_cbSpeaker, m_cbRinging})
        connect(c, qOverload<int>(&QComboBox::activated), this, [this, c](int) { onDeviceChosen(c); });
    m_slMicVolume = slider(audio, "m_slMicVolume");
    m_slSoundsVolume = slider(audio, "m_slSoundsVolume");
    m_slRingVolume = slider(audio, "m_slRingVolume");
    m_slVoiceVolume = slider(audio, "m_slVoiceVolume");
    // The voice level is kept but moving it would change nothing: outside the layout it would lie over the
    // group's title, so it is not shown.
    m_slVoiceVolume->hide();
    // valueChanged also fires while the slider is being dragged, so the new level reaches the
    // sound devices during the movement.
    connect(m_slMicVolume, &QSlider::valueChanged, this, [this] {
        if (WindowsSoundDevices* s = WindowsEnv::instance().sound)
            s->audioSetMicLevel(levelOf(m_slMicVolume));
    });
    connect(m_slSoundsVolume, &QSlider::valueChanged, this, [this] {
        if (WindowsSoundDevices* s = WindowsEnv::instance().sound)
            s->audioSetSoundsLevel(levelOf(m_slSoundsVolume));
    });
    connect(m_slRingVolume, &QSlider::valueChanged, this, [this] {
        if (WindowsSoundDevices* s = WindowsEnv::instance().sound)
            s->audioSetRingLevel(levelOf(m_slRingVolume));
    });
    auto* f = new QFormLayout(audio);
    f->addRow(translate(QStringLiteral(".prefs.lb.microphone")), m_cbMicrophone);
    f->addRow(QString(), m_slMicVolume);
    f->addRow(translate(QStringLiteral(".prefs.lb.speaker")), m_cbSpeaker);
    f->addRow(QString(), m_slSoundsVolume);
    f->addRow(translate(QStringLiteral(".prefs.lb.ringing")), m_cbRinging);
    f->addRow(QString(), m_slRingVolume);
    auto* v = new QVBoxLayout(page);
    v->addWidget(audio);
    v->addStretch();
    return page;
}

QWidget* SettingsWindow::buildAdvancedTab() {
    auto* page = new QWidget(m_tab);
    auto* network = new QGroupBox(translate(QStringLiteral(".prefs.lb.network")), page);
    m_edFirstRTPPort = tools::named(new QLineEdit(network), "m_edFirstRTPPort");
    m_edLocalPort = tools::named(new QLineEdit(network), "m_edLocalPort");
    // editingFinished comes with Return or loss of focus, not with each key, so half-typed ports
    // are not saved. An empty field keeps the stored port. The restart that a new port needs waits
    // for onWindowWillClose.
    connect(m_edFirstRTPPort, &QLineEdit::editingFinished, this, [this] {
        if (!m_edFirstRTPPort->text().isEmpty()) {
            m_prefs2->setM_firstRTP(tools::stringIntValue(m_edFirstRTPPort->text()));
            save();
        }
    });
    connect(m_edLocalPort, &QLineEdit::editingFinished, this, [this] {
        if (!m_edLocalPort->text().isEmpty()) {
            m_prefs2->setM_localPort(tools::stringIntValue(m_edLocalPort->text()));
            save();
        }
    });
    auto* n = new QFormLayout(network);
    n->addRow(translate(QStringLiteral(".set.firstrtp")), m_edFirstRTPPort);
    n->addRow(translate(QStringLiteral(".set.localport")), m_edLocalPort);

    // The video settings are kept for the engine; the pop-ups stay empty as the engine has no video here.
    m_ckUseVideo = tools::named(new QCheckBox(page), "m_ckUseVideo");
    m_cbVideoSource = tools::named(new QComboBox(page), "m_cbVideoSource");
    m_cbCallType = tools::named(new QComboBox(page), "m_cbCallType");
    // The casts give the list one element type; a range-for cannot deduce one from pointers to
    // different widget classes.
    for (QWidget* w : {static_cast<QWidget*>(m_ckUseVideo), static_cast<QWidget*>(m_cbVideoSource),
                       static_cast<QWidget*>(m_cbCallType)})
        w->hide();

    auto* app = new QGroupBox(translate(QStringLiteral(".prefs.lb.extApp")), page);
    m_ckLaunchApp =
        tools::named(new QCheckBox(translate(QStringLiteral(".prefs.lb.launchapp")), app), "m_ckLaunchApp");
    m_edAppPath = tools::named(new QLineEdit(app), "m_edAppPath");
    m_btnBrowseApp = tools::named(new QPushButton(translate(QStringLiteral(".prefs.btn.browseapp")), app),
                                  "m_btnBrowseApp");
    m_edAppParams = tools::named(new QLineEdit(app), "m_edAppParams");
    m_imgTipAppParams = tools::named(new QLabel(QStringLiteral("(?)"), app), "m_imgTipAppParams");
    m_cbAppNotify = tools::named(new QComboBox(app), "m_cbAppNotify");
    connect(m_ckLaunchApp, &QCheckBox::clicked, this, [this](bool on) {
        m_prefs2->setM_bLaunchApp(on);
        save();
        updateLaunchAppUI();
    });
    connect(m_edAppPath, &QLineEdit::editingFinished, this, [this] {
        m_prefs2->setM_strLaunchAppPath(m_edAppPath->text());
        save();
    });
    connect(m_edAppParams, &QLineEdit::editingFinished, this, [this] {
        m_prefs2->setM_strLaunchAppParams(m_edAppParams->text());
        save();
    });
    connect(m_btnBrowseApp, &QPushButton::clicked, this, [this] {
        const QString path = WindowsEnv::instance().chooseFile(
            this, FileChoice{translate(QStringLiteral(".prefs.app.importtitle")),
                             QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation),
                             {}});
        if (path.isEmpty())
            return;
        // setText does not emit editingFinished, so the handler of the path field does not run and
        // the path has to be stored here as well.
        m_edAppPath->setText(path);
        m_prefs2->setM_strLaunchAppPath(path);
        save();
    });
    connect(m_cbAppNotify, qOverload<int>(&QComboBox::activated), this, [this](int) {
        m_prefs2->setM_nLaunchAppWhen(m_cbAppNotify->currentData().toInt());
        save();
    });
    auto* a = new QFormLayout(app);
    a->addRow(m_ckLaunchApp);
    auto* path = new QHBoxLayout;
    path->addWidget(m_edAppPath);
    path->addWidget(m_btnBrowseApp);
    a->addRow(translate(QStringLiteral(".prefs.lb.apppath")), path);
    auto* params = new QHBoxLayout;
    params->addWidget(m_edAppParams);
    params->addWidget(m_imgTipAppParams);
    a->addRow(translate(QStringLiteral(".prefs.lb.appparams")), params);
    a->addRow(translate(QStringLiteral(".prefs.lb.appnotify")), m_cbAppNotify);
    auto* v = new QVBoxLayout(page);
    v->addWidget(network);
    v->addWidget(app);
    v->addStretch();
    return page;
}

QWidget* SettingsWindow::buildLanguageTab() {
    auto* page = new QWidget(m_tab);
    auto* box = new QGroupBox(QStringLiteral("Preferences"), page);
    m_cbLanguage = tools::named(new QComboBox(box), "m_cbLanguage");
    connect(m_cbLanguage, qOverload<int>(&QComboBox::activated), this, [this](int) {
        const int tag = m_cbLanguage->currentData().toInt();
        // The change runs later from the main loop, after the combo has finished its own signal.
        // The tag is copied now, and the QPointer turns null if the window is destroyed in the
        // meantime.
        QPointer<SettingsWindow> self(this);
        MainLoop::instance().postDelayed(std::chrono::milliseconds(100), this, [self, tag] {
            if (self)
                self->changeLanguage(tag);
        });
    });
    auto* f = new QFormLayout(box);
    f->addRow(translate(QStringLiteral(".lang.lb.select")), m_cbLanguage);
    auto* v = new QVBoxLayout(page);
    v->addWidget(box);
    v->addStretch();
    return page;
}

// Fills the widgets built by the constructor. The preferences pointer and the snapshot must be set
// before the user can change anything, since the closing code relies on both.
void SettingsWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    setWindowTitle(translate(QStringLiteral(".more.settings")));
    // Borrowed from the engine, which keeps ownership. Without it the window opens with empty
    // fields and is not registered with the engine.
    m_prefs2 = theEngine ? theEngine->m_prefs.get() : nullptr;
    if (!m_prefs2)
        return;
    Preferences& p = *m_prefs2;
    // These copies stay unchanged while the window is open; onWindowWillClose compares them with
    // the final values to see whether a restart or a new hot key is due.
    m_firstRTP = p.m_firstRTP();
    m_localPort = p.m_localPort();
    m_bUseVideo = p.m_bUseVideo();
    m_bAutoSendVideo = p.m_bAutoSendVideo();
    m_strVideoCapture = p.m_strVideoCapture();
    m_strHotKey = p.m_strHotKey();
    m_bUseHotKey = p.m_bUseHotKey();

    // The desktop grabs Control with the digit: named as the desktop names that key.
    for (int digit = 1; digit <= 9; ++digit)
        m_cbHotKey->addItem(
            QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + digit)).toString(QKeySequence::NativeText), digit);
    // toInt gives 0 for text that is not a number, which falls outside 1 to 9 and selects digit 3.
    // List positions start at 0, so a stored 7 selects index 6 and the fallback selects index 2.
    const int stored = m_strHotKey.toInt();
    m_cbHotKey->setCurrentIndex((stored >= 1 && stored <= 9 ? stored : 3) - 1);
    m_ckHotKey->setChecked(m_bUseHotKey);
    m_cbHotKey->setEnabled(m_bUseHotKey);

    setLevel(m_slMicVolume, p.m_nMicLevel());
    setLevel(m_slSoundsVolume, p.m_nSoundsLevel());
    setLevel(m_slRingVolume, p.m_nRingLevel());
    setLevel(m_slVoiceVolume, p.m_nVoiceLevel());
    m_edFirstRTPPort->setText(QString::number(p.m_firstRTP()));
    m_edLocalPort->setText(QString::number(p.m_localPort()));
    // The last argument is false at opening, so the selection follows the stored device and not
    // whatever the combo showed before.
    fillDriverList(m_cbMicrophone, p.m_strMicAudioDriverUID(), false, false);
    fillDriverList(m_cbSpeaker, p.m_strSpeakerAudioDriverUID(), true, false);
    fillDriverList(m_cbRinging, p.m_strRingingAudioDriverUID(), true, false);
    if (theEngine && theEngine->m_translationManager)
        theEngine->m_translationManager->fillLanguageCombo(m_cbLanguage);
    m_ckKeepAlive->setChecked(p.m_bKeepAlive());
    m_ckAutoAnswer->setChecked(theEngine && theEngine->m_bAutoAnswer);
    m_ckStealFocus->setChecked(p.m_bStealFocus());
    m_ckLaunchApp->setChecked(p.m_bLaunchApp());
    m_cbTheme->addItem(translate(QStringLiteral(".prefs.th.black")), 0);
    m_cbTheme->addItem(translate(QStringLiteral(".prefs.th.white")), 1);
    // findData returns -1 for a stored value that is not in the list, and the combo then shows no
    // choice.
    m_cbTheme->setCurrentIndex(m_cbTheme->findData(p.m_nTheme()));
    checkBackgroundImage();
    m_edAppPath->setText(p.m_strLaunchAppPath());
    m_edAppParams->setText(p.m_strLaunchAppParams());
    m_cbAppNotify->addItem(translate(QStringLiteral(".prefs.th.appwhenring")), 0);
    m_cbAppNotify->addItem(translate(QStringLiteral(".prefs.th.appwhenconn")), 1);
    m_cbAppNotify->setCurrentIndex(m_cbAppNotify->findData(p.m_nLaunchAppWhen()));
    updateLaunchAppUI();

    // Registered only after the fields are filled, so notifications that arrive through the engine
    // find complete widgets. The cast picks the IHubView base, and the second argument is the
    // object that onWindowWillClose later compares with itself.
    if (theEngine)
        theEngine->m_settingsWindow.set(static_cast<IHubView*>(this), this);
    // Either branch also fills the idle lists through syncProfiles, so the section has content
    // even without a session.
    if (windowsSession())
        onConnectionOn();
    else
        onConnectionLost();
    corelog::write(QStringLiteral("WND: SettingsWindow opened"));

    if (WindowsSoundDevices* s = WindowsEnv::instance().sound) {
        s->showMicVolume();
        s->showSpeakerVolume();
        s->showRingingVolume();
    }
    // A valid userData wins over the remembered tab, and 0 counts as a real request for the first
    // tab. A negative number leaves the current tab alone.
    const int tab = userData.isValid() ? userData.toInt() : s_rememberedTab;
    if (tab >= 0)
        m_tab->setCurrentIndex(tab);
}

void SettingsWindow::switchToTab(int tab) {
    if (tab >= 0)
        m_tab->setCurrentIndex(tab);
}

void SettingsWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}

// Does nothing until onInitDialog has found the preferences, and again after onWindowWillClose has
// dropped them.
void SettingsWindow::save() {
    if (m_prefs2)
        m_prefs2->saveToFile();
}

// ---- Devices and volumes ----

void SettingsWindow::fillDriverList(QComboBox* combo, const QString& storedUid, bool output,
                                    bool keepSelection) {
    // The old choice has to be read before clear() below wipes the index, the text and the data.
    const int oldIndex = combo->currentIndex();
    const QString oldTitle = combo->currentText();
    QString oldUid = oldIndex >= 0 ? combo->currentData().toString() : QString();
    std::vector<DriverInfo> devices;
    WindowsSoundDevices* sound = WindowsEnv::instance().sound;
    // The returned index is the row to select for storedUid. Without sound devices it is -1 and
    // the list ends up empty.
    const int index = sound ? sound->audioEnumDevices2(output, devices, storedUid) : -1;
    // With no earlier choice to keep, the device picked by the enumeration takes its place. The
    // bounds test covers both -1 and an index beyond the list.
    if (oldUid.isEmpty() && index >= 0 && size_t(index) < devices.size())
        oldUid = devices[size_t(index)].m_uuid;
    combo->clear();
    for (const DriverInfo& d : devices) {
        combo->addItem(d.m_name2, d.m_uuid);
        // Each row carries two values: the uuid under the default role, and here the numeric id,
        // with -1 marking the system default for onDeviceChosen.
        combo->setItemData(combo->count() - 1, d.m_id == DriverInfo::kDefaultId ? -1 : int(d.m_id),
                           Qt::UserRole + 1);
    }
    if (!keepSelection) {
        combo->setCurrentIndex(index);
        return;
    }
    // Suppose B is chosen from A, B, C and the new list is A, C. The search gives -1, the old
    // index was 1, and B goes back in at the top: B, A, C. That row gets no numeric id, so
    // onDeviceChosen reads 0 and treats it as an ordinary device, not as the system default.
    const int match = combo->findData(oldUid);
    if (match >= 0) {
        combo->setCurrentIndex(match);
    } else if (oldIndex >= 0) {
        // A device that went away stays shown at the top while it is the choice.
        combo->insertItem(0, oldTitle, oldUid);
        combo->setCurrentIndex(0);
    }
}

// Keeps what the combo shows now, even if it differs from the stored device; the stored uid only
// matters when there is no earlier choice. The third argument is false for the microphone as an
// input and true for the two outputs.
void SettingsWindow::refillDevices(QComboBox* combo) {
    if (!m_prefs2)
        return;
    if (combo == m_cbMicrophone)
        fillDriverList(combo, m_prefs2->m_strMicAudioDriverUID(), false, true);
    else if (combo == m_cbSpeaker)
        fillDriverList(combo, m_prefs2->m_strSpeakerAudioDriverUID(), true, true);
    else if (combo == m_cbRinging)
        fillDriverList(combo, m_prefs2->m_strRingingAudioDriverUID(), true, true);
}

// Brings all three lists up to date without waiting for a menu to open, by the same route the
// menus use.
void SettingsWindow::onAudioSystemChanged() {
    for (QComboBox* c : {m_cbMicrophone, m_cbSpeaker, m_cbRinging})
        refillDevices(c);
}

void SettingsWindow::onDeviceChosen(QComboBox* combo) {
    if (!m_prefs2 || combo->currentIndex() < 0)
        return;
    // Reads the mark left by fillDriverList. For the system default the uuid of the row is not
    // stored, so the preference is not tied to that particular device.
    const bool systemDefault = combo->currentData(Qt::UserRole + 1).toInt() == -1;
    const QString uid = systemDefault ? QStringLiteral("") : combo->currentData().toString();
    // The last branch can only be the ringing list, as this handler is connected to just these
    // three combos.
    if (combo == m_cbMicrophone)
        m_prefs2->setM_strMicAudioDriverUID(uid);
    else if (combo == m_cbSpeaker)
        m_prefs2->setM_strSpeakerAudioDriverUID(uid);
    else
        m_prefs2->setM_strRingingAudioDriverUID(uid);
    save();
}

// This and the two methods below carry levels from the sound side to the sliders; setLevel keeps
// them from being echoed back.
void SettingsWindow::onMicVolumeChanged(float level) {
    setLevel(m_slMicVolume, level);
}
void SettingsWindow::onSpeakerVolumeChanged(float level) {
    setLevel(m_slSoundsVolume, level);
}
void SettingsWindow::onRingingVolumeChanged(float level) {
    setLevel(m_slRingVolume, level);
}

// ---- Idle section ----

void SettingsWindow::onConnectionLost() {
    // The flag has to be set before syncProfiles, because that call ends in onUseIdleChanged,
    // which reads it to enable or disable the controls.
    m_bConnectionLost = true;
    syncProfiles();
}

void SettingsWindow::onConnectionOn() {
    m_bConnectionLost = false;
    syncProfiles();
}

// Only null or not null matters here. The profile's content is not used, since syncProfiles
// fetches the names from the profile manager.
void SettingsWindow::onQKGotFwProfile(const QVariant& profile) {
    if (profile.isNull())
        onConnectionLost();
    else
        onConnectionOn();
}

// Starts from the translated names and then replaces those for which the manager has a profile, so
// each type has a label even without a manager.
void SettingsWindow::syncProfiles() {
    m_strAvailable = translate(QStringLiteral(".pfws.available"));
    m_strAvailable2 = translate(QStringLiteral(".pfws.available2"));
    m_strAway = translate(QStringLiteral(".pfws.away"));
    m_strOutOfOffice = translate(QStringLiteral(".pre.dnd"));
    m_strOutOfOffice2 = translate(QStringLiteral(".pfws.oooffice2"));
    // Tests the profiles function before calling it; the manager it returns may be null as well,
    // and the translated names then stay.
    if (FwProfileManager* manager =
            WindowsEnv::instance().profiles ? WindowsEnv::instance().profiles() : nullptr) {
        // The order is by profile type, not by declaration: type 4 writes to names[3], which is
        // m_strAvailable2. It has to agree with the numbers 2 to 5 attached in fillIdleParams.
        QString* names[] = {&m_strAvailable, &m_strAway, &m_strOutOfOffice, &m_strAvailable2,
                            &m_strOutOfOffice2};
        for (int type = 1; type <= 5; ++type)
            if (FwProfilePtr p = manager->getFwProfileByType(type))
                *names[type - 1] = p->getName();
    }
    fillIdleParams();
}

void SettingsWindow::fillIdleParams() {
    // Shown when there is no session to ask: the away profile, which has type 2, after 5 minutes,
    // switched off.
    int profile = 2;
    int minutes = 5;
    bool use = false;
    if (WindowsSession* s = windowsSession())
        use = s->getIdleParams(&profile, &minutes);
    // Rebuilt from scratch because the profile names may have changed. Type 1 is left out, so the
    // plain available profile cannot be picked for idle time.
    m_cbIdleProfile->clear();
    m_cbIdleProfile->addItem(m_strAway, 2);
    m_cbIdleProfile->addItem(m_strOutOfOffice, 3);
    m_cbIdleProfile->addItem(m_strAvailable2, 4);
    m_cbIdleProfile->addItem(m_strOutOfOffice2, 5);
    m_cbIdleProfile->setCurrentIndex(m_cbIdleProfile->findData(profile));
    m_cbIdleTimeout->clear();
    const QString min = translate(QStringLiteral(".time.min"));
    const QString hours = translate(QStringLiteral(".time.hours"));
    // Each entry holds the number shown, its unit and the value in minutes: two hours reads as 2
    // with the hours unit but carries 120, which is what idleSetTimeout receives. Only the first
    // entry names std::tuple; the element type is deduced from it and the others convert to it.
    for (auto [count, unit, tag] : {std::tuple{1, min, 1},
                                    {5, min, 5},
                                    {10, min, 10},
                                    {30, min, 30},
                                    {1, hours, 60},
                                    {2, hours, 120},
                                    {3, hours, 180}})
        m_cbIdleTimeout->addItem(QStringLiteral("%1 %2").arg(count).arg(unit), tag);
    // Only the seven listed values can be shown. A session value of 45 matches no row, and the
    // list is left without a selection.
    m_cbIdleTimeout->setCurrentIndex(m_cbIdleTimeout->findData(minutes));
    m_ckUseIdle->setChecked(use);
    // setChecked does not emit clicked, so the dependent controls have to be updated by hand.
    onUseIdleChanged();
}

void SettingsWindow::onUseIdleChanged() {
    // The two lists need both the check mark and a connection, while the rules button depends on
    // the connection alone.
    const bool on = m_ckUseIdle->isChecked() && !m_bConnectionLost;
    m_cbIdleProfile->setEnabled(on);
    m_cbIdleTimeout->setEnabled(on);
    m_btnFwRules->setEnabled(!m_bConnectionLost);
}

// ---- External application and background ----

void SettingsWindow::updateLaunchAppUI() {
    // The fields of the launch section follow the check box, and the tooltip is emptied when it is
    // off.
    const bool on = m_ckLaunchApp->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_btnBrowseApp), static_cast<QWidget*>(m_cbAppNotify),
                       static_cast<QWidget*>(m_edAppParams), static_cast<QWidget*>(m_edAppPath),
                       static_cast<QWidget*>(m_imgTipAppParams)})
        w->setEnabled(on);
    // The program runs directly, without a shell; each placeholder becomes exactly one argument.
    m_imgTipAppParams->setToolTip(
        on ? QStringLiteral("Options:\nThe parameters are split at blanks into the program's arguments.\n"
                            "%CallerNumber% is replaced by the caller's number.\n"
                            "%CallerDisplayName% is replaced by the caller's name.\n"
                            "A replaced value always stays one argument, whatever it contains.")
           : QString());
}

void SettingsWindow::checkBackgroundImage() {
    // Resetting is offered only while an image is set, so this has to run after each change of the
    // image.
    m_btnResetBackgroundImage->setEnabled(m_prefs2 && !m_prefs2->m_strBackgroundImage().isEmpty());
}

// ---- Language ----

void SettingsWindow::changeLanguage(int tag) {
    // This runs about 100 ms after the choice, and the window may have closed and dropped the
    // preferences by then.
    if (!m_prefs2)
        return;
    const QString code = theEngine && theEngine->m_translationManager
                             ? theEngine->m_translationManager->getTranslation(tag)
                             : QString();
    // Choosing the language already in use neither saves nor asks about a restart.
    if (code == m_prefs2->m_strLanguage())
        return;
    // Stored before the question is asked, so answering with cancel only postpones the change to
    // the next start.
    m_prefs2->setM_strLanguage(code);
    save();
    auto* alert = new AlertWindow;
    alert->setTag(kLanguageQuestion);
    alert->setText(
        QStringLiteral("The selected language option will take effect only after restarting QorPhone. Do you "
                       "want to restart it now?"));
    // The yes button has to be added first, because alertDidEnd takes kFirstButton as consent.
    alert->addButtonWithTitle(translate(QStringLiteral(".yes")));
    alert->addButtonWithTitle(translate(QStringLiteral(".cancel")));
    alert->showInWindow(this, this);
}

void SettingsWindow::alertDidEnd(AlertWindow* alert, qint64 returnCode) {
    // Other alerts and any button but the first are ignored, and the program keeps running.
    if (!alert || alert->tag() != kLanguageQuestion || returnCode != AlertWindow::kFirstButton)
        return;
    // Quitting is put off to the main loop so that this handler returns to the alert before the
    // program starts shutting down.
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), this,
                                     [] { WindowsEnv::instance().quitApp(true); });
}

// ---- Closing ----

void SettingsWindow::storePendingFields() {
    // Copies fields into the preferences without writing the file; both callers call save()
    // afterwards. The text fields are included because a window can close before editingFinished
    // has fired, and for the hot key this is the only place where it is stored.
    if (!m_prefs2)
        return;
    Preferences& p = *m_prefs2;
    p.setM_strLaunchAppPath(m_edAppPath->text());
    p.setM_strLaunchAppParams(m_edAppParams->text());
    // An empty port field keeps the old port, as in the editing handlers.
    if (!m_edFirstRTPPort->text().isEmpty())
        p.setM_firstRTP(tools::stringIntValue(m_edFirstRTPPort->text()));
    if (!m_edLocalPort->text().isEmpty())
        p.setM_localPort(tools::stringIntValue(m_edLocalPort->text()));
    p.setM_bUseHotKey(m_ckHotKey->isChecked());
    // Stores the digit as text, so the ninth row gives 9 as a string. Without a selection it
    // stores 3, the same fallback as in onInitDialog.
    p.setM_strHotKey(
        QString::number(m_cbHotKey->currentIndex() >= 0 ? m_cbHotKey->currentData().toInt() : 3));
}

// Stores and saves before close(), because onWindowWillClose ends by dropping the preferences
// pointer.
void SettingsWindow::closeSettings() {
    s_rememberedTab = m_tab->currentIndex();
    storePendingFields();
    save();
    close();
}

void SettingsWindow::onWindowWillClose() {
    s_rememberedTab = m_tab->currentIndex();
    // Clears the engine's reference only while it still names this window, so that the
    // registration of another settings window is left in place.
    if (theEngine && theEngine->m_settingsWindow.object() == this)
        theEngine->m_settingsWindow.clear();
    corelog::write(QStringLiteral("WND: SettingsWindow closed"));
    if (!m_prefs2)
        return;
    // The close button comes here without closeSettings: the pending fields are stored all the same.
    storePendingFields();
    // Saving comes before the hot key and restart steps below, so the file already holds the new
    // values when they run.
    save();
    const Preferences& p = *m_prefs2;
    // Compares the final values with those from opening: going from 3 to 5 installs the hot key
    // again, while going to 5 and back to 3 does nothing.
    if (p.m_bUseHotKey() != m_bUseHotKey || p.m_strHotKey() != m_strHotKey) {
        corelog::write(QStringLiteral("WND: SettingsWindow has changed HotKey combination, updating"));
        WindowsEnv::instance().installHotKey();
    }
    // A restart is requested only when a value from the snapshot differs. The video controls of
    // this window are hidden and unconnected, so a difference there comes from elsewhere.
    if (p.m_localPort() != m_localPort || p.m_firstRTP() != m_firstRTP || p.m_bUseVideo() != m_bUseVideo ||
        p.m_bAutoSendVideo() != m_bAutoSendVideo || p.m_strVideoCapture() != m_strVideoCapture)
        WindowsEnv::instance().controlledRestart(0);
    // From here on save(), refillDevices and a delayed changeLanguage return early, and a second
    // pass through this method stops at its own null test.
    m_prefs2 = nullptr;
}
