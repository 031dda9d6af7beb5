// What the session knows of the PBX's people and numbers: the contacts store, the bridges map, the two
// extension lists of the last extension answer, the conference numbers, the phonebook re-fetch debounce and
// the mirrored call legs.
//
// Owned by its session, and shared with the worker threads that read it (QKSessionSlot), which may hold it
// past the session's end and then free it: the session lets go of the main-thread parts (the timer) when it
// ends. The store and the map have their own locks and are read from background threads, as are the
// conference numbers (confMutex) and the closing flag; everything else is main-thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/ResetableTimer.h"
#include "app/kelvo/ActiveCall.h"
#include "app/kelvo/Queue.h"
#include "app/kelvo/SysExtension.h"
#include "app/model/BridgesMap.h"
#include "app/model/ContactsMap.h"

class QKDirectory {
public:
    // The session is closing or gone: workers look nothing more up here.
    std::atomic<bool> closing{false};
    ContactsMap contacts;
    BridgesMap bridges;
    std::vector<SysExtensionPtr> sysExtensions;
    std::vector<SysExtensionPtr> extensions;
    // The conference numbers are also read by background conversions: under confMutex.
    mutable std::mutex confMutex;
    QString conferenceExtension;
    QString privateConferenceNumber;
    std::unique_ptr<ResetableTimer> contactsTimer;  // made on the first trigger
    bool localBridgePosted = false;                 // the once-per-session follow-up has run

    std::map<int32_t, MyLocalConnection> myConnections;
    std::vector<ActiveCallPtr> activeCalls;
    double serverTimeOffset = 0.0;  // seconds the PBX's clock is ahead

    // Own extension and system parameters.
    QString fullName;
    QString quickMeetingLink;
    QString quickMeetingOpenLink;
    bool wmPrivateRooms = false;
    bool allowControlOwnRecordings = false;
    bool gotCurrentProfile = false;
    bool overrideActive = false;
    int32_t overrideProfileId = -1;
    QDateTime overrideExpiry;  // UTC; invalid until the PBX tells one
    int32_t overrideMinutes = 0;
    QString webMeetingParameters;
    QString webMeetingBestMcu;
    bool chatAllowed = true;
    std::vector<QueuePtr> queues;
    int32_t abandonedCount = 0;  // the user's refused queue calls, as the agents' statistics tell
    bool hasUpdates = false;
    QString updateFile;
};
