/*
 * Shows which recording each profile status plays as its greeting, and lets the user choose,
 * upload, play or record one. File names arrive in onGotList and the current choices in
 * onGotGreetings; both refill the pop-ups through fillSlot and then set the play buttons. The
 * user's actions leave as session commands, while the lists change only when new data arrives. An
 * upload is read in the background and a recording is named on a second tab; if the name is
 * already taken, both ask first and go on in alertDidEnd. Greetings of null mean a lost connection
 * and disable the controls.
 */
#include "app/windows/GreetingsWindow.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/model/FwProfileManager.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsSession.h"

using tools::translate;

namespace {

// Alert tags, by which alertDidEnd tells the two questions from a plain message that needs no
// action.
constexpr int kUploadQuestion = 1;
constexpr int kInformation = 2;
constexpr int kRecordQuestion = 3;
// Item data of the pop-ups, unrelated to the alert tags above. It tells whether an entry's text is
// a file name, so the translated first entry is not taken for one.
constexpr int kFirstItemTag = 1;  // the default (or system) greeting
constexpr int kFileTag = 0;

struct SlotInfo {
    const char* suffix;  // of the pop-up's and image's names
    const char* brief;   // of the buttons' names
    const char* image;   // profile image; null for the default slot
    const char* tipKey;  // the profile's name before the profiles are known
};
// The index is the slot number used throughout: for the greetings, the profile type and the type
// sent with commands. Each entry after the first needs an image, because onQKGotFwProfile uses
// those labels without a check.
constexpr SlotInfo kSlotInfo[GreetingsWindow::kSlots] = {
    {"Default", "Def", nullptr, ".greetings.lb.default"},
    {"Available", "Ava", "Available24x24@2x", ".pfws.available"},
    {"Away", "Away", "Away24x24@2x", ".pfws.away"},
    {"OOO", "OOO", "Outofoffice24x24@2x", ".pre.dnd"},
    {"Available2", "Ava2", "Custom124x24@2x", ".pfws.available2"},
    {"OOO2", "OOO2", "Custom224x24@2x", ".pfws.oooffice2"},
};

QPushButton* button(QWidget* parent, const QString& name, const QString& tipKey) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setToolTip(translate(tipKey));
    return b;
}

