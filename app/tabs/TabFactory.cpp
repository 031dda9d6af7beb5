#include "app/tabs/TabFactory.h"

#include "app/tabs/StartupContactsView.h"
#include "app/tabs/StartupPresenceView.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/StartupRecordingsView.h"
#include "app/tabs/StartupScheduledConferencesView.h"
#include "app/tabs/StartupVoicemailsView.h"
#include "app/tabs/StartupWebclientConferencesView.h"

namespace {

template <class T>
std::unique_ptr<StartupView> make(TabDeps& deps) {
    auto tab = std::make_unique<T>(deps);
    tab->configure();
    return tab;
}

}  // namespace

std::unique_ptr<StartupView> createTabList(const QString& name, TabDeps& deps) {
    if (name == QLatin1String("StartupContactsView"))
        return make<StartupContactsView>(deps);
    if (name == QLatin1String("StartupPresenceView"))
        return make<StartupPresenceView>(deps);
    if (name == QLatin1String("StartupRecentsView"))
        return make<StartupRecentsView>(deps);
    if (name == QLatin1String("StartupVoicemailsView"))
        return make<StartupVoicemailsView>(deps);
    if (name == QLatin1String("StartupRecordingsView"))
        return make<StartupRecordingsView>(deps);
    if (name == QLatin1String("StartupScheduledConferencesView"))
        return make<StartupScheduledConferencesView>(deps);
    if (name == QLatin1String("StartupWebclientConferencesView"))
        return make<StartupWebclientConferencesView>(deps);
    return nullptr;
}
