// The entry points of the chat library for the application: the chats tab for the main view's tab
// container, and the one chat window manager that the hub reaches as its IChatWindows.
#pragma once

class QWidget;
class StartupView;

namespace chat {

// A configured chats tab (a StartupView); it joins the hub's chats-tab slot when first shown.
StartupView* createChatsTab(QWidget* parent = nullptr);

}  // namespace chat
