/*
 * Tells the user whether a newer client is offered and starts its download when the button asks
 * for it. onUpdates chooses the message, the caption and the button's tag from the session's
 * state, and onBtnClick later acts on that tag alone, so caption and tag have to change together.
 * The constructor fills the window once, and later onUpdates calls refresh it in place.
 */
#include "app/windows/UpdatesWindow.h"

#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsDurations.h"
#include "app/windows/WindowsSession.h"

using tools::translate;

UpdatesWindow::UpdatesWindow(QWidget* parent) : ModalWindow(parent) {
    m_lbMessage = new QLabel(this);
    m_lbMessage->setObjectName(QStringLiteral("m_lbMessage"));
    m_lbMessage->setWordWrap(true);
    m_btnOK = new QPushButton(this);
    m_btnOK->setObjectName(QStringLiteral("m_btnOK"));
    m_btnOK->setDefault(true);
    connect(m_btnOK, &QPushButton::clicked, this, [this] { onBtnClick(); });
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_lbMessage);
    top->addWidget(m_btnOK, 0, Qt::AlignRight);
    if (theEngine)
        theEngine->m_updatesWindow.set(static_cast<IHubView*>(this), this);
    corelog::write(QStringLiteral("WND: UpdatesWindow opened"));
    // Comes after the controls are built because it writes to both of them.
    onUpdates();
}

void UpdatesWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    setWindowTitle(translate(QStringLiteral(".mnu.updates")));
}

void UpdatesWindow::onUpdates() {
    QString message = QStringLiteral(".msg.update.ok");
    QString button = QStringLiteral(".ok");
    int tag = 0;
    WindowsSession* session = windowsSession();
    if (!session) {
        message = QStringLiteral(".msg.update.noconn");
    } else if (session->hasUpdates()) {
        // Set only when an update is really being presented, not for the other two messages.
        if (theEngine)
            theEngine->m_bUpdateDialogShown = true;
        message = QStringLiteral(".msg.update.new");
        button = QStringLiteral(".btn.update.install");
        tag = 1;
    }
    m_lbMessage->setText(translate(message));
    m_btnOK->setText(translate(button));
    m_btnOK->setProperty("tag", tag);
}

void UpdatesWindow::onBtnClick() {
    // Read before close(), so the choice does not depend on what closing does to the button.
    const bool install = buttonTag() == 1;
    close();
    // Only the download starts here; the file is left in the Updates folder for the user.
    if (install)
        if (WindowsSession* session = windowsSession())
            session->cmdDownloadUpdate();
}

void UpdatesWindow::onWindowWillClose() {
    if (theEngine && theEngine->m_updatesWindow.object() == this)
        theEngine->m_updatesWindow.clear();
    corelog::write(QStringLiteral("WND: UpdatesWindow closed"));
}

void UpdatesWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}
