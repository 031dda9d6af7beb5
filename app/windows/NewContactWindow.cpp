/*
 * Shows one contact in a grid of text fields and sends what the user changes to the PBX session.
 * setContact takes a contact into m_pbitem, and updateUI derives from its contactid the flags that
 * mode() turns into create, edit or view. The OK button has ckeckConsistence copy the fields into
 * m_pbitem, sends the item and enters the waiting state; a delete first passes through a question
 * alert and alertDidEnd. The onQKContact callbacks end the wait: success closes the window,
 * failure shows an alert. The contactEditor slot is claimed in onInitDialog and released on
 * closing or destruction.
 */
#include "app/windows/NewContactWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/windows/WindowsSession.h"

namespace {

using tools::translate;

// The label members are keys for translate(), not text to show as it stands.
struct RowInfo {
    const char* objectName;
    const char* labelName;
    const char* entryLabel;      // label for a phonebook entry
    const char* extensionLabel;  // label for an extension; null: the row is hidden
};

// Indexed by the Row enum, so the order here must follow it; a missing line would leave null keys
// at the end. An extension reuses the rows Mobile to Home2 for other data: m_edCompany, for
// example, then carries the mobile label.
constexpr RowInfo kRows[NewContactWindow::RowCount] = {
    {"m_edFirstName", "m_lbFirstName", ".newcnt.lb.firstname", ".newcnt.lb.firstname"},
    {"m_edLastName", "m_lbLastName", ".newcnt.lb.lastname", ".newcnt.lb.lastname"},
    {"m_edMobile", "m_lbMobile", ".newcnt.lb.mobile", ".newcnt.lb.extension"},
    {"m_edCompany", "m_lbCompany", ".newcnt.lb.company", ".newcnt.lb.mobile"},
    {"m_edMobile2", "m_lbMobile2", ".newcnt.lb.mobile2", ".newcnt.lb.email"},
    {"m_edHome", "m_lbHome", ".newcnt.lb.home", ".bridges"},
    {"m_edHome2", "m_lbHome2", ".newcnt.lb.home2", ".group"},
    {"m_edBusiness", "m_lbBusiness", ".newcnt.lb.business", nullptr},
    {"m_edBusiness2", "m_lbBusiness2", ".newcnt.lb.business2", nullptr},
    {"m_edMail", "m_lbMail", ".newcnt.lb.email", nullptr},
    {"m_edOther", "m_lbOther", ".newcnt.lb.other", nullptr},
    {"m_edBusinessFax", "m_lbBusinessFax", ".newcnt.lb.businessfax", nullptr},
    {"m_edHomeFax", "m_lbHomeFax", ".newcnt.lb.homefax", nullptr},
    {"m_edPager", "m_lbPager", ".newcnt.lb.pager", nullptr},
};

// Must not be zero: alertDidEnd takes a non-zero tag as the sign that the delete question was
// answered.
constexpr int kDeleteQuestion = 1;

}  // namespace

