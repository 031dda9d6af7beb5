// The conference window's pages, loading and display. Commands and the participants' actions are in
// V15NewConferenceCommands.cpp.
#include "app/windows/V15NewConferenceWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/core/ToolsUi.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/windows/ConferenceParticipants.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsSession.h"

using tools::translate;

namespace {

// The caption comes from the translation key and the name goes to tools::named. The parent owns
// the box, so callers may keep a plain pointer.
QCheckBox* check(QWidget* parent, const char* name, const char* key) {
    return tools::named(new QCheckBox(translate(QString::fromLatin1(key)), parent), name);
}

QPushButton* push(QWidget* parent, const char* name, const char* key) {
    return tools::named(new QPushButton(translate(QString::fromLatin1(key)), parent), name);
}

// Return in the entry field adds what was typed, or moves on when it is empty.
class ReturnFilter : public QObject {
public:
    // The filter becomes a child of the given parent. The entry field passes itself, so the filter
    // lives exactly as long as the field it watches.
    ReturnFilter(QObject* parent, std::function<void()> onReturn)
        : QObject(parent), m_onReturn(std::move(onReturn)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            // Qt reports the main Return key and the keypad's Enter as different keys, so both are
            // tested. Returning true afterwards consumes the key press: neither the field nor,
            // through it, the window gets to handle it a second time.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_onReturn();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> m_onReturn;
};

}  // namespace

V15NewConferenceWindow::V15NewConferenceWindow(QWidget* parent) : ModalWindow(parent) {
    m_tab = tools::named(new QStackedWidget(this), "m_tab");
    // gotoTab addresses the pages by index, so the order of these calls matters. The two blank
    // widgets occupy 2 and 3, which puts the participants page at 4 and the picker at 5; removing
    // them would shift both.
    m_tab->addWidget(buildDetailsPage());
    m_tab->addWidget(buildOptionsPage());
    m_tab->addWidget(new QWidget(m_tab));
    m_tab->addWidget(new QWidget(m_tab));
    m_tab->addWidget(buildParticipantsPage());
    m_tab->addWidget(buildPickerPage());
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_tab);
    // The label exists only once buildDetailsPage has run, so its text is set after the pages are
    // built.
    m_lbPrivateCaption->setText(translate(QStringLiteral(".myprivateconf")));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

V15NewConferenceWindow::~V15NewConferenceWindow() {
    // onWindowWillClose clears this pointer too; doing it here covers a window destroyed without
    // that call, which would leave the pointer dangling. The comparison leaves the entry of
    // another window alone.
    if (QKViewSlots::instance().conferenceWindow == this)
        QKViewSlots::instance().conferenceWindow = nullptr;
}

QWidget* V15NewConferenceWindow::buildDetailsPage() {
    auto* page = new QWidget(m_tab);
    m_edSubject = tools::named(new QLineEdit(page), "m_edSubject");
    m_edNotes = tools::named(new QPlainTextEdit(page), "m_edNotes");
    // Enforces the length limit after each change, so pasted text is cut as well as typed text. Up
    // to and including kMaxNotes characters nothing is touched, which keeps the cursor and the
    // undo history intact.
    connect(m_edNotes, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_edNotes->toPlainText();
        if (text.size() <= kMaxNotes)
            return;
        // Without the block, setPlainText would emit textChanged and enter this handler again. It
        // also puts the cursor at the start, hence the move to the end afterwards.
        QSignalBlocker block(m_edNotes);
        m_edNotes->setPlainText(text.left(kMaxNotes));
        m_edNotes->moveCursor(QTextCursor::End);
    });
    m_edDuration = tools::named(new QLineEdit(page), "m_edDuration");
    m_edDate = tools::named(new QDateEdit(page), "m_edDate");
    m_edDate->setCalendarPopup(true);
    m_edTime = tools::named(new QTimeEdit(page), "m_edTime");
    // The date and the hours and minutes as the lists write them, in the user's locale.
    for (QDateTimeEdit* edit : {static_cast<QDateTimeEdit*>(m_edDate), static_cast<QDateTimeEdit*>(m_edTime)})
        edit->setLocale(tools::userLocale());
    // Each field formats only its half: the style None leaves the time out of the date field and
    // the date out of the time field.
    m_edDate->setDisplayFormat(tools::styledFormatPattern(tools::DateStyle::Medium, tools::DateStyle::None));
    m_edTime->setDisplayFormat(tools::styledFormatPattern(tools::DateStyle::None, tools::DateStyle::Short));
    m_ckTypeAudio = check(page, "m_ckTypeAudio", ".conftypeaudio");
    m_ckTypeVideo = check(page, "m_ckTypeVideo", ".conftypevideo");
    // Connected to clicked and not to toggled: clicked comes only from the user, so the setChecked
    // calls in updateTypeUI do not lead back into onCkType.
    connect(m_ckTypeAudio, &QCheckBox::clicked, this, [this] { onCkType(true); });
    connect(m_ckTypeVideo, &QCheckBox::clicked, this, [this] { onCkType(false); });
    m_lbPrivateCaption = tools::named(new QLabel(page), "m_lbPrivateCaption");
    m_ckAnnouncements = check(page, "m_ckAnnouncements", ".schconf.announcements");
    // Written to the model at once, because checkConsistence does not read this box. The model is
    // created in onInitDialog, before the user can click.
    connect(m_ckAnnouncements, &QCheckBox::clicked, this,
            [this](bool on) { m_conferenceData->m_bAnnouncements = on; });
    m_btnSchedule = push(page, "m_btnSchedule", ".newwebrtccnf.btn.schedule");
    m_btnStartNow = push(page, "m_btnStartNow", ".newwebrtccnf.btn.start");
    m_btnOptions = push(page, "m_btnOptions", ".meetingoptions");
    auto* back = push(page, "m_btnBacktoTab4", ".newwebrtccnf.btn.back");
    connect(m_btnSchedule, &QPushButton::clicked, this, [this] { doWebMeeting(false); });
    connect(m_btnStartNow, &QPushButton::clicked, this, [this] { doWebMeeting(true); });
    connect(m_btnOptions, &QPushButton::clicked, this, [this] { gotoTab(Options); });
    connect(back, &QPushButton::clicked, this, [this] { gotoTab(Participants); });

