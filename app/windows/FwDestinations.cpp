/*
 * Fills the forward-to menus and edits a single destination record on pages, one per kind of
 * destination. A page receives the record through setup, shows it in onFwProfileUpdated and writes
 * it in applySettings, which Back runs before it calls onBack to leave the page. The record's type
 * tells the kinds apart: 0 disconnects, 1 is voicemail, 2 rings an extension, and 3 to 5 are ways
 * of reaching an outside number. Extension lists and the user's mobile number come from the
 * windows session, which may be absent.
 */
#include "app/windows/FwDestinations.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/kelvo/SysExtension.h"
#include "app/windows/WindowsSession.h"

using tools::translate;

namespace fwdest {

void fillForwardToMenu(QComboBox* combo, bool addDontForward) {
    // Indexed by tag - 1, so the order here must follow the tags from NoForward to Disconnect.
    static const char* const keys[] = {".fwto.nofw",      ".fwcap.voicemail", ".fwto.extension",
                                       ".fwto.mymobile",  ".fwcap.number",    ".fwto.sysext",
                                       ".fwto.disconnect"};
    combo->clear();
    for (int tag = NoForward; tag <= Disconnect; ++tag) {
        // Leaving this entry out moves the others up by one index while their tags stay the same.
        // Code that selects or reads an entry must therefore use the tag, as selectByTag does.
        if (tag == NoForward && !addDontForward)
            continue;
        combo->addItem(translate(QString::fromLatin1(keys[tag - 1])), tag);
    }
}

bool shouldHideExpansionButton(const QComboBox* combo) {
    // These three choices are complete in themselves; the others have a page for their details.
    const int tag = combo->currentData().toInt();
    return tag == NoForward || tag == MyVoicemail || tag == Disconnect;
}

// Writes only the two choices that need no page. Other tags leave the record as it is; those with
// a page are written by that page's applySettings.
void saveForwardDest(FwProfileDest& dest, const QComboBox* combo, const QString& ownExtension) {
    switch (combo->currentData().toInt()) {
        case MyVoicemail:
            dest.m_type = 1;
            dest.m_number = ownExtension;
            dest.m_bDoNotForward = false;
            break;
        case Disconnect:
            dest.m_type = 0;
            dest.m_number = QString();
            dest.m_bDoNotForward = false;
            break;
        default:
            break;
    }
}

void selectByTag(QComboBox* combo, int tag) {
    // Works on a plain combo box too, where the cast gives null. The remembered index is -1 while
    // the selection changes, so a handler run by setCurrentIndex sees no earlier choice. It stays
    // -1 when the tag is not in the menu, and the selection then does not move.
    auto* prev = dynamic_cast<PopUpWithPrev*>(combo);
    if (prev)
        prev->prevSelectedItemIndex = -1;
    const int index = combo->findData(tag);
    if (index < 0)
        return;
    combo->setCurrentIndex(index);
    if (prev)
        prev->prevSelectedItemIndex = index;
}

}  // namespace fwdest

// ---- FwPropPageView ----

FwPropPageView::FwPropPageView(QWidget* parent) : QWidget(parent) {
    m_btnBack =
        new QPushButton(QStringLiteral("‹ ") + translate(QStringLiteral(".newwebrtccnf.btn.back")), this);
    m_btnBack->setObjectName(QStringLiteral("m_btnBack"));
    m_lbCaption = new QLabel(this);
    m_lbCaption->setObjectName(QStringLiteral("m_lbCaption"));
    connect(m_btnBack, &QPushButton::clicked, this, [this] { onClickBtnBack(); });
    m_body = new QWidget(this);
    auto* header = new QHBoxLayout;
    header->addWidget(m_btnBack);
    header->addWidget(m_lbCaption, 1);
    auto* v = new QVBoxLayout(this);
    v->addLayout(header);
    v->addWidget(m_body);
    v->addStretch();
}

void FwPropPageView::setup(int fwdField, const FwProfileDestPtr& dest, bool has302, const QString& caption) {
    // The record is kept by pointer, so the page edits the caller's own destination. All three
    // fields must be set before onFwProfileUpdated, which reads them.
    m_fwdField = fwdField;
    m_fwDest = dest;
    m_bHas302 = has302;
    m_lbCaption->setText(caption);
    onFwProfileUpdated();
}

void FwPropPageView::onClickBtnBack() {
    if (!m_btnBack->isEnabled())
        return;
    // The record is written before onBack, because the receiver sends the profile from it. Without
    // a record nothing is written, but the page can still be left.
    if (m_fwDest)
        applySettings();
    if (onBack)
        onBack();
}