// The status in its form for the window's panel, which the scheme's palette gives every window.
void setImage(QLabel* label, const QString& name) {
    // The name is kept on the label so that onColorSchemeChanged can draw the same picture again.
    label->setProperty("imageName", name);
    label->setPixmap(ImageStore::forGround(name, QGuiApplication::palette().color(QPalette::Window))
                         .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

GreetingsWindow::GreetingsWindow(QWidget* parent) : ModalWindow(parent) {
    m_tab = new QStackedWidget(this);
    auto* slotsPage = new QWidget(m_tab);
    auto* grid = new QGridLayout(slotsPage);
    for (int t = 0; t < kSlots; ++t) {
        const QString suffix = QString::fromLatin1(kSlotInfo[t].suffix);
        Slot& s = m_slots[t];
        s.combo = new QComboBox(slotsPage);
        s.combo->setObjectName(QStringLiteral("m_cb") + suffix);
        // Keeps the size hint in step with the entries; fillSlot takes the minimum width from it
        // after each refill.
        s.combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // activated comes from the user's choices only, so the selection made in fillSlot does not
        // send a command.
        connect(s.combo, qOverload<int>(&QComboBox::activated), this, [this, t](int) { validateAndSet(t); });
        if (kSlotInfo[t].image) {
            s.image = new QLabel(slotsPage);
            s.image->setObjectName(QStringLiteral("m_img") + suffix);
            grid->addWidget(s.image, t, 0);
        }
        // The picture alone does not say which status the row is for: its name does, beside it.
        s.name = new QLabel(translate(QString::fromLatin1(kSlotInfo[t].tipKey)), slotsPage);
        s.name->setObjectName(QStringLiteral("m_lb") + suffix);
        s.name->setBuddy(s.combo);
        grid->addWidget(s.name, t, 1);
        const QString brief = QString::fromLatin1(kSlotInfo[t].brief);
        s.browse = button(slotsPage, QStringLiteral("m_btn%1Browse").arg(brief),
                          QStringLiteral(".greetings.btn.browse"));
        s.play =
            button(slotsPage, QStringLiteral("m_btn%1Play").arg(brief), QStringLiteral(".vm.playinphone"));
        s.record = button(slotsPage, QStringLiteral("m_btn%1Record").arg(brief),
                          QStringLiteral(".greetings.btn.record"));
        s.browse->setText(QStringLiteral("…"));
        s.play->setText(QStringLiteral("▶"));
        s.record->setText(QStringLiteral("●"));
        connect(s.browse, &QPushButton::clicked, this, [this, t] { uploadAndSet(t); });
        connect(s.play, &QPushButton::clicked, this, [this, t] { playMenuItem(t); });
        connect(s.record, &QPushButton::clicked, this, [this, t] { showRecordTab(t); });
        grid->addWidget(s.combo, t, 2);
        grid->addWidget(s.browse, t, 3);
        grid->addWidget(s.play, t, 4);
        grid->addWidget(s.record, t, 5);
    }
    grid->setColumnStretch(2, 1);  // room beyond the buttons' own goes to the pop-ups
    auto* recordPage = new QWidget(m_tab);
    auto* rec = new QVBoxLayout(recordPage);
    auto* recInfo = new QLabel(translate(QStringLiteral(".greetings.rec.info")), recordPage);
    recInfo->setWordWrap(true);
    m_edRecName = new QLineEdit(recordPage);
    m_edRecName->setObjectName(QStringLiteral("m_edRecName"));
    m_btnRecOK = new QPushButton(translate(QStringLiteral(".ok")), recordPage);
    m_btnRecCancel = new QPushButton(translate(QStringLiteral(".cancel")), recordPage);
    connect(m_btnRecOK, &QPushButton::clicked, this, [this] { onRecordDone(true); });
    connect(m_btnRecCancel, &QPushButton::clicked, this, [this] { onRecordDone(false); });
    auto* recButtons = new QHBoxLayout;
    recButtons->addStretch();
    recButtons->addWidget(m_btnRecCancel);
    recButtons->addWidget(m_btnRecOK);
    rec->addWidget(new QLabel(translate(QStringLiteral(".greetings.rec.title")), recordPage));
    rec->addWidget(recInfo);
    rec->addWidget(m_edRecName);
    rec->addLayout(recButtons);
    rec->addStretch();
    // The order matters: the code switches by number, 0 for the slots and 1 for recording.
    m_tab->addWidget(slotsPage);
    m_tab->addWidget(recordPage);

    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(translate(QStringLiteral(".greetings.wnd.tip")), this));
    top->addWidget(m_tab);
    auto* info = new QLabel(translate(QStringLiteral(".greetings.lb.info")), this);
    info->setWordWrap(true);
    top->addWidget(info);

    // Allows the next play click once the pause that playMenuItem started is over.
    m_playTimer =
        std::make_unique<ResetableTimer>([this](const QVariant&) { m_bCanPlayByClick = true; }, this);
    // The window registers in two places, and onWindowWillClose takes both entries back.
    if (theEngine)
        theEngine->m_greetingsWindow.set(static_cast<IHubView*>(this), this);
    QKViewSlots::instance().greetings = this;
    corelog::write(QStringLiteral("WND: GreetingsWindow opened"));
}

GreetingsWindow::~GreetingsWindow() {
    // Clears the entry only if it is still this window's, so a window opened later keeps its own.
    if (QKViewSlots::instance().greetings == this)
        QKViewSlots::instance().greetings = nullptr;
}

void GreetingsWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    setWindowTitle(translate(QStringLiteral(".greetings.wnd.title")));
    // Starts in the disconnected state: everything is disabled until greetings arrive. This also
    // fills the pop-ups and names for the first time.
    onGotGreetings(nullptr);
    // Without a session nothing is requested and the window stays in that state.
    if (WindowsSession* session = windowsSession()) {
        if (theEngine)
            theEngine->qkGetGreetings();
        session->cmdGetGreetings();
    }
}

void GreetingsWindow::onWindowWillClose() {
    m_playTimer->stop();
    // As in the destructor, an entry that already belongs to another window is left alone.
    if (theEngine && theEngine->m_greetingsWindow.object() == this)
        theEngine->m_greetingsWindow.clear();
    if (QKViewSlots::instance().greetings == this)
        QKViewSlots::instance().greetings = nullptr;
    corelog::write(QStringLiteral("WND: GreetingsWindow closed"));
    m_files.clear();
}

// The list and the greetings may come in either order. If the greetings come first, a slot shows
// its first entry because the file is not listed yet; its name waits in Slot::current, and this
// refill selects it.
void GreetingsWindow::onGotList(const QStringList& fileNames) {
    m_files = fileNames;
    for (int t = 0; t < kSlots; ++t)
        fillSlot(t);
    validatePlayButtons();
}

