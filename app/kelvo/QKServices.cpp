// Instances of the hub and accounts interfaces.
#include "app/kelvo/QKAccounts.h"
#include "app/kelvo/QKHub.h"

namespace {
// Borrowed pointers: setInstance deletes nothing, so an installed object must stay alive until it
// is replaced.
QKHub* g_hub = nullptr;
QKAccounts* g_accounts = nullptr;
}  // namespace

QKHub& QKHub::instance() {
    // Built on first use, so callers get a working hub before any is installed.
    static QKHub defaults;
    return g_hub ? *g_hub : defaults;
}

void QKHub::setInstance(QKHub* hub) {
    g_hub = hub;
}

QKAccounts& QKAccounts::instance() {
    static QKAccounts defaults;
    return g_accounts ? *g_accounts : defaults;
}

void QKAccounts::setInstance(QKAccounts* accounts) {
    g_accounts = accounts;
}
