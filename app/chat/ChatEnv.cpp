/*
 * Keeps the pointer to the installed environment, with a static default object behind it. The
 * pointer is not owned: reset it with nullptr before the installed object is destroyed.
 */
#include "app/chat/ChatEnv.h"

#include "app/model/ContactPhonebookItem.h"

namespace {
ChatEnv g_defaults;
ChatEnv* g_env = nullptr;
}  // namespace

ChatEnv& ChatEnv::instance() {
    return g_env ? *g_env : g_defaults;
}

void ChatEnv::setInstance(ChatEnv* env) {
    g_env = env;
}

ContactPtr ChatEnv::lookupBridgeFormattedNumber(const QString&) const {
    return nullptr;
}

ContactPtr ChatEnv::lookupContactForRefresh(const ContactPtr&) const {
    return nullptr;
}

ContactPtr ChatEnv::lookupNumber(const QString&) const {
    return nullptr;
}