void GreetingsWindow::onGotGreetings(const Greetings* g) {
    m_bConnectionLost = g == nullptr;
    // Fresh data, or a lost connection, ends a running play pause at once.
    m_playTimer->stop();
    m_bCanPlayByClick = true;
    // A null name stands for the first entry, so slots without a greeting fall back to it.
    for (Slot& s : m_slots)
        s.current = QString();
    if (g) {
        // The numbers follow kSlotInfo; a new slot needs a line here as well.
        m_slots[0].current = g->m_default;
        m_slots[1].current = g->m_available;
        m_slots[2].current = g->m_away;
        m_slots[3].current = g->m_OOO;
        m_slots[4].current = g->m_available2;
        m_slots[5].current = g->m_OOO2;
    } else {
        // The file names go too, so an old list is not offered when greetings return before a new
        // list does.
        m_files.clear();
    }
    for (int t = 0; t < kSlots; ++t)
        fillSlot(t);
    validatePlayButtons();
    onQKGotFwProfile();
    // fillSlot has already handled the slots' controls; these two belong to the recording tab.
    // Cancel stays enabled, so the user can still get back.
    m_edRecName->setEnabled(!m_bConnectionLost);
    m_btnRecOK->setEnabled(!m_bConnectionLost);
}

void GreetingsWindow::onGotGreetings(const QVariant& greetings) {
    // Anything that is not a Greetings counts as a lost connection. The pointer to the local copy
    // is used only during the call; the slots keep copies of the names.
    if (greetings.canConvert<Greetings>()) {
        const Greetings g = greetings.value<Greetings>();
        onGotGreetings(&g);
    } else {
        onGotGreetings(static_cast<const Greetings*>(nullptr));
    }
}

// Rebuilds one pop-up from m_files and selects the slot's current file.
void GreetingsWindow::fillSlot(int type) {
    Slot& s = m_slots[type];
    s.combo->clear();
    s.combo->addItem(translate(type == 0 ? QStringLiteral(".greetings.mnu.sysdef")
                                         : QStringLiteral(".greetings.mnu.default")),
                     kFirstItemTag);
    for (const QString& f : m_files)
        s.combo->addItem(f, kFileTag);
    // The search starts behind the first entry and compares exactly. With files a.wav and b.wav
    // and current b.wav the index is 2; a name that is not listed leaves it at 0.
    int index = 0;
    for (int i = 1; i < s.combo->count(); ++i) {
        if (!s.current.isNull() && s.combo->itemText(i) == s.current) {
            index = i;
            break;
        }
    }
    s.combo->setCurrentIndex(index);
    // Never narrower than its longest entry: the window grows to keep every entry whole.
    s.combo->setMinimumWidth(s.combo->sizeHint().width());
    // This also turns every play button on while connected, so validatePlayButtons has to run
    // after it.
    const bool on = !m_bConnectionLost;
    for (QWidget* w : {static_cast<QWidget*>(s.combo), static_cast<QWidget*>(s.browse),
                       static_cast<QWidget*>(s.play), static_cast<QWidget*>(s.record)})
        w->setEnabled(on);
    if (s.image)
        setImage(s.image, m_bConnectionLost ? QStringLiteral("Disconected24x24@2x")
                                            : QString::fromLatin1(kSlotInfo[type].image));
}

void GreetingsWindow::validatePlayButtons() {
    // When the connection is lost, the buttons stay off as fillSlot left them.
    if (m_bConnectionLost)
        return;
    auto isFile = [this](int t) { return m_slots[t].combo->currentData().toInt() == kFileTag; };
    const bool defaultIsFile = isFile(0);
    m_slots[0].play->setEnabled(defaultIsFile);
    // A status set to its first entry plays the default slot's file, so its button works as soon
    // as slot 0 holds a file. Slot 0 has nothing to fall back on.
    for (int t = 1; t < kSlots; ++t)
        m_slots[t].play->setEnabled(isFile(t) || defaultIsFile);
}

void GreetingsWindow::onQKGotFwProfile() {
    // The callback may be unset or return null; the names then come from kSlotInfo, as they do for
    // a profile whose name is empty.
    FwProfileManager* profiles =
        WindowsEnv::instance().profiles ? WindowsEnv::instance().profiles() : nullptr;
    for (int t = 1; t < kSlots; ++t) {
        const FwProfilePtr p = profiles ? profiles->getFwProfileByType(t) : nullptr;
        const QString name =
            p && !p->getName().isEmpty() ? p->getName() : translate(QString::fromLatin1(kSlotInfo[t].tipKey));
        m_slots[t].image->setToolTip(name);
        m_slots[t].name->setText(name);
    }
}