// ---- Extension page ----

FwPropPageFwToExtensionView::FwPropPageFwToExtensionView(QWidget* parent) : FwPropPageView(parent) {
    m_cbExtensions = new QComboBox(body());
    m_cbExtensions->setObjectName(QStringLiteral("m_cbExtensions"));
    m_ckVoicemail = new QCheckBox(translate(QStringLiteral(".fwcap.voicemail")), body());
    m_ckVoicemail->setObjectName(QStringLiteral("m_ckVoicemail"));
    connect(m_cbExtensions, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { updateBack(); });
    auto* v = new QVBoxLayout(body());
    v->addWidget(m_cbExtensions);
    v->addWidget(m_ckVoicemail);
}

void FwPropPageFwToExtensionView::loadExtensions() {
    m_cbExtensions->clear();
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    // The item shows name and display number but carries the plain number, which is what the
    // record stores and what findData looks for.
    for (const auto& e : session->getExtensions())
        m_cbExtensions->addItem(
            QStringLiteral("%1 %2").arg(e->name, e->getDisplayNumber(translate(QStringLiteral(".groupvm")))),
            e->number);
}

void FwPropPageFwToExtensionView::onFwProfileUpdated() {
    // The list is kept between visits. If it stayed empty, for instance because there was no
    // session, the next setup tries again.
    if (m_cbExtensions->count() == 0)
        loadExtensions();
    if (!m_fwDest)
        return;
    // A number that is not in the list gives -1, which clears the selection. updateBack is then
    // called directly, since currentIndexChanged is not emitted when the index stays the same.
    m_cbExtensions->setCurrentIndex(m_cbExtensions->findData(m_fwDest->m_number));
    m_ckVoicemail->setChecked(m_fwDest->m_type == 1);
    updateBack();
}

// A ring-extension destination without an extension is no destination: leaving needs a choice.
void FwPropPageFwToExtensionView::updateBack() {
    m_btnBack->setEnabled(m_cbExtensions->currentIndex() >= 0);
}

void FwPropPageFwToExtensionView::applySettings() {
    if (m_cbExtensions->currentIndex() < 0)
        return;
    // The box decides between the extension's voicemail (1) and ringing it (2), mirroring the test
    // that set the box on loading.
    m_fwDest->m_type = m_ckVoicemail->isChecked() ? 1 : 2;
    m_fwDest->m_number = m_cbExtensions->currentData().toString();
    m_fwDest->m_bDoNotForward = false;
}

// ---- My-mobile and number pages ----

FwPropPageExternal::FwPropPageExternal(QWidget* parent) : FwPropPageView(parent) {
    m_ckRebound = new QCheckBox(translate(QStringLiteral(".fwcap.rebound")), body());
    m_ckRebound->setObjectName(QStringLiteral("m_ckRebound"));
    m_ck302 = new QCheckBox(translate(QStringLiteral(".fwcap.use302")), body());
    m_ck302->setObjectName(QStringLiteral("m_ck302"));
    // clicked is emitted for the user's action but not for setChecked, so loading a record or
    // clearing the other box does not count as a touch. The two boxes exclude each other, yet both
    // may be off, which means type 3.
    connect(m_ckRebound, &QCheckBox::clicked, this, [this](bool on) {
        m_bTouched = true;
        if (on && m_bHas302)
            m_ck302->setChecked(false);
    });
    connect(m_ck302, &QCheckBox::clicked, this, [this](bool on) {
        m_bTouched = true;
        if (on)
            m_ckRebound->setChecked(false);
    });
    auto* v = new QVBoxLayout(body());
    v->addWidget(m_ckRebound);
    v->addWidget(m_ck302);
}

void FwPropPageExternal::onFwProfileUpdated() {
    if (!m_fwDest)
        return;
    // A record without a type becomes -1, which matches neither 4 nor 5, so both boxes start
    // unticked.
    m_loadedType = m_fwDest->m_type.value_or(-1);
    m_bTouched = false;
    m_ckRebound->setChecked(m_loadedType == 4);
    m_ck302->setVisible(m_bHas302);
    m_ck302->setChecked(m_bHas302 && m_loadedType == 5);
    m_mode = m_loadedType == 4 ? 1 : (m_loadedType == 5 && m_bHas302) ? 2 : 0;
}

