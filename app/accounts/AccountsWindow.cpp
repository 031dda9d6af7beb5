#include "app/accounts/AccountsWindow.h"

#include "app/accounts/AccountsHost.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/core/CoreLog.h"
#include "app/core/ModalWindowController.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsUi.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

// ---- List page ----

AccountsListView::AccountsListView(IAccountsHost* host, SIPAccountsManager* manager, QWidget* parent)
    : AccPageView(parent), m_host(host), m_manager(manager) {
    auto t = [host](const char* key) { return host->translate(QString::fromLatin1(key)); };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(t(".acclist.caption")));
    m_list = new QTableWidget(0, 2);
    m_list->setHorizontalHeaderLabels({t(".acclist.col.name"), t(".acclist.col.domain")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_btnEdit = new QPushButton(t(".acclist.btn.edit"));
    m_btnRemove = new QPushButton(t(".acclist.btn.delete"));
    m_btnReregister = new QPushButton(t(".reregister"));
    m_btnRequestWM = new QPushButton(t(".reqwelcomemail"));
    for (QPushButton* b : {m_btnEdit, m_btnRemove, m_btnReregister, m_btnRequestWM})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(m_btnEdit, &QPushButton::clicked, this, [this] { editSelectedProfile(); });
    connect(m_btnRemove, &QPushButton::clicked, this, [this] { deleteSelectedProfile(); });
    connect(m_btnReregister, &QPushButton::clicked, this, [this] {
        if (onReregister)
            onReregister();
    });
    connect(m_btnRequestWM, &QPushButton::clicked, this, [this] {
        if (onRequestWM)
            onRequestWM();
    });
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this] { editSelectedProfile(); });
    connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    updateButtons();
    connect(m_list, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (m_filling || item->column() != 0)
            return;
        m_list->selectRow(item->row());
        toggleActiveProfile();
    });
}

void AccountsListView::reload() {
    m_profiles.clear();
    for (const SIPAccountProfile& p : m_manager->enumFromDisk())
        m_profiles.push_back(std::make_shared<NSAccountProfile>(p));
    m_filling = true;
    m_list->setRowCount(int(m_profiles.size()));
    for (int row = 0; row < int(m_profiles.size()); ++row) {
        const SIPAccountProfile& p = *m_profiles[row]->m_profile;
        auto* name = new QTableWidgetItem(p.m_name);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        name->setCheckState(p.m_enabled ? Qt::Checked : Qt::Unchecked);
        m_list->setItem(row, 0, name);
        auto* domain = new QTableWidgetItem(p.authString());
        domain->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_list->setItem(row, 1, domain);
    }
    m_filling = false;
    if (!m_profiles.empty())
        m_list->selectRow(0);
    updateButtons();
}

// Every button acts on the chosen account: with none chosen (an empty list) none of them can.
void AccountsListView::updateButtons() {
    const bool chosen = selected() != nullptr;
    for (QPushButton* b : {m_btnEdit, m_btnRemove, m_btnReregister, m_btnRequestWM})
        b->setEnabled(chosen);
}

void AccountsListView::onPageActivated() {
    m_list->setFocus();
}

AccountHandle AccountsListView::selected() const {
    const int row = m_list->currentRow();
    if (row < 0 || row >= int(m_profiles.size()) || m_list->selectedItems().isEmpty())
        return nullptr;
    return m_profiles[row];
}

bool AccountsListView::toggleActiveProfile() {
    AccountHandle a = selected();
    if (!a)
        return false;
    m_manager->activateAccountFilenameByProfile(*a->m_profile, !a->m_profile->m_enabled);
    m_host->profileInstalled();
    const int row = m_list->currentRow();
    reload();
    m_list->selectRow(row);
    return true;
}

bool AccountsListView::editSelectedProfile() {
    AccountHandle a = selected();
    if (!a)
        return false;
    if (onEdit)
        onEdit(a);
    return true;
}

bool AccountsListView::deleteSelectedProfile() {
    AccountHandle a = selected();
    if (!a)
        return false;
    auto* alert = new AlertWindow;
    alert->setTag(0);
    alert->setCustomObj(a->m_profile->m_path);
    alert->setText(m_host->translate(QStringLiteral(".profile.del.msg")));
    alert->addButtonWithTitle(m_host->translate(QStringLiteral(".yes")));
    alert->addButtonWithTitle(m_host->translate(QStringLiteral(".cancel")));
    alert->showInView(this, this);
    return true;
}