    auto* box = tools::named(new QGroupBox(translate(QStringLiteral(".conf.newschedule")), page),
                             "m_lbScheduleMeeting");
    // Controls placed in this form become children of the box, although they were created with the
    // page as parent.
    auto* form = new QFormLayout(box);
    auto* types = new QHBoxLayout;
    types->addWidget(m_ckTypeAudio);
    types->addWidget(m_ckTypeVideo);
    types->addWidget(m_lbPrivateCaption);
    form->addRow(types);
    form->addRow(translate(QStringLiteral(".newwebrtccnf.lb.subject")), m_edSubject);
    form->addRow(translate(QStringLiteral(".confnotes")), m_edNotes);
    form->addRow(translate(QStringLiteral(".newwebrtccnf.lb.duration")), m_edDuration);
    auto* start = new QHBoxLayout;
    start->addWidget(m_edDate);
    start->addWidget(m_edTime);
    form->addRow(translate(QStringLiteral(".newconf.lb.start")), start);
    form->addRow(m_ckAnnouncements);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addWidget(m_btnOptions);
    buttons->addStretch();
    buttons->addWidget(m_btnStartNow);
    buttons->addWidget(m_btnSchedule);
    auto* v = new QVBoxLayout(page);
    v->addWidget(box);
    v->addLayout(buttons);
    return page;
}

