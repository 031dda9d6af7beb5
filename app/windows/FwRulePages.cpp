/*
 * Builds the pages that edit a forwarding profile and carries values between their widgets and the
 * profile. The base page handles the status message, the override duration and a list of
 * destination bindings, to which the derived constructors add their rows. Loading runs from
 * profile to widgets in onFwProfileUpdated. Applying runs the other way: a derived applyFwSettings
 * stores its own fields first and then calls the base one, which sends the whole profile. A choice
 * in a destination pop-up passes through onDrop, which either applies the page at once or opens a
 * destination page. The profile has to be set before a load, since both directions return early
 * without one.
 */
#include "app/windows/FwRulePages.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "app/core/Tools.h"
#include "app/core/ToolsData.h"
#include "app/core/ToolsDurations.h"
#include "app/model/FwProfileAvBusy.h"
#include "app/model/FwProfileAvNoAnswer.h"
#include "app/model/FwProfileAvailable.h"
#include "app/model/FwProfileAway.h"
#include "app/model/FwProfileAwaySet.h"
#include "app/windows/WindowsSession.h"

using tools::translate;

namespace {

// Without a session this is a null string, which both applyFwSettings overrides pass on to
// saveForwardDest.
QString ownExtension() {
    WindowsSession* s = windowsSession();
    return s ? s->extension() : QString();
}

// A rule record the profile lacks is created on first write, so a profile the PBX sent without it still
// saves.
template <class T>
std::shared_ptr<T>& ensure(std::shared_ptr<T>& p) {
    // The result is a reference to the profile's own pointer, so a record made here is at once
    // part of the profile and calls can be nested: the outer record is created first, then its
    // member.
    if (!p)
        p = std::make_shared<T>();
    return p;
}

// The bindings return a copy of this pointer, which still points at the profile's record, so
// writes through it reach the profile.
FwProfileDestPtr& ensureDest(FwProfileDestPtr& p) {
    if (!p)
        p = std::make_shared<FwProfileDest>();
    return p;
}

}  // namespace

// ---- FwBasicView ----

