// The entry points of the chat library for the application: the chats tab for the main view's tab
// container, and the one chat window manager that the hub reaches as its IChatWindows.
#pragma once

#include <memory>
#include <vector>

class QWidget;
class StartupView;
class ContactPhonebookItem;

namespace chat {

// A configured chats tab (a StartupView); it joins the hub's chats-tab slot when first shown.
StartupView* createChatsTab(QWidget* parent = nullptr);

// The contacts store's lists for the open new-chat dialog and chat settings window (ModelServices'
// chatComposerGotFullContacts and chatSettingsGotFullContacts); nothing when the window is closed.
void composerGotFullContacts(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts);
void settingsGotFullContacts(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts);

}  // namespace chat