QWidget* V15NewConferenceWindow::buildOptionsPage() {
    auto* page = new QWidget(m_tab);
    m_cbWmType = tools::named(new QComboBox(page), "m_cbWmType");
    // activated is emitted only for a user's choice. The selection made by fillWmType therefore
    // does not reach onCbWmType, which would replace a stored meeting's options with the defaults
    // of the type.
    connect(m_cbWmType, qOverload<int>(&QComboBox::activated), this, [this](int) { onCbWmType(); });
    m_cbWmLocation = tools::named(new QComboBox(page), "m_cbWmLocation");
    m_cbWmVideoBandwidth = tools::named(new QComboBox(page), "m_cbWmVideoBandwidth");
    m_ckPSOAudio = check(page, "m_ckPSOAudio", ".newwebrtccnf.ck.prtaudio");
    m_ckPSOVideo = check(page, "m_ckPSOVideo", ".newwebrtccnf.ck.prtvideo");
    m_ckPSOChat = check(page, "m_ckPSOChat", ".newwebrtccnf.ck.prtchat");
    m_ckWmParticipantControl = check(page, "m_ckWmParticipantControl", ".partcontrol");
    m_ckWmAllOrganizers = check(page, "m_ckWmAllOrganizers", ".allorganizers");
    m_ckWmOrganizerFirst = check(page, "m_ckWmOrganizerFirst", ".organizerfirst");
    m_ckWmHideNamers = check(page, "m_ckWmHideNamers", ".hidenames");
    auto* back = push(page, "m_btnBacktoTab0", ".newwebrtccnf.btn.back");
    connect(back, &QPushButton::clicked, this, [this] { gotoTab(Details); });

    auto* bandwidth =
        tools::named(new QGroupBox(translate(QStringLiteral(".bandwidthsettings")), page), "m_lbWmBandwidth");
    auto* bw = new QFormLayout(bandwidth);
    bw->addRow(translate(QStringLiteral(".meetinglocation")), m_cbWmLocation);
    bw->addRow(translate(QStringLiteral(".bitrate")), m_cbWmVideoBandwidth);
    auto* rights =
        tools::named(new QGroupBox(translate(QStringLiteral(".partrights")), page), "m_lbPartsStartOpt");
    auto* r = new QHBoxLayout(rights);
    for (QCheckBox* c : {m_ckPSOAudio, m_ckPSOVideo, m_ckPSOChat})
        r->addWidget(c);
    auto* options =
        tools::named(new QGroupBox(translate(QStringLiteral(".meetingoptions")), page), "m_lbWmOptions");
    auto* o = new QVBoxLayout(options);
    for (QCheckBox* c :
         {m_ckWmParticipantControl, m_ckWmAllOrganizers, m_ckWmOrganizerFirst, m_ckWmHideNamers})
        o->addWidget(c);
    auto* docs = tools::named(new QGroupBox(translate(QStringLiteral(".newwebrtccnf.lb.upshdocs")), page),
                              "m_lbUpdateSharedDocs");
    auto* d = new QVBoxLayout(docs);
    for (const char* key :
         {".newwebrtccnf.lb.upshdocs1", ".newwebrtccnf.lb.upshdocs2", ".newwebrtccnf.lb.upshdocs3"}) {
        auto* l = new QLabel(translate(QString::fromLatin1(key)), docs);
        l->setWordWrap(true);
        d->addWidget(l);
    }
    auto* v = new QVBoxLayout(page);
    v->addWidget(m_cbWmType);
    v->addWidget(bandwidth);
    v->addWidget(rights);
    v->addWidget(options);
    v->addWidget(docs);
    v->addWidget(back, 0, Qt::AlignLeft);
    return page;
}

