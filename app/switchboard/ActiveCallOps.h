// What the switchboard does with one PBX call leg (the session's `ActiveCall`): the capability tests, the
// caller and callee texts, the deferred rights refresh, and `ACMenuItem`, the menu entry that carries a leg
// into its action.
//
// Main thread only; legs are the session's live records, shared.
#pragma once

#include "app/kelvo/ActiveCall.h"

#include <QAction>

namespace legs {

enum Right { Drop = 1, Divert = 2, Transfer = 4, Pickup = 8, BargeIn = 16 };
enum State { None = 0, Ringing = 1, Dialing = 2, Connected = 3, Waiting = 4, Transferring = 5 };
enum OtherKind { Extension = 1, QueueKind = 2, IVR = 8, Parking = 64, External = 128 };

// 1 a user-interface line rings with the leg's other party (pick up locally), 2 the PBX may pick it up, 0 no.
int isEnabledForPickup(const ActiveCall& leg);
inline bool isEnabledForDrop(const ActiveCall& leg) {
    return leg.m_rights & Drop;
}
inline bool isEnabledForDivert(const ActiveCall& leg) {
    return leg.m_rights & Divert;
}
inline bool isEnabledForTransfer(const ActiveCall& leg) {
    return leg.m_rights & Transfer;
}
inline bool isEnabledForBargeIn(const ActiveCall& leg) {
    return leg.m_rights & BargeIn;
}

// Display texts: "number (name)", the number alone, the name alone, or ".na".
QString getCallee(const ActiveCall& leg);
QString getCaller(const ActiveCall& leg);
// Name when it is a valid text, else the number.
QString otherNameOrNumber(const ActiveCall& leg);
QString ownerNameOrNumber(const ActiveCall& leg);

// Asks the PBX for the leg's rights 0.1 s later (a burst of refreshes leaves the click handler at once).
void qkUpdateRights(const ActiveCallPtr& leg);
void qkUpdateRights2(const ActiveCallPtr& leg);

}  // namespace legs

// A menu entry bound to one leg; `m_type` is the barge-in mode (1 barge in, 2 whisper, 3 listen), else 0.
class ACMenuItem : public QAction {
    Q_OBJECT
public:
    explicit ACMenuItem(const QString& title = QString(), QObject* parent = nullptr)
        : QAction(title, parent) {}
    ActiveCallPtr m_call;
    int m_type = 0;
};
