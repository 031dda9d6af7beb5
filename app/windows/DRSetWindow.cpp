/*
 * Builds a small dialog with one input line and an OK button that only closes it, and keeps the
 * dialog in a slot of theEngine while it is open. The constructor creates the widgets without
 * texts; onInitDialog supplies the palette, title and captions and fills the slot.
 */
#include "app/windows/DRSetWindow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsDurations.h"

DRSetWindow::DRSetWindow(QWidget* parent) : ModalWindow(parent) {
    m_lbNumber = new QLabel(this);
    m_edNumber = new QLineEdit(this);
    m_btnOK = new QPushButton(this);
    connect(m_btnOK, &QPushButton::clicked, this, [this] { close(); });
    auto* row = new QHBoxLayout;
    row->addWidget(m_lbNumber);
    row->addWidget(m_edNumber);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addWidget(m_btnOK, 0, Qt::AlignRight);
    corelog::write(QStringLiteral("WND: DRSetWindow opened"));
}

void DRSetWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    // Overwrites the flag, so a setCallOnClose(true) made before this point is lost; after it,
    // setCallOnClose can only raise the flag.
    m_bCallOnClose = userData.isValid() && userData.toBool();
    const QString title = tools::translate(QStringLiteral(".srv.voicemail"));
    setWindowTitle(title);
    m_lbNumber->setText(QStringLiteral("%1:").arg(title));
    m_btnOK->setText(tools::translate(QStringLiteral(".ok")));
    if (theEngine)
        theEngine->m_drSetWindow.set(static_cast<IHubView*>(this), this);
}

void DRSetWindow::onWindowWillClose() {
    // The slot is cleared only while it still holds this window, so a later occupant is not
    // dropped.
    if (theEngine && theEngine->m_drSetWindow.object() == this)
        theEngine->m_drSetWindow.clear();
    corelog::write(QStringLiteral("WND: DRSetWindow closed"));
}

void DRSetWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}
