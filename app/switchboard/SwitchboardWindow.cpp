#include "app/switchboard/SwitchboardWindow.h"

#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/ModalWindowController.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/ToolsDurations.h"
#include "app/switchboard/SwManagerView.h"
#include "app/switchboard/SwitchboardServices.h"
#include "app/switchboard/SwitchboardSettingsWindow.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A stored mode of -1 (or anything negative) would leave the window empty for good.
int validMode(int mode) {
    return mode < 0 ? SwitchboardWindow::kDefaultMode : mode;
}

}  // namespace

SwitchboardWindow::SwitchboardWindow(QWidget* parent)
    : ModalWindow(parent), m_btnSettings(new QToolButton(this)) {
    setObjectName(QStringLiteral("SwitchboardWindow"));
    m_btnSettings->setObjectName(QStringLiteral("m_btnSettings"));
    m_btnSettings->setAutoRaise(true);
    connect(m_btnSettings, &QToolButton::clicked, this, [this] { onBtnSettings(); });
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(m_btnSettings);
    box->addLayout(bar);
    resize(1000, 700);
}

void SwitchboardWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    onColorSchemeChanged();
    m_currentView = nullptr;
    m_nViewMode = kNoLayout;
    setWindowTitle(tools::translate(QStringLiteral(".switchboard.title")));
    m_btnSettings->setToolTip(tools::translate(QStringLiteral(".switchboardsettings.title")));
    if (theEngine)
        theEngine->m_switchboardWindow.set(this);
    corelog::write(QStringLiteral("WND: SwitchboardWindow opened"));
    const Preferences* p = SwitchboardServices::instance().prefs();
    int mode = p ? p->m_nswViewMode() : kDefaultMode;
    bool ok = false;
    const int given = userData.toInt(&ok);
    if (ok && given != -1)
        mode = given;
    setTab(validMode(mode));
}

void SwitchboardWindow::setTab(int mode) {
    if (mode == -1) {
        if (!m_currentView)
            setTab(kDefaultMode);
        return;
    }
    if (mode == m_nViewMode && m_currentView)
        return;
    m_nViewMode = mode;
    updateSettings();
    createSwitchboardView();
}

void SwitchboardWindow::updateSettings() {
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (Preferences* p = svc.prefs())
        p->setM_nswViewMode(m_nViewMode);
    svc.savePrefs();
}

void SwitchboardWindow::createSwitchboardView() {
    auto* layout = new SwManagerView(this);
    if (m_currentView) {
        m_currentView->willDestroy();
        m_currentView->deleteLater();
    }
    static_cast<QVBoxLayout*>(this->layout())->addWidget(layout, 1);
    m_currentView = layout;
    layout->willCreate(QString());
}

void SwitchboardWindow::onBtnSettings() {
    SwitchboardServices::instance().switchToSwitchboardSettingsWindow();
}

void SwitchboardWindow::onWindowWillClose() {
    if (m_closed)
        return;
    m_closed = true;
    if (m_currentView)
        m_currentView->willDestroy();
    if (theEngine && theEngine->m_switchboardWindow.object() == this)
        theEngine->m_switchboardWindow.clear();
    corelog::write(QStringLiteral("WND: SwitchboardWindow closed"));
}

void SwitchboardWindow::onColorSchemeChanged() {
    const bool light = SwitchboardServices::instance().scheme() == 1;
    m_btnSettings->setIcon(QIcon(
        ImageStore::named(light ? QStringLiteral("tb_settings_white") : QStringLiteral("tb_settings"))));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(light ? QStringLiteral("#FFFFFF") : QStringLiteral("#242424")));
    setPalette(pal);
    setAutoFillBackground(true);
    // The panels and pictures inside keep their own scheme colours.
    for (QWidget* w : findChildren<QWidget*>())
        if (auto* view = dynamic_cast<IHubView*>(w))
            view->onColorSchemeChanged();
}

void registerSwitchboardWindows() {
    ModalWindowController::registerWindow(QStringLiteral("SwitchboardWindow"),
                                          [] { return new SwitchboardWindow; });
    ModalWindowController::registerWindow(QStringLiteral("SwitchboardSettingsWindow"),
                                          [] { return new SwitchboardSettingsWindow; });
}
