/*
 * Creates the chats tab and hands the contact lists to the dialog that is open at that moment;
 * when current() gives null, the list is dropped and nothing is kept for later.
 */
#include "app/chat/ChatEntry.h"

#include "app/chat/ChatComposerWindow.h"
#include "app/chat/ChatSettingsWindow.h"
#include "app/chat/StartupChatsView.h"

namespace chat {

StartupView* createChatsTab(QWidget* parent) {
    return new StartupChatsView(parent);
}

void composerGotFullContacts(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts) {
    if (ChatComposerWindow* w = ChatComposerWindow::current()) {
        w->onQKGotFullContacts(&contacts);
    }
}

void settingsGotFullContacts(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts) {
    if (ChatSettingsWindow* w = ChatSettingsWindow::current()) {
        w->onQKGotFullContacts(&contacts);
    }
}

}  // namespace chat
