#include "app/mainwindow/MainContainers.h"

#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MainViewDeps.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/StartupView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

// ---------------------------------------------------------------- dial-pad container

PhoneKeyboardContainer::PhoneKeyboardContainer(QWidget* parent) : QWidget(parent) {}

void PhoneKeyboardContainer::enableDisplay(bool enabled) {
    if (m_bDisplayEnabled == enabled)
        return;
    m_bDisplayEnabled = enabled;
    update();
}

void PhoneKeyboardContainer::paintEvent(QPaintEvent*) {
    if (!m_bDisplayEnabled)
        return;
    QPainter p(this);
    p.fillRect(rect(), mw::listBackground());
}

void PhoneKeyboardContainer::mousePressEvent(QMouseEvent* event) {
    if (m_bDisplayEnabled)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void PhoneKeyboardContainer::wheelEvent(QWheelEvent* event) {
    if (m_bDisplayEnabled)
        event->accept();
    else
        QWidget::wheelEvent(event);
}

// ---------------------------------------------------------------- tab-list container

QString PhoneStartupContainer::className(Slot slot) {
    static const char* const names[SlotCount] = {"StartupPresenceView",
                                                 "StartupContactsView",
                                                 "StartupRecentsView",
                                                 "StartupVoicemailsView",
                                                 "StartupChatsView",
                                                 "StartupRecordingsView",
                                                 "StartupScheduledConferencesView",
                                                 "StartupWebclientConferencesView"};
    return QString::fromLatin1(names[slot]);
}

PhoneStartupContainer::PhoneStartupContainer(QWidget* parent) : QWidget(parent) {}

bool PhoneStartupContainer::canCreate(Slot slot) const {
    return m_factory && m_factory->hasTab(className(slot));
}

bool PhoneStartupContainer::hasAnyTab() const {
    if (shownList())
        return true;
    for (int s = 0; s < SlotCount; ++s) {
        if (canCreate(Slot(s)))
            return true;
    }
    return false;
}

StartupView* PhoneStartupContainer::shownList() const {
    for (const auto& list : m_slots) {
        if (list)
            return list;
    }
    return nullptr;
}

void PhoneStartupContainer::focusList(StartupView* view) {
    if (view && view->m_list)
        view->m_list->setFocus(Qt::OtherFocusReason);
}

bool PhoneStartupContainer::createList(Slot slot) {
    if (m_slots[slot]) {
        focusList(m_slots[slot]);
        return true;
    }
    StartupView* view = m_factory ? m_factory->createTab(className(slot)) : nullptr;
    if (!view)
        return false;
    removeStartupLists();
    m_slots[slot] = view;
    setupStartupView(view);
    return true;
}

void PhoneStartupContainer::createRecentsList(int missedEvent) {
    if (!createList(Recents))
        return;
    if (auto* tab = dynamic_cast<IStartupTab*>(m_slots[Recents].data()))
        tab->setMissedEvent(missedEvent);
}

void PhoneStartupContainer::createScheduledConferencesList(bool flag, bool hasPartners,
                                                           const std::function<void()>& hideKeyboard) {
    bool hidden = false;
    if (!flag && !hasPartners) {
        hideKeyboard();
        hidden = true;
    }
    if (!m_slots[ScheduledConferences]) {
        if (!canCreate(ScheduledConferences))
            return;
        if (!hidden)
            hideKeyboard();
    }
    if (!createList(ScheduledConferences))
        return;
    if (auto* tab = dynamic_cast<IStartupTab*>(m_slots[ScheduledConferences].data()))
        tab->setShowAddParticipants();
}

void PhoneStartupContainer::checkScheduledConferencesList(bool hasPartners,
                                                          const std::function<void()>& hideKeyboard) {
    const bool web = theEngine && theEngine->qkCapWebclientConferences();
    if ((web && m_slots[ScheduledConferences]) || (!web && m_slots[WebclientConferences]))
        createScheduledConferencesList(false, hasPartners, hideKeyboard);
}

void PhoneStartupContainer::removeStartupLists() {
    for (auto& list : m_slots) {
        if (list) {
            // The list goes with its container place: it is built anew the next time.
            list->hide();
            list->deleteLater();
            list->setParent(nullptr);
        }
        list = nullptr;
    }
}

void PhoneStartupContainer::setupStartupView(StartupView* view) {
    // The tab's own choice of the compact table stands.
    view->configure(QString(), view->supportsCompactMode());
    view->setParent(this);
    view->setGeometry(1, 0, width() - 2, height());
    view->show();
}

void PhoneStartupContainer::onStartupModeChanged() {
    if (theEngine && theEngine->m_bStartupLayout)
        createList(Presence);
    else
        removeStartupLists();
}

namespace {
template <class F>
void toShownTab(StartupView* list, F f) {
    if (auto* tab = dynamic_cast<IStartupTab*>(list))
        f(tab);
}
}  // namespace

void PhoneStartupContainer::onCompactModeChanged() {
    if (StartupView* list = shownList())
        list->onCompactModeChanged();
}

void PhoneStartupContainer::focusSearchBar() {
    toShownTab(shownList(), [](IStartupTab* t) { t->focusSearchBar(); });
}

void PhoneStartupContainer::openSearchBar(const QString& text) {
    toShownTab(shownList(), [&text](IStartupTab* t) { t->openSearchBar(text); });
}

void PhoneStartupContainer::startupClearSearchBar() {
    toShownTab(shownList(), [](IStartupTab* t) { t->clearSearchBar(); });
}

void PhoneStartupContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mw::listBackground());
}

void PhoneStartupContainer::resizeEvent(QResizeEvent*) {
    if (StartupView* list = shownList())
        list->setGeometry(1, 0, width() - 2, height());
}

// ---------------------------------------------------------------- splitter

void StartupSplitter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mw::windowBackground());
}
