/*
 * Shows read-only version details in a dialog that sits in the engine's about slot while it is
 * open. The constructor builds the fields and takes the slot, onInitDialog then asks the engine
 * for the details, and onAboutInfo writes whatever map is delivered into the fields.
 */
#include "app/windows/AboutWindow.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsDurations.h"

namespace {
// The parent widget owns the field, so nobody deletes it by hand.
QLineEdit* readOnlyField(QWidget* parent, const char* name) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setReadOnly(true);
    return f;
}
}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : ModalWindow(parent) {
    m_edVersion = readOnlyField(this, "m_edVersion");
    m_edPBXVersion = readOnlyField(this, "m_edPBXVersion");
    m_edPBXProtocol = readOnlyField(this, "m_edPBXProtocol");
    m_lbCopyright = new QLabel(QStringLiteral("Copyright \u00A9 the QorPhone developers"), this);
    m_lbBuildNumber = new QLabel(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("QorPhone"), m_edVersion);
    form->addRow(QStringLiteral("PBX"), m_edPBXVersion);
    form->addRow(QStringLiteral("API"), m_edPBXProtocol);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(m_lbCopyright);
    top->addWidget(m_lbBuildNumber);
    // Registered only after the fields exist, because onAboutInfo writes to them without a null
    // check.
    if (theEngine)
        theEngine->m_aboutWindow.set(static_cast<IHubView*>(this), this);
    corelog::write(QStringLiteral("WND: AboutWindow opened"));
}

void AboutWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    setWindowTitle(tools::translate(QStringLiteral(".set.about")));
    if (theEngine)
        theEngine->getAboutInfo();
}

// Each report overwrites all three fields, so a key missing from a later map clears the text an
// earlier one left.
void AboutWindow::onAboutInfo(const QVariant& info) {
    const QVariantMap m = info.toMap();
    m_edPBXProtocol->setText(m.value(QStringLiteral("protocol")).toString());
    m_edPBXVersion->setText(m.value(QStringLiteral("pbxVersion")).toString());
    m_edVersion->setText(m.value(QStringLiteral("version")).toString());
}

void AboutWindow::onWindowWillClose() {
    // Clears the slot only if it still holds this window; a newer about window that took it stays
    // registered.
    if (theEngine && theEngine->m_aboutWindow.object() == this)
        theEngine->m_aboutWindow.clear();
    corelog::write(QStringLiteral("WND: AboutWindow closed"));
}

void AboutWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}