QWidget* V15NewConferenceWindow::buildParticipantsPage() {
    auto* page = new QWidget(m_tab);
    m_edExtMail = tools::named(new QLineEdit(page), "m_edExtMail");
    m_edExtMail->installEventFilter(new ReturnFilter(m_edExtMail, [this] { onEntryReturn(); }));
    m_btnExtAdd = tools::named(new QPushButton(QStringLiteral("+"), page), "m_btnExtAdd");
    m_btnImportCSV = push(page, "m_btnImportCSV", ".newwebrtccnf.btn.import");
    m_btnAddFromPhonebook = push(page, "m_btnAddFromPhonebook", ".newwebrtccnf.lb.phbook");
    m_btnGotoTab0 = push(page, "m_btnGotoTab0", ".newwebrtccnf.btn.next");
    connect(m_btnExtAdd, &QPushButton::clicked, this, [this] { onBtnExtAdd(); });
    connect(m_btnImportCSV, &QPushButton::clicked, this, [this] { onBtnImportCSV(); });
    connect(m_btnAddFromPhonebook, &QPushButton::clicked, this, [this] { gotoTab(Phonebook); });
    connect(m_btnGotoTab0, &QPushButton::clicked, this, [this] { onBtnGotoTab0(); });
    // Column 0 holds the participant's name and stretches; column 1 is a fixed 32 pixels for the
    // delete button that reloadParticipants adds.
    m_listExternals = tools::named(new QTableWidget(0, 2, page), "m_listExternals");
    m_listExternals->horizontalHeader()->hide();
    m_listExternals->verticalHeader()->hide();
    m_listExternals->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_listExternals->setColumnWidth(1, 32);
    m_listExternals->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lbExternalInfo = tools::named(new QLabel(page), "m_lbExternalInfo");

    auto* box = tools::named(new QGroupBox(translate(QStringLiteral(".newwebrtccnf.lb.internals")), page),
                             "m_lbInternalParts");
    auto* b = new QVBoxLayout(box);
    auto* entry = new QHBoxLayout;
    entry->addWidget(m_edExtMail);
    entry->addWidget(m_btnExtAdd);
    b->addWidget(m_lbExternalInfo);
    b->addLayout(entry);
    b->addWidget(m_listExternals);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnImportCSV);
    buttons->addWidget(m_btnAddFromPhonebook);
    buttons->addStretch();
    buttons->addWidget(m_btnGotoTab0);
    auto* v = new QVBoxLayout(page);
    v->addWidget(box);
    v->addLayout(buttons);
    return page;
}

QWidget* V15NewConferenceWindow::buildPickerPage() {
    auto* page = new QWidget(m_tab);
    m_searchPhonebook = tools::named(new QLineEdit(page), "m_searchPhonebook");
    m_searchPhonebook->setClearButtonEnabled(true);
    // textChanged also fires when the clear button empties the field, and the empty text is what
    // makes onSearchChanged end the search.
    connect(m_searchPhonebook, &QLineEdit::textChanged, this,
            [this](const QString& t) { onSearchChanged(t); });
    // Columns 0 and 1 show the contact's name and destination and share the width; column 2 holds
    // the tick.
    m_listPhonebook = tools::named(new QTableWidget(0, 3, page), "m_listPhonebook");
    m_listPhonebook->horizontalHeader()->hide();
    m_listPhonebook->verticalHeader()->hide();
    m_listPhonebook->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_listPhonebook->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_listPhonebook->setColumnWidth(2, 32);
    m_listPhonebook->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The tick's row is the row of the item that changed: mouse or keyboard alike.
    connect(m_listPhonebook, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Changes in the two text columns are ignored; only the tick column stands for a choice by
        // the user.
        if (item->column() == 2)
            onPickerRowActivated(item->row());
    });
    auto* back = push(page, "m_btnBacktoTab42", ".newwebrtccnf.btn.back");
    connect(back, &QPushButton::clicked, this, [this] { gotoTab(Participants); });
    auto* box = tools::named(new QGroupBox(translate(QStringLiteral(".newwebrtccnf.lb.phbook")), page),
                             "m_lbPhonebook");
    auto* b = new QVBoxLayout(box);
    b->addWidget(m_searchPhonebook);
    b->addWidget(m_listPhonebook);
    auto* v = new QVBoxLayout(page);
    v->addWidget(box);
    v->addWidget(back, 0, Qt::AlignLeft);
    return page;
}

