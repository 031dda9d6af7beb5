/*
 * Shows a one-button notice and stays registered with the engine while it is open: the constructor
 * builds the controls and fills the slot, onInitDialog adds the texts and colours, and
 * onWindowWillClose empties the slot again.
 */
#include "app/windows/Update14Window.h"

#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsDurations.h"

Update14Window::Update14Window(QWidget* parent) : ModalWindow(parent) {
    m_lbMessage = new QLabel(this);
    m_lbMessage->setObjectName(QStringLiteral("m_lbMessage"));
    m_lbMessage->setWordWrap(true);
    m_btnOK = new QPushButton(this);
    m_btnOK->setObjectName(QStringLiteral("m_btnOK"));
    connect(m_btnOK, &QPushButton::clicked, this, [this] { close(); });
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_lbMessage);
    top->addWidget(m_btnOK, 0, Qt::AlignRight);
    if (theEngine)
        theEngine->m_update14Window.set(static_cast<IHubView*>(this), this);
    corelog::write(QStringLiteral("WND: Update14Window opened"));
}

void Update14Window::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    // The base class gets the controller and the user data first; the texts set below are fixed
    // and take nothing from userData.
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    setWindowTitle(QStringLiteral("Qor client"));
    m_btnOK->setText(tools::translate(QStringLiteral(".ok")));
    m_lbMessage->setText(tools::translate(QStringLiteral(".not_compatible_pbx")));
}

void Update14Window::onWindowWillClose() {
    // Cleared only while the slot still holds this window, so closing one instance cannot drop
    // another registered after it.
    if (theEngine && theEngine->m_update14Window.object() == this)
        theEngine->m_update14Window.clear();
    corelog::write(QStringLiteral("WND: Update14Window closed"));
}

void Update14Window::onColorSchemeChanged() {
    applySchemePalette(this);
}