// Builds the controls without any text. onInitDialog fills in the fixed captions, and updateUI
// those that depend on the contact shown.
NewContactWindow::NewContactWindow(QWidget* parent) : ModalWindow(parent) {
    auto* grid = new QGridLayout;
    for (int r = 0; r < RowCount; ++r) {
        m_labels[r] = new QLabel(this);
        m_labels[r]->setObjectName(QString::fromLatin1(kRows[r].labelName));
        m_fields[r] = new QLineEdit(this);
        m_fields[r]->setObjectName(QString::fromLatin1(kRows[r].objectName));
        // Room for a whole e-mail address or an international number at the window's first size.
        m_fields[r]->setMinimumWidth(m_fields[r]->fontMetrics().averageCharWidth() * 30);
        grid->addWidget(m_labels[r], r, 0);
        grid->addWidget(m_fields[r], r, 1);
    }
    m_ckCompanyPhonebook = new QCheckBox(this);
    m_ckCompanyPhonebook->setObjectName(QStringLiteral("m_ckCompanyPhonebook"));
    m_btnOK = new QPushButton(this);
    m_btnOK->setObjectName(QStringLiteral("m_btnOK"));
    m_btnOK->setDefault(true);
    m_btnDelete = new QPushButton(this);
    m_btnDelete->setObjectName(QStringLiteral("m_btnDelete"));
    connect(m_btnOK, &QPushButton::clicked, this, [this] { onBtnOK(); });
    connect(m_btnDelete, &QPushButton::clicked, this, [this] { onBtnDelete(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ckCompanyPhonebook);
    buttons->addStretch();
    buttons->addWidget(m_btnDelete);
    buttons->addWidget(m_btnOK);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

// Covers a window destroyed without onWindowWillClose. The comparison leaves the slot alone if
// another editor has taken it since.
NewContactWindow::~NewContactWindow() {
    if (QKViewSlots::instance().contactEditor == this)
        QKViewSlots::instance().contactEditor = nullptr;
}

void NewContactWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    m_pbitem = ContactPhonebookItem::create();
    // Only the labels that read the same for every contact kind showing them. Mobile to Home2 are
    // missing because updateUI sets them for each contact.
    for (int r : {FirstName, LastName, Business, Business2, Mail, Other, BusinessFax, HomeFax, Pager})
        m_labels[r]->setText(translate(QString::fromLatin1(kRows[r].entryLabel)));
    m_ckCompanyPhonebook->setText(translate(QStringLiteral(".newcnt.ck.companypb")));
    m_btnDelete->setText(translate(QStringLiteral(".newcnt.btn.delete")));
    m_ckCompanyPhonebook->setChecked(false);
    if (theEngine)
        theEngine->m_newContactWindow.set(static_cast<IHubView*>(this), this);
    QKViewSlots::instance().contactEditor = this;
    corelog::write(QStringLiteral("WND: NewContactWindow opened"));
    // Comes last because it fills the controls and sets the mode. User data that holds no
    // ContactPtr gives a null pointer, which opens the editor on a new contact.
    setContact(userData);
}

void NewContactWindow::onWindowWillClose() {
    // The hub slot is cleared only while it still names this window, so closing an old editor
    // can't unregister a newer one.
    if (theEngine && theEngine->m_newContactWindow.object() == this)
        theEngine->m_newContactWindow.clear();
    if (QKViewSlots::instance().contactEditor == this)
        QKViewSlots::instance().contactEditor = nullptr;
    corelog::write(QStringLiteral("WND: NewContactWindow closed"));
}

void NewContactWindow::setContact(const QVariant& contact) {
    setContact(contact.value<ContactPtr>());
}

void NewContactWindow::setContact(const ContactPtr& contact) {
    if (!m_pbitem)
        m_pbitem = ContactPhonebookItem::create();
    // Asking for a new contact must never leave the editor on the contact it showed before.
    if (contact)
        m_pbitem->clone(contact.get());
    else
        m_pbitem = ContactPhonebookItem::create();
    // Ends a wait left from the contact shown before. A late success answer is then ignored by
    // onQKContactOpOK instead of closing the window on the new contact, as long as no further
    // request has been sent.
    setWaiting(false);
    updateUI();
}

// Rebuilds everything visible from m_pbitem, overwriting what was typed. The window can be handed
// contacts of different kinds in turn, so each flag, label and visibility is set both ways rather
// than only switched on.
void NewContactWindow::updateUI() {
    const ContactPhonebookItem& c = *m_pbitem;
    // The order must match the Row enum, as the loop below pairs value and field by index.
    const QString entryValues[RowCount] = {
        c.firstname,   c.lastname,          c.def_mobile(),   c.company(),       c.opt_mobile2(),
        c.opt_home(),  c.opt_home2(),       c.opt_business(), c.opt_business2(), c.opt_email(),
        c.opt_other(), c.opt_businessfax(), c.opt_homefax(),  c.opt_pager()};
    for (int r = 0; r < RowCount; ++r)
        m_fields[r]->setText(tools::stringTrim(entryValues[r]));

    m_bForUpdate = c.contactid != kContactUnset;
    m_bReadOnly = false;
    m_bIsExtension = false;
    WindowsSession* session = windowsSession();
    // Without a session there is no right to the company phonebook, so company entries become
    // read-only.
    m_bCanCompany = session && session->canModifyCompanyBook();
    if (m_bForUpdate) {
        // contactid names the phonebook the entry belongs to. A company entry needs both the
        // user's right and its own editable flag, a personal one is open to editing, and an id not
        // listed here is treated as an extension.
        switch (c.contactid) {
            case kContactCompany:
                m_bReadOnly = !m_bCanCompany || !c.opt_bEditable;
                break;
            case kContactPersonal:
                break;
            case kContactDevice:
                m_bReadOnly = true;
                m_bCanCompany = false;
                break;
            default:
                m_bReadOnly = true;
                m_bIsExtension = true;
                m_bCanCompany = false;
                break;
        }
    }

    if (m_bIsExtension) {
        // One value for each row from Mobile to Home2, five in all. The loop subtracts Mobile (2),
        // so row 2 shows values[0], the full extension, and Home2 (6) shows values[4], the bridge
        // groups. This replaces the entry values written above.
        const QString values[] = {c.getFullExtension(), c.def_mobile(), c.def_email(), c.getBridgeDisplayName(),
                                  c.getBridgeDisplayGroups()};
        for (int r = Mobile; r <= Home2; ++r) {
            m_labels[r]->setText(translate(QString::fromLatin1(kRows[r].extensionLabel)));
            m_fields[r]->setText(tools::stringTrim(values[r - Mobile]));
        }
    } else {
        for (int r = Mobile; r <= Home2; ++r)
            m_labels[r]->setText(translate(QString::fromLatin1(kRows[r].entryLabel)));
    }
    for (int r = Business; r < RowCount; ++r) {
        m_labels[r]->setVisible(!m_bIsExtension);
        m_fields[r]->setVisible(!m_bIsExtension);
    }

    const Mode m = mode();
    setWindowTitle(translate(m == Create ? QStringLiteral(".newcnt.cap.new")
                             : m == Edit ? QStringLiteral(".newcnt.cap.edit")
                                         : QStringLiteral(".newcnt.cap.view")));
    m_btnOK->setText(translate(m == Create ? QStringLiteral(".newcnt.btn.create")
                               : m == Edit ? QStringLiteral(".newcnt.btn.update")
                                           : QStringLiteral(".ok")));
    m_ckCompanyPhonebook->setVisible(m == Create && m_bCanCompany);
    m_btnDelete->setVisible(m == Edit);
    for (QLineEdit* f : m_fields)
        f->setReadOnly(m_bReadOnly);
}

// Copies the fields into m_pbitem and returns whether the result may be sent. At least one of
// first name, last name and company must hold more than blanks: a company alone is enough, while a
// first name of two spaces with the others empty is refused with an alert.
bool NewContactWindow::ckeckConsistence() {
    ContactPhonebookItem& c = *m_pbitem;
    // A new entry gets its phonebook here. The right is tested along with the tick because
    // updateUI only hides the check box and doesn't clear it.
    if (mode() == Create)
        c.contactid =
            (m_bCanCompany && m_ckCompanyPhonebook->isChecked()) ? kContactCompany : kContactPersonal;
    c.firstname = m_fields[FirstName]->text();
    c.lastname = m_fields[LastName]->text();
    c.setCompany(m_fields[Company]->text());
    if (tools::stringTrim(c.firstname).isEmpty() && tools::stringTrim(c.lastname).isEmpty() &&
        tools::stringTrim(c.company()).isEmpty()) {
        // A create that fails here keeps its contact id -1, so the mode stays "create".
        if (!m_bForUpdate)
            c.contactid = kContactUnset;
        onWMError(translate(QStringLiteral(".newcnt.msg.incomplete")));
        return false;
    }
    // These fields are stored trimmed, unlike the names and the company above, which are passed on
    // as typed.
    auto text = [this](Row r) { return tools::stringTrim(m_fields[r]->text()); };
    c.setDef_mobile(text(Mobile));
    c.setOpt_mobile2(text(Mobile2));
    c.setOpt_home(text(Home));
    c.setOpt_home2(text(Home2));
    c.setOpt_business(text(Business));
    c.setOpt_business2(text(Business2));
    c.setOpt_email(text(Mail));
    c.setOpt_other(text(Other));
    c.setOpt_businessfax(text(BusinessFax));
    c.setOpt_homefax(text(HomeFax));
    c.setOpt_pager(text(Pager));
    return true;
}

// In view mode the button only closes the window. Otherwise it sends the item once and leaves
// closing to onQKContactOpOK.
void NewContactWindow::onBtnOK() {
    const Mode m = mode();
    if (m == View) {
        close();
        return;
    }
    if (m_bWaiting)
        return;
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    // ckeckConsistence gives a new item a phonebook id, so both outcomes of the send put
    // kContactUnset back; updateUI would otherwise take the item for an existing entry.
    const bool wasNew = !m_bForUpdate;
    if (!ckeckConsistence())
        return;
    // Both add and update wait for the PBX: a refused add keeps the user's input and says why.
    const bool sent = m == Edit ? session->cmdUpdateContact(*m_pbitem) : session->cmdAddContact(*m_pbitem);
    // Nothing went out, so no answer will come: entering the waiting state here would leave the
    // buttons disabled.
    if (!sent) {
        if (wasNew)
            m_pbitem->contactid = kContactUnset;
        return;
    }
    if (wasNew)
        m_pbitem->contactid = kContactUnset;  // still a new contact until the PBX accepts it
    setWaiting(true);
}

// Only asks; the request itself is sent by doDelete once the question is confirmed.
void NewContactWindow::onBtnDelete() {
    if (mode() != Edit || m_bWaiting || !windowsSession())
        return;
    auto* alert = new AlertWindow;
    alert->setTag(kDeleteQuestion);
    alert->setText(translate(QStringLiteral(".newcnt.msg.delete")));
    alert->addButtonWithTitle(translate(QStringLiteral(".ok")));
    alert->addButtonWithTitle(translate(QStringLiteral(".cancel")));
    alert->showInWindow(this, this);
}

// Receives the end of the error alerts too. Their single button is also the first one, so the
// return code alone can't tell a confirmed delete from a dismissed error; the tag does.
void NewContactWindow::alertDidEnd(AlertWindow* alert, qint64 returnCode) {
    if (returnCode == AlertWindow::kFirstButton && alert && alert->tag() != 0)
        doDelete();
}

void NewContactWindow::doDelete() {
    // Looked up again because the session may have gone while the question was open.
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    const ContactPhonebookItem& c = *m_pbitem;
    const bool company = c.contactid == kContactCompany;
    // Only company entries, given the right to change them, and personal entries pass. Device
    // contacts, extensions and new contacts end here.
    if (!((company && m_bCanCompany) || c.contactid == kContactPersonal))
        return;
    if (session->cmdDeleteContact(c.kelvoid, company))
        setWaiting(true);
}

// Blocks a second request while one is out by disabling both buttons. The text fields stay as they
// are.
void NewContactWindow::setWaiting(bool waiting) {
    m_bWaiting = waiting;
    m_btnOK->setEnabled(!waiting);
    m_btnDelete->setEnabled(!waiting);
}

void NewContactWindow::onQKContactOpOK() {
    // A success that arrives when this window awaits nothing must not close it.
    if (!m_bWaiting)
        return;
    setWaiting(false);
    close();
}

// The PBX's message, if there is one, follows the translated heading after a blank line; an empty
// message leaves the heading alone.
QString NewContactWindow::failureText(const QString& key, const QString& message) const {
    const QString heading = translate(key);
    return message.isEmpty() ? heading : heading + QStringLiteral("\r\n\r\n") + message;
}

void NewContactWindow::onQKContactUpdateFailed(const QString& message) {
    // Enables the buttons again so that the user can retry; the fields are not reloaded and keep
    // the input.
    setWaiting(false);
    onWMError(failureText(QStringLiteral(".contacts.err.cantupd"), message));
}

void NewContactWindow::onQKContactDeleteFailed(const QString& message) {
    setWaiting(false);
    onWMError(failureText(QStringLiteral(".contacts.err.cantdel"), message));
}

// Shows both failed input checks and refusals from the PBX. It sets no tag, which keeps its OK
// button apart from the delete question's in alertDidEnd.
void NewContactWindow::onWMError(const QString& text) {
    auto* alert = new AlertWindow;
    alert->setText(text);
    alert->addButtonWithTitle(translate(QStringLiteral(".ok")));
    alert->showInWindow(this, this);
}

void NewContactWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}
