// One row of the active-calls panel: the legs of one PBX call gathered, with what the row shows (caller,
// callee, status, image, kind of call, times, duration), the union of the legs' rights, the enabling rules
// and the context-menu builders. A builder answers a `MenuPlan` (title, enabled, bound leg or submenu
// entries) that the panel turns into menu items, so the rules can be tested without a menu.
//
// Main thread only; the legs are the session's shared records.
#pragma once

#include "app/kelvo/ActiveCall.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

// What one context-menu item becomes: with one candidate the item is bound to it, with several it gets a
// submenu of `entries`.
struct MenuPlan {
    struct Entry {
        QString title;
        ActiveCallPtr call;
        int type = 0;
    };
    QString title;
    bool enabled = false;
    ActiveCallPtr call;  // bound leg (exactly one candidate)
    int type = 0;        // barge-in mode of the bound leg
    std::vector<Entry> entries;
};

class UIActiveCall {
public:
    UIActiveCall(bool byExtension = false, bool forQueue = false)
        : m_bByExtension(byExtension), m_bForQueue(forQueue) {}

    // Adds the leg when it belongs to this row and recomputes the row; false leaves the row unchanged.
    bool merge(const ActiveCallPtr& leg);
    int32_t duration() const;  // seconds since the answer (PBX clock), -1 while not answered
    QString durationString() const;
    // True when there is nothing to wait for (no legs); else asks the PBX for every leg's rights.
    bool refreshRights() const;
    void getRights();

    int isEnabledForPickup() const;
    bool isEnabledForDrop() const;
    bool isEnabledForDivert() const;
    bool isEnabledForTransfer() const;
    bool isEnabledForBargeIn() const;

    MenuPlan patchMenuForPickup() const;
    MenuPlan patchMenuForDrop() const;
    MenuPlan patchMenuForChat(bool enabled) const;
    MenuPlan patchMenuForTransfer() const;
    MenuPlan patchMenuForDivert() const;
    MenuPlan patchMenuForBargeIn(int type) const;  // 1 barge in, 2 whisper, 3 listen

    // Names refreshed from the phonebook (contacts changed).
    void refreshNames();

    bool m_bByExtension = false;
    bool m_bForQueue = false;
    std::vector<ActiveCallPtr> m_calls;
    int32_t m_callid = -1;
    int32_t m_rights = 0;
    QString m_callee, m_caller, m_status, m_callerName, m_calleeName, m_start, m_details, m_answered;
    int64_t m_datecomparestart = 0;
    int64_t m_datecompareanswered = 0;
    QDateTime m_dtAnswered;
    QString m_image;  // image name, empty for none
    bool m_bIsRingingExternalCall = false;
    bool m_bIsParkedCall = false;
    bool m_bIsExternalConnectedCall = false;
    bool m_bIsInternalConnectedCall = false;
    bool m_bIsIVRCall = false;
    bool m_bIsQueueCall = false;

private:
    void recompute();
    bool isMine(const ActiveCall& leg) const;
    bool anyBargedIn() const;
};