QString GreetingsWindow::selectedFile(int type) const {
    const QComboBox* c = m_slots[type].combo;
    // A null string means that the first entry is selected, not that something failed.
    return c->currentData().toInt() == kFileTag ? c->currentText() : QString();
}

void GreetingsWindow::validateAndSet(int type) {
    // All buttons are checked, not just this slot's, because a change of slot 0 can affect the
    // others.
    validatePlayButtons();
    if (WindowsSession* session = windowsSession())
        session->cmdSetGreeting(selectedFile(type), type);
}

void GreetingsWindow::playMenuItem(int type) {
    QString file = selectedFile(type);
    // Mirrors validatePlayButtons: a status without a file of its own plays the default one.
    if (file.isEmpty() && type != 0)
        file = selectedFile(0);
    if (!m_bCanPlayByClick)
        return;
    WindowsSession* session = windowsSession();
    const auto& canPlay = WindowsEnv::instance().canPlayOnPhone;
    if (!session || !canPlay || !canPlay() || file.isEmpty())
        return;
    session->cmdPlayGreeting(file);
    // The pause starts only after a command was sent; a click that returned above does not block
    // the next one.
    m_bCanPlayByClick = false;
    m_playTimer->trigger(3.0);
}

void GreetingsWindow::uploadAndSet(int type) {
    PhoneEngine* hub = theEngine;
    QString folder = hub ? hub->m_strLastGreetingFolder : QString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    const QString path = WindowsEnv::instance().chooseFile(
        this,
        FileChoice{translate(QStringLiteral(".greetings.browse.title")), folder, {QStringLiteral("wav")}});
    // The session is checked after the chooser returns, since it may have ended while the dialog
    // was open.
    if (path.isEmpty() || !windowsSession())
        return;
    const QFileInfo info(path);
    // Remembered before the name is checked, so the next chooser opens in this folder even if the
    // file is refused.
    if (hub)
        hub->m_strLastGreetingFolder = info.absolutePath();
    const QString name = info.fileName();
    if (!tools::stringIsValidFilename(name, true)) {
        showAlert(translate(QStringLiteral(".greetings.msg.recinval")));
        return;
    }
    // Read on the pool, never more than the PBX takes: the window goes on meanwhile, and a later choice
    // replaces this one.
    const quint64 asked = ++m_uploadAsked;
    ++m_uploadReads;
    // The window can be gone before the read ends; the pointer is then null and the callback does
    // nothing.
    QPointer<GreetingsWindow> self(this);
    caps::readFileAsync(path, kMaxUploadBytes, [self, asked, name, type](const caps::ReadResult& file) {
        if (!self)
            return;
        // Counts reads still running, so it goes down for a replaced one too.
        --self->m_uploadReads;
        if (asked == self->m_uploadAsked)
            self->onUploadRead(type, name, file);
    });
}

void GreetingsWindow::onUploadRead(int type, const QString& name, const caps::ReadResult& file) {
    using Status = caps::ReadResult::Status;
    if (file.status == Status::TooLarge) {
        // The size in this text is written by hand and not taken from kMaxUploadBytes, so the two
        // have to be changed together.
        showAlert(QStringLiteral("%1 2048 KB").arg(translate(QStringLiteral(".greetings.msg.recinvsize"))));
        return;
    }
    if (!file.ok()) {
        corelog::write(QStringLiteral("WND: GreetingsWindow cannot read %1: %2").arg(name, file.error));
        showAlert(QStringLiteral("'%1'\n%2 %3")
                      .arg(name, translate(QStringLiteral(".greetings.msg.unreadable")), file.error));
        return;
    }
    if (file.data.isEmpty()) {
        showAlert(translate(QStringLiteral(".greetings.msg.recinvsz0")));
        return;
    }
    for (const QString& f : m_files) {
        // Names differing only in case count as the same file, so Hello.wav asks before it
        // replaces hello.wav.
        if (f.compare(name, Qt::CaseInsensitive) == 0) {
            QPointer<GreetingsWindow> self(this);
            const quint64 asked = m_uploadAsked;
            // The question comes a little later, so the number is compared once more: a file
            // chosen in the meantime cancels it. The bytes are copied into the lambda because the
            // read result does not last that long.
            MainLoop::instance().postDelayed(std::chrono::milliseconds(200), this,
                                             [self, asked, name, data = file.data, type] {
                                                 if (self && asked == self->m_uploadAsked)
                                                     self->askOverwrite(kUploadQuestion, name, data, type);
                                             });
            return;
        }
    }
    doUploadAndSet(type, name, file.data);
}

