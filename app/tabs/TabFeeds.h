// The program's news for the open tab lists that does not come through the session's view slots: the
// contacts store's list, the session's view events (bridges, contacts changed, web-client links,
// conferences) and the sound manager's device change. Each goes to the tab in its hub slot; a closed tab
// simply misses it, as every slot does. Main thread only.
#pragma once

#include "app/kelvo/QKHub.h"
#include "app/model/ModelServices.h"

#include <vector>

namespace tabs {

// The contacts store's full list (read during the call only), to the contacts tab.
void gotFullContacts(const std::vector<ContactPtr>& contacts);
// One of the session's view events; `session` is the session it concerns (null: none is left).
void viewEvent(QKViewEvent event, QKSession* session);
// The speaker changed: the voicemail and recording players are made anew.
void audioDeviceChanged();
// Whether the tab the session asks about is open (its requests wait for it), and whether the open recents
// tab shows the abandoned queue calls.
bool isViewOpen(QKView view);
bool recentsWantQueueHistory();

}  // namespace tabs