void AccountsListView::alertDidEnd(AlertWindow* alert, qint64 returnCode) {
    if (returnCode != AlertWindow::kFirstButton)
        return;
    if (m_manager->deleteAccount(alert->customObj().toString()))
        reload();
}

void AccountsListView::keyPressEvent(QKeyEvent* event) {
    bool handled = false;
    switch (tools::getKeyOpFromEvent(event)) {
        case tools::kKeyOpSpace:
            handled = toggleActiveProfile();
            break;
        case tools::kKeyOpDelete:
            handled = deleteSelectedProfile();
            break;
        case tools::kKeyOpReturn:
            handled = editSelectedProfile();
            break;
        default:
            break;
    }
    if (!handled)
        AccPageView::keyPressEvent(event);
}

// ---- Window ----

AccountsWindow::AccountsWindow(IAccountsHost* host, SIPAccountsManager* manager, QWidget* parent)
    : ModalWindow(parent), m_host(host), m_manager(manager) {
    auto* layout = new QVBoxLayout(this);
    m_apiStop = new ApiStopBanner(host);
    layout->addWidget(m_apiStop);
    m_frame = new QStackedWidget;
    layout->addWidget(m_frame, 1);
    m_accountsView = new AccountsListView(host, manager);
    m_detailsView = new AccountsDetailsView(host, manager);
    m_advancedView = new AccountAdvancedView(host);
    m_audioCodecsView = new AccountCodecsView(host, false);
    m_videoCodecsView = new AccountCodecsView(host, true);
    for (QWidget* page : std::initializer_list<QWidget*>{m_accountsView, m_detailsView, m_advancedView,
                                                         m_audioCodecsView, m_videoCodecsView})
        m_frame->addWidget(page);
    m_accountsView->onEdit = [this](const AccountHandle& a) { showDetailsPage(a); };
    m_accountsView->onReregister = [this] { closeForReregister(); };
    m_accountsView->onRequestWM = [this] { closeForRequestWM(); };
    connect(m_detailsView->m_btnBack, &QPushButton::clicked, this, [this] { hideDetailsPage(); });
    connect(m_detailsView->m_btnAdvanced, &QPushButton::clicked, this, [this] { showAdvancedPage(); });
    connect(m_detailsView->m_btnAudioCodecs, &QPushButton::clicked, this, [this] { showCodecsPage(false); });
    connect(m_detailsView->m_btnVideoCodecs, &QPushButton::clicked, this, [this] { showCodecsPage(true); });
    connect(m_advancedView->m_btnBack, &QPushButton::clicked, this, [this] { hideAdvancedPage(); });
    connect(m_audioCodecsView->m_btnBack, &QPushButton::clicked, this, [this] { hideCodecsPage(); });
    connect(m_videoCodecsView->m_btnBack, &QPushButton::clicked, this, [this] { hideCodecsPage(); });
    connect(m_apiStop->m_btnReregister, &QPushButton::clicked, this, [this] { closeForReregister(); });
    m_manager->onApiStopChanged = [this] { showApiStop(); };
    applySchemePalette(this);
    if (theEngine)
        theEngine->m_accountsWindow.set(static_cast<IHubView*>(this), this);
    corelog::write(QStringLiteral("WND: AcountsWindow opened"));
}

AccountsWindow::~AccountsWindow() {
    m_manager->onApiStopChanged = nullptr;
}

void AccountsWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}

void AccountsWindow::showApiStop() {
    m_apiStop->showStop(m_manager->getCurrentAccountName(false),
                        m_manager->apiStop(m_manager->getCurrentAccountKey()));
}

void AccountsWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    setWindowTitle(m_host->translate(QStringLiteral(".accounts")));
    m_initProfile = m_manager->getActiveFileAccount();
    if (!m_initProfile.isEmpty()) {
        m_profile = std::make_unique<SIPAccountProfile>();
        m_profile->loadFromFile(m_initProfile, true);
    }
    m_accountsView->reload();
    m_frame->setCurrentWidget(m_accountsView);
    showApiStop();
}