void V15NewConferenceWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    // The model is created once and shared with the picker. setWM later copies into this same
    // object instead of replacing it, so the picker keeps working on the data the window shows;
    // assigning a new model would separate the two.
    m_conferenceData = V15Conference::initForAudio();
    m_picker = std::make_unique<ConferencePicker>(m_conferenceData);
    if (theEngine)
        theEngine->m_conferenceWindow.set(static_cast<IHubView*>(this), this);
    // Registered before setWM, whose updateUI requests the bridges, so the window can already be
    // found when that request goes out.
    QKViewSlots::instance().conferenceWindow = this;
    // User data without a conference gives a null pointer, and setWM then starts from an empty
    // model for a new conference.
    setWM(userData.value<V15ConferencePtr>());
}

void V15NewConferenceWindow::onWindowWillClose() {
    // Both registrations are cleared only if they still point to this window, so another window
    // that has registered since keeps its place.
    if (theEngine && theEngine->m_conferenceWindow.object() == this)
        theEngine->m_conferenceWindow.clear();
    if (QKViewSlots::instance().conferenceWindow == this)
        QKViewSlots::instance().conferenceWindow = nullptr;
    corelog::write(QStringLiteral("USR: V15NewConferenceWindow closed"));
}

void V15NewConferenceWindow::updateWM(const QVariant& conference) {
    // Here a variant without a conference is ignored, whereas at opening it means a new one.
    // Passing null on to setWM would wipe what the user is editing.
    if (auto c = conference.value<V15ConferencePtr>())
        setWM(c);
}

void V15NewConferenceWindow::setWM(const V15ConferencePtr& conference) {
    // The contents are copied, so edits in this window do not replace the pointer the caller
    // holds, and the picker's shared model stays the same object.
    if (conference)
        m_conferenceData->clone(*conference);
    else
        m_conferenceData->reset();
    const bool isPrivate = m_conferenceData->m_bIsPrivate;
    m_ckTypeAudio->setVisible(!isPrivate);
    m_ckTypeVideo->setVisible(!isPrivate);
    m_lbPrivateCaption->setVisible(isPrivate);
    // An id of -1 means a conference not yet saved. Any other id switches to update mode, in which
    // the type is locked and a start in the past is accepted.
    m_bForUpdate = m_conferenceData->m_id != -1;
    // Every load begins with type 2, the web meeting entry of fillWmType; the value has to be set
    // before that call, which selects by it.
    m_nWmType = 2;
    // Has to precede setWaiting, which reads this flag to decide whether the pages are enabled.
    // Loading a conference thus also ends any wait for an earlier save.
    m_bConnectionLost = false;
    setWaiting(false);
    fillWmType();
    fillWmServersInfo();
    // Passing false lets the stored options of an existing web meeting replace the type's
    // defaults.
    syncOptionsForWmType(false);
    updateUI();
    gotoTab(Participants);
}

void V15NewConferenceWindow::updateUI() {
    updateTypeUI();
    const V15Conference& c = *m_conferenceData;
    m_edSubject->setText(c.m_subject);
    m_edNotes->setPlainText(c.m_notes);
    m_edDuration->setText(QString::number(c.m_nDuration));
    // The fields show local time because checkConsistence reads them back as local time. In a zone
    // two hours ahead, a start stored as 08:00 UTC is shown as 10:00 and saved as 10:00 local, the
    // same moment; without the conversion it would move by two hours.
    const QDateTime start = c.m_dtStart.toTimeZone(tools::localTimeZone());
    m_edDate->setDate(start.date());
    m_edTime->setTime(start.time());
    reloadParticipants();
    reloadPicker();
    const bool web = isWebMeeting();
    QString title = QStringLiteral(".conf.schedconf");
    QString next = QStringLiteral(".newwebrtccnf.btn.next");
    QString startButton = QStringLiteral(".newwebrtccnf.btn.start");
    // A new conference keeps the three defaults. An existing one may offer joining instead of
    // starting, and a running one also changes the next button to done, in step with
    // onBtnGotoTab0, which then sends the changes instead of turning the page.
    if (m_bForUpdate) {
        startButton = web ? QStringLiteral(".joinnow") : QStringLiteral(".newwebrtccnf.btn.start");
        if (c.m_bActive) {
            title = QStringLiteral(".newwebrtccnf.lb.extinfo");
            next = QStringLiteral(".done");
        }
    }
    setWindowTitle(m_bForUpdate && !c.m_bActive ? QStringLiteral("Update Conference") : translate(title));
    m_btnGotoTab0->setText(translate(next));
    m_btnStartNow->setText(translate(startButton));
    m_btnSchedule->setText(translate(QStringLiteral(".newwebrtccnf.btn.schedule")));
    // Every load ends by requesting the picker's data; the reload above shows whatever the picker
    // holds until then.
    askForPickerFill();
}