// The alert carries all that the answer needs, so alertDidEnd does not depend on what the window
// shows by then. For a recording the data is empty.
void GreetingsWindow::askOverwrite(int tag, const QString& name, const QByteArray& data, int type) {
    auto* alert = new AlertWindow;
    alert->setTag(tag);
    // What is asked about is what is uploaded: the bytes read, not the file as it may be by then.
    alert->setCustomObj(QVariantMap{
        {QStringLiteral("data"), data}, {QStringLiteral("name"), name}, {QStringLiteral("type"), type}});
    alert->setText(QStringLiteral("'%1'\n%2").arg(name, translate(QStringLiteral(".greetings.msg.upload"))));
    // Yes has to be added first: alertDidEnd goes on only for kFirstButton.
    alert->addButtonWithTitle(translate(QStringLiteral(".yes")));
    alert->addButtonWithTitle(translate(QStringLiteral(".cancel")));
    alert->showInWindow(this, this);
}

// The pop-ups are not touched here; a new file shows up when the next list arrives.
void GreetingsWindow::doUploadAndSet(int type, const QString& name, const QByteArray& data) {
    if (WindowsSession* session = windowsSession())
        session->cmdUploadGreeting(name, data, type);
}

void GreetingsWindow::showRecordTab(int type) {
    // Kept for onRecordDone, since the recording tab does not show which slot it was opened for.
    m_nRecordType = type;
    m_edRecName->clear();
    if (m_tab->currentIndex() != 1) {
        m_tab->setCurrentIndex(1);
        m_edRecName->setFocus();
    }
}

void GreetingsWindow::onRecordDone(bool ok) {
    if (!ok) {
        m_tab->setCurrentIndex(0);
        return;
    }
    const QString name = tools::stringTrim(m_edRecName->text());
    if (name.isEmpty()) {
        showAlert(translate(QStringLiteral(".greetings.msg.recempty")));
        return;
    }
    if (!tools::stringIsValidFilename(name, true)) {
        showAlert(translate(QStringLiteral(".greetings.msg.recinval")));
        return;
    }
    for (const QString& f : m_files) {
        // The typed name may lack the extension, so it is also compared with the base name: hello
        // matches Hello.wav.
        if (f.compare(name, Qt::CaseInsensitive) == 0 ||
            QFileInfo(f).completeBaseName().compare(name, Qt::CaseInsensitive) == 0) {
            // Passes the listed name, not the typed one, so that a Yes records over the existing
            // file.
            askOverwrite(kRecordQuestion, f, QByteArray(), m_nRecordType);
            return;
        }
    }
    doRecording(name, m_nRecordType, true);
}

void GreetingsWindow::doRecording(const QString& name, int type, bool record) {
    // Resetting the member does not disturb the recording, because the slot number came in by
    // value.
    m_nRecordType = -1;
    m_edRecName->clear();
    if (!record) {
        m_tab->setCurrentIndex(0);
        return;
    }
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    session->cmdRecordGreeting(name, type);
    // The window closes once the command is sent, which also runs the clean-up of a normal close.
    close();
}

void GreetingsWindow::alertDidEnd(AlertWindow* alert, qint64 returnCode) {
    // Cancel ends here. The OK of a plain message is a first button as well, but its tag matches
    // neither question below.
    if (!alert || returnCode != AlertWindow::kFirstButton)
        return;
    // The keys must be those written by askOverwrite; a missing one would read as 0 or empty.
    const QVariantMap info = alert->customObj().toMap();
    const int type = info.value(QStringLiteral("type")).toInt();
    if (alert->tag() == kUploadQuestion)
        doUploadAndSet(type, info.value(QStringLiteral("name")).toString(),
                       info.value(QStringLiteral("data")).toByteArray());
    else if (alert->tag() == kRecordQuestion)
        doRecording(info.value(QStringLiteral("name")).toString(), type, true);
}

void GreetingsWindow::showAlert(const QString& text) {
    auto* alert = new AlertWindow;
    alert->setTag(kInformation);
    alert->setText(text);
    alert->addButtonWithTitle(translate(QStringLiteral(".ok")));
    alert->showInWindow(this, this);
}

void GreetingsWindow::onColorSchemeChanged() {
    applySchemePalette(this);
    // Each label is redrawn from its stored name, so a picture that shows the lost connection
    // stays that one. The default slot has no label.
    for (const Slot& s : m_slots)
        if (s.image)
            setImage(s.image, s.image->property("imageName").toString());
}