void AccountsWindow::showPage(QWidget* page, const char* titleKey) {
    // Deeper pages come in from the right, shallower ones from the left, in 0.25 s.
    const int from = m_frame->indexOf(page) > m_frame->currentIndex() ? 1 : -1;
    m_frame->setCurrentWidget(page);
    if (isVisible()) {
        auto* slide = new QPropertyAnimation(page, "pos", page);
        slide->setDuration(250);
        slide->setStartValue(QPoint(from * m_frame->width(), 0));
        slide->setEndValue(QPoint(0, 0));
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    static_cast<AccPageView*>(page)->onPageActivated();
    setWindowTitle(m_host->translate(QString::fromLatin1(titleKey)));
}

void AccountsWindow::showDetailsPage(const AccountHandle& profile) {
    for (AccPageView* page : std::initializer_list<AccPageView*>{m_detailsView, m_advancedView,
                                                                 m_audioCodecsView, m_videoCodecsView})
        page->setProfile(profile);
    showPage(m_detailsView, ".grp.account");
}

void AccountsWindow::hideDetailsPage() {
    m_detailsView->getResultProfile();
    m_accountsView->reload();
    showPage(m_accountsView, ".accounts");
}

void AccountsWindow::showAdvancedPage() {
    showPage(m_advancedView, ".prefs.lb.advanced");
}

void AccountsWindow::hideAdvancedPage() {
    m_advancedView->getResultProfile();
    showPage(m_detailsView, ".grp.account");
}

void AccountsWindow::showCodecsPage(bool video) {
    AccountCodecsView* page = video ? m_videoCodecsView : m_audioCodecsView;
    page->reload();
    showPage(page, video ? ".acc.videocodecs" : ".acc.audiocodecs");
}

void AccountsWindow::hideCodecsPage() {
    showPage(m_detailsView, ".grp.account");
}

void AccountsWindow::closeForReregister() {
    // The user asks: a connection stopped after a refusal tries again at the restart this brings.
    m_host->allowApiReconnect();
    m_bWantReregister = true;
    close();
}

void AccountsWindow::closeForRequestWM() {
    if (m_bRequestSent || !requestWelcomeMail || !requestWelcomeMail())
        return;
    m_bRequestSent = true;
}

void AccountsWindow::onRequestWelcomeMailOK() {
    m_bRequestSent = false;
    auto* alert = new AlertWindow;
    alert->setIcon(QMessageBox::Information);
    alert->setTag(1);
    alert->setText(m_host->translate(QStringLiteral(".reqwelmail.sent")));
    alert->addButtonWithTitle(m_host->translate(QStringLiteral(".ok")));
    alert->showInWindow(this, this);
}

void AccountsWindow::onRequestWelcomeMailFailed(const QString& reason) {
    m_bRequestSent = false;
    QString text = m_host->translate(QStringLiteral(".reqwelmail.failed"));
    if (!reason.isEmpty())
        text += QStringLiteral("\r\n") + reason;
    auto* alert = new AlertWindow;
    alert->setTag(0);
    alert->setText(text);
    alert->addButtonWithTitle(m_host->translate(QStringLiteral(".ok")));
    alert->showInWindow(this, this);
}

void AccountsWindow::alertDidEnd(AlertWindow* alert, qint64) {
    if (alert->tag() == 1)
        close();
}

void AccountsWindow::onProvisioningProfileInstalled(const QVariant&) {
    m_accountsView->reload();
}

void AccountsWindow::onDownloadedProfileInstalled(const QVariant& key) {
    m_accountsView->reload();
    for (const AccountHandle& a : m_accountsView->m_profiles) {
        if (a->m_profile->m_key == key.toString()) {
            m_detailsView->onDownloadedProfileInstalled(a);
            m_advancedView->onDownloadedProfileInstalled(a);
            m_audioCodecsView->onDownloadedProfileInstalled(a);
        }
    }
    close();
}

bool AccountsWindow::handBackAndDecideRestart() {
    m_detailsView->getResultProfile();
    m_advancedView->getResultProfile();
    if (m_bWantReregister)
        return true;
    const QString now = m_manager->getActiveFileAccount();
    if (now != m_initProfile || !m_profile)
        return true;
    SIPAccountProfile fresh;
    fresh.loadFromFile(m_initProfile, true);
    return fresh.isDifferent(*m_profile);
}

void AccountsWindow::onWindowWillClose() {
    if (m_closed)
        return;
    m_closed = true;
    m_manager->onApiStopChanged = nullptr;
    const bool restart = handBackAndDecideRestart();
    if (theEngine)
        theEngine->m_accountsWindow.clear();
    corelog::write(QStringLiteral("WND: AcountsWindow closed"));
    m_profile.reset();
    if (m_bWantReregister)
        m_host->reregister();
    else if (restart)
        m_host->restartWholeEngine(0);
}

void registerAccountsWindow(IAccountsHost* host, SIPAccountsManager* manager,
                            std::function<bool()> requestWelcomeMail) {
    ModalWindowController::registerWindow(QStringLiteral("AccountsWindow"), [=] {
        auto* window = new AccountsWindow(host, manager);
        window->requestWelcomeMail = requestWelcomeMail;
        return window;
    });
}