void V15NewConferenceWindow::updateTypeUI() {
    const V15Conference& c = *m_conferenceData;
    const bool web = isWebMeeting();
    WindowsSession* session = windowsSession();
    // A web meeting can be started at once only if the session knows a meeting address. An audio
    // conference does not need one, so its start button stays enabled.
    const bool webCanStart = session && !session->webMeetingUri().isEmpty();
    const QVariant params = WindowsEnv::instance().webMeetingParams();
    // The two boxes behave as one exclusive choice because both are set from isWebMeeting() here,
    // after every click as well; nothing else ties them together.
    m_ckTypeAudio->setChecked(!web);
    m_ckTypeAudio->setEnabled(!m_bForUpdate);
    m_ckTypeVideo->setChecked(web);
    // Video can be chosen only for a new conference, and only when the web-meeting parameters are
    // present.
    m_ckTypeVideo->setEnabled(!m_bForUpdate && params.isValid() && !params.isNull());
    m_ckAnnouncements->setChecked(c.m_bAnnouncements);
    m_ckAnnouncements->setEnabled(!web);
    m_btnOptions->setEnabled(web);
    m_btnStartNow->setEnabled(!web || webCanStart);
    m_lbExternalInfo->setText(c.m_bIsPrivate ? QStringLiteral("Enter Number or select contact")
                              : web          ? translate(QStringLiteral(".enteremailcontact"))
                                             : translate(QStringLiteral(".entermailnumbercontact")));
}

void V15NewConferenceWindow::fillWmType() {
    m_cbWmType->clear();
    // The type travels as the item's data, so the selection is found by value and not by position:
    // type 2 sits at index 0 and type 1 at index 1.
    m_cbWmType->addItem(translate(QStringLiteral(".profilewebmeeting")), 2);
    m_cbWmType->addItem(translate(QStringLiteral(".profilewebinar")), 1);
    m_cbWmType->setCurrentIndex(m_cbWmType->findData(m_nWmType));
}

void V15NewConferenceWindow::fillWmServersInfo() {
    // With no parameters both lists are left as they are; returning here also keeps the server
    // list and m_fqdns in step.
    const QVariantMap params = WindowsEnv::instance().webMeetingParams().toMap();
    if (params.isEmpty())
        return;
    fillWmServers(params.value(QStringLiteral("mcus")).toList());
    const V15Conference& c = *m_conferenceData;
    // The default rate applies to new conferences. For a saved web meeting its own bitrate takes
    // over, so opening and saving it does not change the rate as long as the list still offers it.
    int rate = params.value(QStringLiteral("bitrate_default")).toInt();
    if (isWebMeeting() && c.m_id != -1 && c.m_videoConference)
        rate = c.m_videoConference->m_nVideoBitrate;
    fillBitrates(m_cbWmVideoBandwidth, params.value(QStringLiteral("bitrate")).toList(), rate);
}