// Turns the boxes into a type: 302 gives 5, rebound 4, neither 3. Take a record loaded with type 5
// while 302 is not offered: untouched it stays 5, ticking rebound makes it 4, and unticking that
// again makes it 3, because m_bTouched stays set until the next load.
int FwPropPageExternal::chosenType() const {
    // A redirect rule shown where the box is not offered stays a redirect until the user picks another way.
    if (!m_bTouched && m_loadedType == 5 && !m_bHas302)
        return 5;
    if (m_bHas302 && m_ck302->isChecked())
        return 5;
    return m_ckRebound->isChecked() ? 4 : 3;
}

void FwPropPageFwToMyMobileView::applySettings() {
    WindowsSession* session = windowsSession();
    // Without a session or a mobile number the record keeps its old contents.
    if (!session || session->mobile().isEmpty())
        return;
    m_fwDest->m_number = session->mobile();
    // Types 3 to 5 are shared with the number page, so the type alone cannot show that this
    // destination is the user's own mobile; the tag records it.
    m_fwDest->m_tag = fwdest::MyMobile;
    m_fwDest->m_type = chosenType();
}

FwPropPageFwToExtNumberView::FwPropPageFwToExtNumberView(QWidget* parent) : FwPropPageExternal(parent) {
    m_edNumber = new QLineEdit(body());
    m_edNumber->setObjectName(QStringLiteral("m_edNumber"));
    // The base constructor has already given the body a QVBoxLayout, which makes this cast valid.
    // Index 0 places the field above the two boxes.
    static_cast<QVBoxLayout*>(body()->layout())->insertWidget(0, m_edNumber);
    connect(m_edNumber, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_btnBack->setEnabled(!tools::stringTrim(t).isEmpty()); });
}

void FwPropPageFwToExtNumberView::onFwProfileUpdated() {
    FwPropPageExternal::onFwProfileUpdated();
    if (!m_fwDest)
        return;
    m_edNumber->setText(m_fwDest->m_number);
    // Needed besides the textChanged handler: setText emits nothing when the text is unchanged,
    // for example when an empty field receives an empty number, and Back would keep its earlier
    // state.
    m_btnBack->setEnabled(!tools::stringTrim(m_edNumber->text()).isEmpty());
}

void FwPropPageFwToExtNumberView::applySettings() {
    // The number is stored trimmed, and a blank one never replaces the number in the record.
    const QString number = tools::stringTrim(m_edNumber->text());
    if (number.isEmpty())
        return;
    m_fwDest->m_number = number;
    m_fwDest->m_bDoNotForward = false;
    m_fwDest->m_type = chosenType();
}

// ---- System-extension page ----

FwPropPageFwToSysExtView::FwPropPageFwToSysExtView(QWidget* parent) : FwPropPageView(parent) {
    m_cbSysExtensions = new QComboBox(body());
    m_cbSysExtensions->setObjectName(QStringLiteral("m_cbSysExtensions"));
    auto* v = new QVBoxLayout(body());
    v->addWidget(m_cbSysExtensions);
}

void FwPropPageFwToSysExtView::loadExtensions() {
    m_cbSysExtensions->clear();
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    for (const auto& e : session->getSysExtensions())
        m_cbSysExtensions->addItem(
            QStringLiteral("%1 %2").arg(e->name, e->getDisplayNumber(translate(QStringLiteral(".groupvm")))),
            QVariantList{e->number, e->bAsVoicemail});
}

void FwPropPageFwToSysExtView::onFwProfileUpdated() {
    if (m_cbSysExtensions->count() == 0)
        loadExtensions();
    if (!m_fwDest)
        return;
    const bool voicemail = m_fwDest->m_type == 1;
    for (int i = 0; i < m_cbSysExtensions->count(); ++i) {
        const QVariantList e = m_cbSysExtensions->itemData(i).toList();
        // Both parts must match: a record of type 1 selects an entry only if its voicemail flag is
        // set, even when another entry has the same number.
        if (e.value(1).toBool() == voicemail && e.value(0).toString() == m_fwDest->m_number) {
            m_cbSysExtensions->setCurrentIndex(i);
            return;
        }
    }
}

void FwPropPageFwToSysExtView::applySettings() {
    if (m_cbSysExtensions->currentIndex() < 0)
        return;
    const QVariantList e = m_cbSysExtensions->currentData().toList();
    // There is no voicemail box on this page; the entry's own flag decides between type 1 and type
    // 2.
    m_fwDest->m_type = e.value(1).toBool() ? 1 : 2;
    m_fwDest->m_number = e.value(0).toString();
    m_fwDest->m_bDoNotForward = false;
}
