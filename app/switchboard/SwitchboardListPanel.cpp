/*
 * Takes a list panel from its first showing to its closing. Two flags keep the steps in order:
 * m_bFirstShown covers loading and saving the columns, m_bRegistered covers joining the hub slot
 * and the settings notification. closePanel reads both, so it undoes only what was reached.
 */
#include "app/switchboard/SwitchboardListPanel.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsDurations.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QVBoxLayout>

// The slot is a pointer to a PhoneEngine member, resolved against theEngine at each use, so the
// panel can be built before an engine exists.
SwitchboardListPanel::SwitchboardListPanel(const QString& name, HubSlot<IHubView> PhoneEngine::*slot,
                                           QWidget* parent)
    : SwitchboardContent(parent), m_name(name), m_slot(slot) {
    setObjectName(name);
}

void SwitchboardListPanel::setUpView(QAbstractItemView* view, QHeaderView* header) {
    m_view = view;
    m_header = header;
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(view);
    // Must come after m_view is set, since onColorSchemeChanged returns early without a view.
    onColorSchemeChanged();
}

void SwitchboardListPanel::showEvent(QShowEvent* event) {
    SwitchboardContent::showEvent(event);
    // Qt sends a show event each time a hidden panel reappears; the columns must not be reloaded
    // over the user's changes then.
    if (m_bFirstShown)
        return;
    m_bFirstShown = true;
    onWindowPreFirstShow();
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), this,
                                     [this] { onWindowWillFirstShow(); });
}

void SwitchboardListPanel::onWindowPreFirstShow() {
    if (m_header)
        m_header->setFixedHeight(21);
    if (PersistLayout* layout = SwitchboardServices::instance().layout())
        loadColumns(*layout);
}

void SwitchboardListPanel::onWindowWillFirstShow() {
    // A second pass would observe the notification twice and run the settings hook twice per
    // change.
    if (m_bRegistered)
        return;
    m_bRegistered = true;
    ui::Notifications::observe(switchboard::kSwitchboardSettingsChanged, this,
                               [this] { onSwitchboardSettingsChanged(); });
    // Filled before requestData(), because deliveries skip an empty slot and the first answer
    // could be lost.
    if (theEngine)
        (theEngine->*m_slot).set(this);
    corelog::write(QStringLiteral("WND: %1 opened").arg(m_name));
    requestData();
}

void SwitchboardListPanel::closePanel() {
    disconnect(&ui::Notifications::center(), nullptr, this, nullptr);
    // Another panel may have taken the slot since; clearing it then would cut that one off from
    // its updates.
    if (theEngine && (theEngine->*m_slot).object() == this)
        (theEngine->*m_slot).clear();
    // A panel that was never shown never loaded its columns, so saving would replace the stored
    // layout with the initial one.
    if (m_bFirstShown)
        if (PersistLayout* layout = SwitchboardServices::instance().layout())
            saveColumns(*layout);
    if (m_bRegistered)
        corelog::write(QStringLiteral("WND: %1 closed").arg(m_name));
    m_bRegistered = false;
}

// The text is kept for lastAlertText(). alertDidEnd is empty, so nothing follows when the alert is
// dismissed.
void SwitchboardListPanel::showFailure(const QString& text) {
    m_lastAlert = text;
    auto* alert = new AlertWindow();
    alert->setTag(0);
    alert->setText(text);
    alert->addButtonWithTitle(tools::translate(QStringLiteral(".ok")));
    alert->showInView(this, this);
}

void SwitchboardListPanel::onColorSchemeChanged() {
    if (!m_view)
        return;
    // The whole scheme palette, not just the list colours: the view's scroll bars paint with its button and
    // window roles.
    applySchemePalette(m_view);
    applySchemeHeader(m_header);
}