void V15NewConferenceWindow::fillWmServers(const QVariantList& servers) {
    // m_fqdns and the list are cleared together because the items refer to positions in m_fqdns.
    m_fqdns.clear();
    m_cbWmLocation->clear();
    const V15Conference& c = *m_conferenceData;
    QString preferred;
    if (isWebMeeting() && c.m_id != -1 && c.m_videoConference)
        preferred = c.m_videoConference->m_preferredMCU;
    int select = -1;
    for (const QVariant& entry : servers) {
        const QVariantMap m = entry.toMap();
        const QString name = m.value(QStringLiteral("friendlyname")).toString();
        const QString host = m.value(QStringLiteral("fqdn")).toString();
        // An entry without a name or a host is dropped from both lists. If the second of three
        // servers has no host, the third gets index 1 in the menu and in m_fqdns alike, so the
        // stored index stays right.
        if (name.isEmpty() || host.isEmpty())
            continue;
        m_cbWmLocation->addItem(name, int(m_fqdns.size()));
        m_fqdns << host;
        // A saved preference is matched by host alone, and the default mark counts only when there
        // is none. If several entries match, the last one wins; if none does, -1 leaves the menu
        // without a selection and checkConsistence keeps the stored server.
        if (preferred.isEmpty() ? m.value(QStringLiteral("default")).toBool() : host == preferred)
            select = m_cbWmLocation->count() - 1;
    }
    m_cbWmLocation->setCurrentIndex(select);
}

void V15NewConferenceWindow::fillBitrates(QComboBox* menu, const QVariantList& rates, int defaultRate) {
    menu->clear();
    int select = -1;
    for (const QVariant& r : rates) {
        const int value = r.toInt();
        // Text that is not a number converts to 0 and is dropped here together with zero and
        // negative rates.
        if (value <= 0)
            continue;
        menu->addItem(QStringLiteral("%1 Kbps").arg(value), value);
        // The index is taken from the menu and not from the input, as entries may have been
        // dropped: 512, 0, 1024 with a default of 1024 gives two items and selects index 1. A
        // default missing from the list selects nothing.
        if (value == defaultRate)
            select = menu->count() - 1;
    }
    menu->setCurrentIndex(select);
}

void V15NewConferenceWindow::syncOptionsForWmType(bool keep) {
    // Sets the defaults first: a webinar begins with participants' audio and video, participant
    // control and all-organizers off, and with organizer-first and hidden names on. A web meeting
    // is the reverse, and chat is on for both.
    const bool webinar = m_nWmType == 1;
    m_ckPSOAudio->setChecked(!webinar);
    m_ckPSOVideo->setChecked(!webinar);
    m_ckPSOChat->setChecked(true);
    m_ckWmParticipantControl->setChecked(!webinar);
    m_ckWmAllOrganizers->setChecked(!webinar);
    m_ckWmOrganizerFirst->setChecked(webinar);
    m_ckWmHideNamers->setChecked(webinar);
    const V15Conference& c = *m_conferenceData;
    // Stored options override the defaults only on loading a saved web meeting. When the user
    // picks another type, keep is true and that type's defaults remain.
    if (!keep && c.m_videoConference && isWebMeeting() && c.m_id != -1) {
        const V15VideoConference& m = *c.m_videoConference;
        m_ckPSOAudio->setChecked(m.m_bPartHasAudio);
        m_ckPSOVideo->setChecked(m.m_bPartHasVideo);
        m_ckPSOChat->setChecked(m.m_bPartHasChat);
        m_ckWmParticipantControl->setChecked(m.m_bParticipantControl);
        m_ckWmAllOrganizers->setChecked(m.m_bAllOrganizers);
        m_ckWmOrganizerFirst->setChecked(m.m_bOrganizerFirst);
        m_ckWmHideNamers->setChecked(m.m_bHideNames);
    }
}

void V15NewConferenceWindow::onCbWmType() {
    // An empty selection has no data and would convert to type 0, which is neither of the two
    // types.
    if (m_cbWmType->currentIndex() < 0)
        return;
    m_nWmType = m_cbWmType->currentData().toInt();
    syncOptionsForWmType(true);
}

