#include "app/chat/ChatEntry.h"

#include "app/chat/StartupChatsView.h"

namespace chat {

StartupView* createChatsTab(QWidget* parent) {
    return new StartupChatsView(parent);
}

}  // namespace chat
