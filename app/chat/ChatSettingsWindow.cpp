/*
 * Builds the settings dialog and ties its controls to ChatEnv, which gets a change at once; there
 * is no OK step. onInitDialog loads the current values, registers the window and then asks for the
 * blocked users; the contacts arrive through onQKGotFullContacts and fill the rows. A click in the
 * list goes through the row callbacks to ChatEnv and then to the window manager. onWindowWillClose
 * gives up the registration and the rows.
 */
#include "app/chat/ChatSettingsWindow.h"

#include "app/core/SchemePalette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

#include "app/chat/ChatContactRows.h"
#include "app/chat/ChatEnv.h"
#include "app/chat/ChatWndManager.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/model/ContactPhonebookItem.h"

namespace {
// Becomes null by itself when the window is destroyed, so current() cannot return a dangling
// pointer.
QPointer<ChatSettingsWindow> g_openSettings;

}  // namespace

ChatSettingsWindow::ChatSettingsWindow(QWidget* parent)
    : ModalWindow(parent),
      m_rows(new ChatContactRows(this)),
      m_list(new QTableView),
      m_searchContacts(new QLineEdit),
      m_ckOpenChatWindow(new QCheckBox),
      m_cbIncomingChat(new QComboBox) {
    m_list->setModel(m_rows);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_searchContacts->setClearButtonEnabled(true);

    auto* soundBox = new QGroupBox(ChatEnv::translated(".chatsound"));
    auto* soundRow = new QHBoxLayout(soundBox);
    soundRow->addWidget(new QLabel(ChatEnv::translated(".prefs.lb.incchat")));
    soundRow->addWidget(m_cbIncomingChat, 1);
    m_ckOpenChatWindow->setText(ChatEnv::translated(".chatset.ck.openwnd"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(soundBox);
    layout->addWidget(m_ckOpenChatWindow);
    layout->addWidget(new QLabel(ChatEnv::translated(".chatset.lb.blkusers")));
    layout->addWidget(m_searchContacts);
    layout->addWidget(m_list, 1);

    // The box shows the contact's own blocked state and not the row's m_bSelected, so rebuilding
    // the rows loses nothing here.
    m_rows->checked = [](const ChatContactRows::Row& r) { return r.m_pbitem->isChatBlocked(); };
    m_rows->toggle = [](ChatContactRows::Row& r) {
        ChatEnv& env = ChatEnv::instance();
        // The blocked list belongs to the active account; without one the click changes nothing.
        if (env.activeAccountKey().isEmpty()) {
            return;
        }
        env.blockChatUser(r.m_pbitem->getBridgedExtension(), !r.m_pbitem->isChatBlocked(), true);
    };
    m_rows->toggled = [] {
        if (ChatWndManager* m = ChatWndManager::instance()) {
            m->onChatBlockChanged();
        }
    };
    connect(m_searchContacts, &QLineEdit::textChanged, this,
            [this](const QString& text) { text.isEmpty() ? m_rows->endSearch() : m_rows->searchFor(text); });
    connect(m_ckOpenChatWindow, &QCheckBox::toggled, this,
            [](bool on) { ChatEnv::instance().setOpenChatWindowOnMessage(on); });
    // Qt emits activated for a choice of the user and not for setCurrentIndex, so filling the list
    // does not store a sound.
    connect(m_cbIncomingChat, &QComboBox::activated, this, &ChatSettingsWindow::onSndIncomingChat);
    // Once the list exists, so that its header takes the scheme too.
    applySchemePalette(this);
    resize(420, 520);
}

ChatSettingsWindow* ChatSettingsWindow::current() {
    return g_openSettings;
}

void ChatSettingsWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    ChatEnv& env = ChatEnv::instance();
    setWindowTitle(ChatEnv::translated(".chat.btntip.settings"));
    {
        // Without the blocker, loading the value would fire toggled and write the preference back.
        QSignalBlocker block(m_ckOpenChatWindow);
        m_ckOpenChatWindow->setChecked(env.openChatWindowOnMessage());
    }
    fillSoundsList(env.incomingChatSound());
    // The window is registered before the request below, so that an answer that comes at once
    // finds it through current() or the hub's slot.
    g_openSettings = this;
    if (ChatWndManager* m = ChatWndManager::instance()) {
        m->setSettingsWindow(this);
    }
    if (theEngine) {
        theEngine->m_chatSettingsWindow.set(static_cast<IHubView*>(this), static_cast<QObject*>(this));
    }
    if (env.hasSession()) {
        env.getBlockedChatUsers();
    }
}

void ChatSettingsWindow::onWindowWillClose() {
    if (g_openSettings == this) {
        g_openSettings = nullptr;
    }
    // The slot is cleared only while it still holds this window; another window that has taken it
    // stays registered.
    if (theEngine && theEngine->m_chatSettingsWindow.object() == this) {
        theEngine->m_chatSettingsWindow.clear();
    }
    m_rows->setContacts(nullptr);
}

void ChatSettingsWindow::fillSoundsList(const QString& sound) {
    const QString valid = prefsValidateSndFile(sound);
    m_cbIncomingChat->clear();
    int selected = 0;
    // The table ends with a null pointer. The selection starts at entry 0 and moves when a name
    // equals the validated one.
    for (int i = 0; sndfiles[i]; ++i) {
        const QString name = QString::fromLatin1(sndfiles[i]);
        // The first entry (no sound) carries tag 1, the named sounds 0.
        m_cbIncomingChat->addItem(i == 0 ? ChatEnv::translated(".set.chatsnd.none") : name, i == 0 ? 1 : 0);
        if (name == valid) {
            selected = i;
        }
    }
    m_cbIncomingChat->setCurrentIndex(selected);
}

// The first entry shows a translated text, so its tag decides and not its text: "no sound" is
// stored as an empty name in every language.
void ChatSettingsWindow::onSndIncomingChat(int index) {
    const bool none = m_cbIncomingChat->itemData(index).toInt() != 0;
    ChatEnv::instance().setIncomingChatSound(none ? QString("") : m_cbIncomingChat->itemText(index));
}

void ChatSettingsWindow::onQKGotFullContacts(const std::vector<ContactPtr>* contacts) {
    m_rows->setContacts(contacts);
}

void ChatSettingsWindow::onChatBlockChanged() {
    m_rows->refresh();
}

void ChatSettingsWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}