void V15NewConferenceWindow::gotoTab(int page) {
    if (m_tab->currentIndex() != page)
        m_tab->setCurrentIndex(page);
}

void V15NewConferenceWindow::reloadParticipants() {
    const auto& list = m_conferenceData->m_emails;
    // Rows that remain are reused, so every cell below has to be set anew or cleared; setItem
    // deletes the item it replaces.
    m_listExternals->setRowCount(int(list.size()));
    for (int row = 0; row < int(list.size()); ++row) {
        const WebParticipantPtr p = list[size_t(row)];
        m_listExternals->setItem(row, 0,
                                 new QTableWidgetItem(p->getDisplayNameV15(m_conferenceData->m_bIsPrivate)));
        // A reused row may still carry the button of its previous participant. It is removed
        // before the lock test, otherwise a locked participant could inherit a delete button.
        m_listExternals->removeCellWidget(row, 1);
        if (participants::isLocked(*p))
            continue;
        auto* del = new QPushButton(m_listExternals);
        del->setFlat(true);
        // Each scheme's own picture: the grey one on the dark list, the dark one on the light list.
        const bool dark = theEngine && theEngine->m_nScheme == 0;
        const QPixmap garbage =
            ImageStore::named(dark ? QStringLiteral("garbage") : QStringLiteral("garbage_white"));
        // If the picture is missing the button shows a multiplication sign, so it can still be
        // recognised.
        if (garbage.isNull())
            del->setText(QStringLiteral("×"));
        else
            del->setIcon(QIcon(garbage));
        del->setObjectName(QStringLiteral("del"));
        // The participant the button was made for, whichever row it sits in when it is pressed.
        std::weak_ptr<WebParticipant> weak = p;
        // The button holds only a weak reference and so does not keep a removed participant alive;
        // lock() then gives null. The list is rebuilt only when something was really removed.
        connect(del, &QPushButton::clicked, this, [this, weak] {
            if (participants::removeParticipant(*m_conferenceData, weak.lock()))
                reloadParticipants();
        });
        m_listExternals->setCellWidget(row, 1, del);
    }
}

void V15NewConferenceWindow::reloadPicker() {
    // The picker exists only after onInitDialog.
    if (!m_picker)
        return;
    // Filling the cells emits itemChanged, which for the tick column leads to
    // onPickerRowActivated. Without the block each tick set here would toggle its contact and
    // start another reload from inside this one.
    QSignalBlocker block(m_listPhonebook);
    const auto rows = m_picker->visibleRows();
    m_listPhonebook->setRowCount(int(rows.size()));
    const bool isPrivate = m_conferenceData->m_bIsPrivate;
    for (int i = 0; i < int(rows.size()); ++i) {
        const V15PbContact& r = *rows[size_t(i)];
        // A row without a phonebook item gets an empty name but is still listed, since table rows
        // and visibleRows have to correspond one to one.
        m_listPhonebook->setItem(i, 0,
                                 new QTableWidgetItem(r.m_pbitem ? r.m_pbitem->getDisplayName() : QString()));
        m_listPhonebook->setItem(i, 1, new QTableWidgetItem(r.destName(isPrivate)));
        auto* tick = new QTableWidgetItem;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // A contact that cannot be toggled still shows its tick state, but the user cannot change
        // it.
        if (m_picker->canToggle(r))
            flags |= Qt::ItemIsUserCheckable;
        tick->setFlags(flags);
        // The state is read from the picker on every reload; the table keeps no choice of its own,
        // so a refused click disappears here.
        tick->setCheckState(m_picker->isTicked(r) ? Qt::Checked : Qt::Unchecked);
        m_listPhonebook->setItem(i, 2, tick);
    }
}

void V15NewConferenceWindow::askForPickerFill() {
    // Without a session nothing is requested and the picker keeps its current rows.
    if (WindowsSession* session = windowsSession())
        session->getWebBridges();
}

void V15NewConferenceWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}
