#include "app/chat/ChatComposerWindow.h"

#include "app/core/SchemePalette.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/chat/ChatContactRows.h"
#include "app/chat/ChatEnv.h"
#include "app/chat/ChatWndManager.h"
#include "app/core/PhoneEngine.h"

namespace {
QPointer<ChatComposerWindow> g_openComposer;
}

ChatComposerWindow::ChatComposerWindow(QWidget* parent)
    : ModalWindow(parent),
      m_rows(new ChatContactRows(this)),
      m_list(new QTableView),
      m_searchContacts(new QLineEdit),
      m_btnOK(new QPushButton) {
    m_list->setModel(m_rows);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_searchContacts->setClearButtonEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_searchContacts);
    layout->addWidget(m_list);
    layout->addWidget(m_btnOK, 0, Qt::AlignRight);
    m_rows->toggle = [](ChatContactRows::Row& r) {
        if (!ChatEnv::instance().activeAccountKey().isEmpty()) {
            r.m_bSelected = !r.m_bSelected;
        }
    };
    m_rows->toggled = [this] { enableOKButton(); };
    connect(m_searchContacts, &QLineEdit::textChanged, this,
            [this](const QString& text) { text.isEmpty() ? m_rows->endSearch() : m_rows->searchFor(text); });
    connect(m_btnOK, &QPushButton::clicked, this, &ChatComposerWindow::onBtnOK);
    setWindowTitle(ChatEnv::instance().translate(QStringLiteral(".chat.btntip.compose")));
    m_btnOK->setText(ChatEnv::instance().translate(QStringLiteral(".ok")));
    enableOKButton();
    // Once the list exists, so that its header takes the scheme too.
    applySchemePalette(this);
    resize(420, 480);
}

ChatComposerWindow* ChatComposerWindow::current() {
    return g_openComposer;
}

void ChatComposerWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    ChatEnv& env = ChatEnv::instance();
    g_openComposer = this;
    if (theEngine) {
        theEngine->m_chatComposerWindow.set(static_cast<IHubView*>(this), static_cast<QObject*>(this));
    }
    if (env.hasSession()) {
        env.getChatContacts();
    }
}

void ChatComposerWindow::onWindowWillClose() {
    if (g_openComposer == this) {
        g_openComposer = nullptr;
    }
    if (theEngine && theEngine->m_chatComposerWindow.object() == this) {
        theEngine->m_chatComposerWindow.clear();
    }
    m_rows->setContacts(nullptr);
}

void ChatComposerWindow::onQKGotFullContacts(const std::vector<ContactPtr>* contacts) {
    m_rows->setContacts(contacts);
    enableOKButton();
}

void ChatComposerWindow::enableOKButton() {
    bool any = false;
    for (const auto& r : m_rows->rows()) {
        any = any || r.m_bSelected;
    }
    m_btnOK->setEnabled(any);
}

void ChatComposerWindow::onBtnOK() {
    std::vector<ContactPtr> picked;
    for (const auto& r : m_rows->rows()) {
        if (r.m_bSelected) {
            picked.push_back(r.m_pbitem);
        }
    }
    if (ChatWndManager* m = ChatWndManager::instance(); m && !picked.empty()) {
        m->openChatWindow(picked, ChatEnv::instance().accountKey(), true);
    }
    close();
}

void ChatComposerWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}