FwBasicView::FwBasicView(QWidget* parent) : QWidget(parent) {
    m_lbMessage = new QLabel(translate(QStringLiteral(".set.fwaway.statusmsg")), this);
    m_edMessage = new QLineEdit(this);
    m_edMessage->setObjectName(QStringLiteral("m_edMessage"));
    // textEdited comes only from typing, not from setText, so loading a profile does not mark the
    // page dirty.
    connect(m_edMessage, &QLineEdit::textEdited, this, [this] { markDirty(); });
    // editingFinished also comes when the field merely loses focus; the flag keeps that from
    // sending an unchanged profile. The call is virtual, so the derived page's fields are stored
    // too.
    connect(m_edMessage, &QLineEdit::editingFinished, this, [this] {
        if (m_bDirty)
            applyFwSettings();
    });
    m_boxOverrideProfile = new QGroupBox(translate(QStringLiteral(".enable_override_profiling")), this);
    m_boxOverrideProfile->setObjectName(QStringLiteral("m_boxOverrideProfile"));
    m_cbProfileOverrideRemainInStatus = new QComboBox(m_boxOverrideProfile);
    m_cbProfileOverrideRemainInStatus->setObjectName(QStringLiteral("m_cbProfileOverrideRemainInStatus"));
    // The minutes travel as item data: onOverrideProfileChanged sends them, and
    // onQKCurrentProfileOverrideChanged compares them in the order in which they are added here.
    for (const auto& [minutes, text] : tools::getOverrideTimeMap())
        m_cbProfileOverrideRemainInStatus->addItem(translate(text), int(minutes));
    // activated is emitted for the user's choices only, so showing the session's override does not
    // send a command back.
    connect(m_cbProfileOverrideRemainInStatus, qOverload<int>(&QComboBox::activated), this,
            [this](int) { onOverrideProfileChanged(); });
    auto* o = new QVBoxLayout(m_boxOverrideProfile);
    o->addWidget(m_cbProfileOverrideRemainInStatus);
    // Left empty here; each derived constructor gives it a layout with its own groups.
    m_viewOtherOptions = new QWidget(this);
    m_viewOtherOptions->setObjectName(QStringLiteral("m_viewOtherOptions"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(m_boxOverrideProfile);
    v->addWidget(m_viewOtherOptions);
    v->addWidget(m_lbMessage);
    v->addWidget(m_edMessage);
    v->addStretch();
}

// The returned reference points into m_dests, and the next call may move the elements. Callers
// therefore lay the row out before they add another one.
FwBasicView::DestBinding& FwBasicView::addDest(QWidget* parent, const char* comboName, const char* labelKey,
                                               int slot, bool dontForward, bool support302,
                                               std::function<FwProfileDestPtr()> dest) {
    DestBinding b;
    b.combo = new PopUpWithPrev(parent);
    b.combo->setObjectName(QString::fromLatin1(comboName));
    b.expand = new QPushButton(QStringLiteral("…"), parent);
    b.label = new QLabel(translate(QString::fromLatin1(labelKey)), parent);
    b.slot = slot;
    b.dontForward = dontForward;
    b.support302 = support302;
    b.dest = std::move(dest);
    fwdest::fillForwardToMenu(b.combo, dontForward);
    // The handlers keep the position, not a pointer, because the vector can reallocate while rows
    // are added. The order of the addDest calls thus fixes the positions that applyFwSettings
    // uses.
    const int index = int(m_dests.size());
    connect(b.combo, qOverload<int>(&QComboBox::activated), this, [this, index](int) { onDrop(index); });
    connect(b.expand, &QPushButton::clicked, this, [this, index] { onExpand(index); });
    m_dests.push_back(b);
    enable(m_dests.back());
    return m_dests.back();
}

void FwBasicView::onFwProfileUpdated() {
    if (!m_profile)
        return;
    m_edMessage->setText(m_profile->m_strMessage.isNull() ? QStringLiteral("") : m_profile->m_strMessage);
    // The load has just replaced any unsent typing, so nothing is left to send.
    m_bDirty = false;
}

// Overrides call this last, because it sends the profile as it stands. Without a session the
// profile still takes the message, but no command goes out.
void FwBasicView::applyFwSettings() {
    if (!m_profile)
        return;
    m_profile->m_strMessage = m_edMessage->text();
    m_bDirty = false;
    if (WindowsSession* session = windowsSession())
        session->cmdUpdateFwProfile(m_profile);
}

void FwBasicView::showProfileOverride(bool show) {
    m_boxOverrideProfile->setVisible(show);
}

// The override has a command of its own and is not part of what applyFwSettings stores.
void FwBasicView::onOverrideProfileChanged() {
    WindowsSession* session = windowsSession();
    if (!m_profile || !session)
        return;
    session->cmdSetProfileOverride(m_profile->m_id, m_cbProfileOverrideRemainInStatus->currentData().toInt());
}

void FwBasicView::onQKCurrentProfileOverrideChanged() {
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    QComboBox* c = m_cbProfileOverrideRemainInStatus;
    // An override of another profile counts as none for this page, which then shows the first
    // entry.
    if (session->overrideActive() && m_profile && session->overrideProfileId() == m_profile->m_id) {
        for (int i = 0; i < c->count(); ++i) {
            // Takes the first entry that is not shorter than the session's minutes. With entries
            // of 30 and 60, an override of 45 would show 60. If it is longer than all entries, the
            // selection stays as it was.
            if (c->itemData(i).toInt() >= session->overrideMinutes()) {
                c->setCurrentIndex(i);
                return;
            }
        }
        return;
    }
    c->setCurrentIndex(0);
}

// Asking a binding for its destination dereferences m_profile and creates missing records, so
// callers check the profile first.
void FwBasicView::loadDest(const DestBinding& b) {
    if (const FwProfileDestPtr d = b.dest())
        fwdest::selectByTag(b.combo, d->m_tag);
}

// Judges by the entry now shown, so it has to run after the selection has changed.
void FwBasicView::enable(const DestBinding& b) {
    b.expand->setVisible(!fwdest::shouldHideExpansionButton(b.combo));
}

// The pop-up already shows the new entry at this point, while prevSelectedItemIndex still holds
// the one before.
void FwBasicView::onDrop(int index) {
    DestBinding& b = m_dests[size_t(index)];
    const int tag = b.combo->currentData().toInt();
    // My mobile makes sense only with a mobile number in the session. Otherwise the earlier entry
    // is put back, the user is told why, and the profile stays untouched.
    if (tag == fwdest::MyMobile) {
        WindowsSession* session = windowsSession();
        if (!session || session->mobile().isEmpty()) {
            b.combo->setCurrentIndex(b.combo->prevSelectedItemIndex);
            auto* alert = new AlertWindow;
            alert->setInformativeText(translate(QStringLiteral(".fwd_external_no_mobile_number_msg")));
            alert->addButtonWithTitle(translate(QStringLiteral(".ok")));
            alert->showInWindow(window(), this);
            return;
        }
    }
    // Only an accepted choice becomes the entry to fall back to.
    b.combo->prevSelectedItemIndex = b.combo->currentIndex();
    enable(b);
    // Voicemail (tag 2) needs no details and is stored and sent now. An external number (tag 5)
    // opens its page instead, and the profile keeps its old destination until that page is
    // applied.
    if (fwdest::shouldHideExpansionButton(b.combo))
        applyFwSettings();
    else
        onExpand(index);
}

void FwBasicView::onExpand(int index) {
    DestBinding& b = m_dests[size_t(index)];
    const int tag = b.combo->currentData().toInt();
    // Relies on the four tags with a page being the adjacent values 3 to 6. The profile check must
    // precede b.dest(), which dereferences it.
    if (tag < fwdest::Extension || tag > fwdest::SysExtension || !openDestination || !m_profile)
        return;
    const FwProfileDestPtr dest = b.dest();
    if (!dest)
        return;
    // Of the rows built here, only the external one of the away page has support302, and even
    // there the box is offered just for my mobile and number.
    const bool redirect = (tag == fwdest::MyMobile || tag == fwdest::Number) && b.support302;
    openDestination(tag, dest, b.slot, redirect,
                    QStringLiteral("%1 %2").arg(b.label->text(), b.combo->currentText()));
}

// ---- FwAvailableView ----

FwAvailableView::FwAvailableView(QWidget* parent) : FwBasicView(parent) {
    auto* unanswered = new QGroupBox(translate(QStringLiteral(".set.fwav.unanswcalls")), m_viewOtherOptions);
    auto* ua = new QGridLayout(unanswered);
    m_edUaTimeout = new QLineEdit(unanswered);
    m_edUaTimeout->setObjectName(QStringLiteral("m_edUaTimeout"));
    connect(m_edUaTimeout, &QLineEdit::textEdited, this, [this] { markDirty(); });
    // The dirty flag is shared with the message field, so leaving either field sends the changes
    // of both.
    connect(m_edUaTimeout, &QLineEdit::editingFinished, this, [this] {
        if (m_bDirty)
            applyFwSettings();
    });
    ua->addWidget(new QLabel(translate(QStringLiteral(".set.fwav.noanswtout")), unanswered), 0, 0);
    ua->addWidget(m_edUaTimeout, 0, 1);
    ua->addWidget(new QLabel(translate(QStringLiteral(".time.sec")), unanswered), 0, 2);
    // Both lambdas look up m_profile each time they run, so the rows follow setProfile without
    // being bound again. The bindings hold copies of them, which outlive this constructor.
    auto noAnswer = [this]() -> std::shared_ptr<FwProfileAvNoAnswer>& {
        return ensure(ensure(m_profile->m_available)->m_noAnswer);
    };
    auto busy = [this]() -> std::shared_ptr<FwProfileAvBusy>& {
        return ensure(ensure(m_profile->m_available)->m_busy);
    };
    auto row = [](QGridLayout* g, int r, const DestBinding& b) {
        g->addWidget(b.label, r, 0);
        g->addWidget(b.combo, r, 1);
        g->addWidget(b.expand, r, 2);
    };
    // Rows are added in slot order, so slot and position in m_dests agree on this page: 0 and 1
    // for unanswered calls, 2 and 3 for busy. Only the internal rows, 1 and 3, offer the
    // don't-forward entry.
    row(ua, 1, addDest(unanswered, "m_cbFwUaTo", ".set.fwav.fwto", 0, false, false, [noAnswer] {
            return ensureDest(noAnswer()->m_external);
        }));
    row(ua, 2, addDest(unanswered, "m_cbFwUaIntTo", ".set.fwav.fwintto", 1, true, false, [noAnswer] {
            return ensureDest(noAnswer()->m_internal);
        }));
    auto* busyBox = new QGroupBox(translate(QStringLiteral(".set.fwav.busynoreg")), m_viewOtherOptions);
    auto* by = new QGridLayout(busyBox);
    row(by, 0, addDest(busyBox, "m_cbFwByTo", ".set.fwav.fwto", 2, false, false, [busy] {
            return ensureDest(busy()->m_external);
        }));
    row(by, 1, addDest(busyBox, "m_cbFwByIntTo", ".set.fwav.fwintto", 3, true, false, [busy] {
            return ensureDest(busy()->m_internal);
        }));
    m_ckRing = new QCheckBox(translate(QStringLiteral(".set.fwav.fwringmobile")), m_viewOtherOptions);
    m_ckRing->setObjectName(QStringLiteral("m_ckRing"));
    m_ckMultipleCalls = new QCheckBox(translate(QStringLiteral(".set.fwav.multicalls")), m_viewOtherOptions);
    m_ckMultipleCalls->setObjectName(QStringLiteral("m_ckMultipleCalls"));
    // clicked is not emitted by setChecked, so loading the boxes does not send the profile.
    for (QCheckBox* c : {m_ckRing, m_ckMultipleCalls})
        connect(c, &QCheckBox::clicked, this, [this] { applyFwSettings(); });
    auto* v = new QVBoxLayout(m_viewOtherOptions);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(unanswered);
    v->addWidget(busyBox);
    v->addWidget(m_ckRing);
    v->addWidget(m_ckMultipleCalls);
}

void FwAvailableView::onFwProfileUpdated() {
    FwBasicView::onFwProfileUpdated();
    // Leaving here also keeps loadDest from creating the record that is missing.
    if (!m_profile || !m_profile->m_available)
        return;
    const FwProfileAvailable& a = *m_profile->m_available;
    m_ckRing->setChecked(a.m_bRingMyMobile.value_or(false));
    m_ckMultipleCalls->setChecked(a.m_bAcceptMultipleCalls.value_or(false));
    // A missing timeout shows as 0. Since 0 is out of range, applyFwSettings does not write it
    // back.
    m_edUaTimeout->setText(QString::number(a.m_noAnswer ? a.m_noAnswer->m_timeout.value_or(0) : 0));
    for (const DestBinding& b : m_dests) {
        loadDest(b);
        enable(b);
    }
}

void FwAvailableView::applyFwSettings() {
    if (!m_profile || !m_profile->m_available)
        return;
    FwProfileAvailable& a = *m_profile->m_available;
    const int timeout = tools::stringIntValue(m_edUaTimeout->text());
    // A timeout out of range, such as 0 or 900, is skipped and the stored one stays, while the
    // other fields are still saved.
    if (timeout >= 1 && timeout <= 600)
        ensure(a.m_noAnswer)->m_timeout = timeout;
    a.m_bRingMyMobile = m_ckRing->isChecked();
    a.m_bAcceptMultipleCalls = m_ckMultipleCalls->isChecked();
    const QString own = ownExtension();
    // Dereferencing is possible because each binding creates its record when it is missing.
    // Entries with a page of their own change nothing here.
    for (const DestBinding& b : m_dests)
        fwdest::saveForwardDest(*b.dest(), b.combo, own);
    // saveForwardDest ignores the don't-forward entry, so this flag carries it for the internal
    // rows. Any other entry clears the flag.
    for (int i : {1, 3}) {
        const DestBinding& b = m_dests[size_t(i)];
        b.dest()->m_bDoNotForward = b.combo->currentData().toInt() == fwdest::NoForward;
    }
    FwBasicView::applyFwSettings();
}

bool FwAvailableView::isResultOK() {
    if (!windowsSession())
        return true;
    // These limits have to match those in applyFwSettings, which drops a bad timeout without
    // telling the user.
    const int timeout = tools::stringIntValue(m_edUaTimeout->text());
    if (timeout >= 1 && timeout <= 600)
        return true;
    auto* alert = new AlertWindow;
    alert->setText(translate(QStringLiteral(".no_answer_timeout.msg")));
    alert->addButtonWithTitle(translate(QStringLiteral(".ok")));
    alert->showInWindow(window(), this);
    return false;
}

// ---- FwAwayView ----

FwAwayView::FwAwayView(QWidget* parent) : FwBasicView(parent) {
    auto side = [this](bool internal) -> std::shared_ptr<FwProfileAwaySet>& {
        auto& away = ensure(m_profile->m_away);
        // Both operands are members of the same type, so the conditional yields the member itself
        // and ensure stores a new record in the profile, not in a copy.
        return ensure(internal ? away->m_internal : away->m_external);
    };
    auto* internalBox = new QGroupBox(translate(QStringLiteral(".set.fwaway.intcallfw")), m_viewOtherOptions);
    auto* ig = new QGridLayout(internalBox);
    // Here slot and position differ: the internal row is slot 5 at position 0, the external one
    // slot 4 at position 1. This reference is used up before the second addDest.
    const DestBinding& in = addDest(internalBox, "m_cbFwIntTo", ".set.fwaway.fwintto", 5, false, false,
                                    [side] { return ensureDest(side(true)->m_destination); });
    ig->addWidget(in.label, 0, 0);
    ig->addWidget(in.combo, 0, 1);
    ig->addWidget(in.expand, 0, 2);
    m_ckIntVM = new QCheckBox(translate(QStringLiteral(".set.fwaway.fwvmoo")), internalBox);
    m_ckIntVM->setObjectName(QStringLiteral("m_ckIntVM"));
    ig->addWidget(m_ckIntVM, 1, 0, 1, 3);
    auto* externalBox = new QGroupBox(translate(QStringLiteral(".set.fwaway.ecfw")), m_viewOtherOptions);
    auto* eg = new QGridLayout(externalBox);
    const DestBinding& ex = addDest(externalBox, "m_cbFwExtTo", ".set.fwaway.fwextto", 4, false, true,
                                    [side] { return ensureDest(side(false)->m_destination); });
    eg->addWidget(ex.label, 0, 0);
    eg->addWidget(ex.combo, 0, 1);
    eg->addWidget(ex.expand, 0, 2);
    m_ckExtVM = new QCheckBox(translate(QStringLiteral(".set.fwaway.fwvmoo")), externalBox);
    m_ckExtVM->setObjectName(QStringLiteral("m_ckExtVM"));
    eg->addWidget(m_ckExtVM, 1, 0, 1, 3);
    for (QCheckBox* c : {m_ckIntVM, m_ckExtVM})
        connect(c, &QCheckBox::clicked, this, [this] { applyFwSettings(); });
    auto* v = new QVBoxLayout(m_viewOtherOptions);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(internalBox);
    v->addWidget(externalBox);
}

void FwAwayView::onFwProfileUpdated() {
    FwBasicView::onFwProfileUpdated();
    if (!m_profile || !m_profile->m_away)
        return;
    const FwProfileAway& a = *m_profile->m_away;
    // A side without a record, or with the value unset, shows as unchecked; the next apply then
    // stores it as false.
    m_ckIntVM->setChecked(a.m_internal && a.m_internal->m_bSendToVMOO.value_or(false));
    m_ckExtVM->setChecked(a.m_external && a.m_external->m_bSendToVMOO.value_or(false));
    for (const DestBinding& b : m_dests) {
        loadDest(b);
        enable(b);
    }
}

void FwAwayView::applyFwSettings() {
    if (!m_profile || !m_profile->m_away)
        return;
    FwProfileAway& a = *m_profile->m_away;
    ensure(a.m_internal)->m_bSendToVMOO = m_ckIntVM->isChecked();
    ensure(a.m_external)->m_bSendToVMOO = m_ckExtVM->isChecked();
    const QString own = ownExtension();
    // No don't-forward step follows as on the available page, since neither row offers that entry.
    fwdest::saveForwardDest(*m_dests[1].dest(), m_dests[1].combo, own);
    fwdest::saveForwardDest(*m_dests[0].dest(), m_dests[0].combo, own);
    FwBasicView::applyFwSettings();
}
