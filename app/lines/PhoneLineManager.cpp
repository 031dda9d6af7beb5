/*
 * Manages a fixed set of phone lines and the index of the current one. Clicks, API requests and
 * switchboard actions mostly end in uiClickOpenLine, which makes a line current and then opens it,
 * answers its call or toggles hold; releaseLine frees a line and may make another current. Lines
 * call back into the manager through hooks set in the constructor, so an event on one line can
 * change the others. A status of 1 or less counts as no call, and API legs keep their id plus 1000
 * in m_callId. Some steps run later from the main loop, when line states may have moved on.
 */
#include "app/lines/PhoneLineManager.h"

#include <chrono>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/ToolsDurations.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/OldSipCall.h"

// The hooks go into a copy of the line environment, so m_env.line keeps the callbacks the manager
// was given and the lines get the manager's own. A line's index equals its position in m_lines,
// which line() and m_currentLine rely on.
PhoneLineManager::PhoneLineManager(LineManagerEnv env, int lines) : m_env(std::move(env)) {
    m_touchtoneMuter = std::make_unique<ResetableTimer>([this](const QVariant&) { onTouchtoneMuter(); });
    PhoneLineEnv lineEnv = m_env.line;
    lineEnv.releaseLine = [this](PhoneLine* l) { releaseLine(l); };
    lineEnv.othersIdle = [this](int except) { return isIdle2(except); };
    lineEnv.apiCallTerminated = [this](int id) { onQKCallTerminated(id); };
    // The callback already in place is captured before it is replaced, so it still runs first.
    // Only then is a connected call brought forward, and the view hears of it as the new current
    // line.
    lineEnv.backgroundLineStateChanged = [this,
                                          background = lineEnv.backgroundLineStateChanged](PhoneLine* l) {
        if (background)
            background(l);
        if (PhoneLine* front = bringForwardUnheldCall(); front && m_env.line.currentLineStateChanged)
            m_env.line.currentLineStateChanged(front);
    };
    for (int i = 0; i < lines; ++i)
        m_lines.push_back(std::make_unique<PhoneLine>(i, lineEnv));
    // The flag must agree with m_currentLine, which starts at 0: the touch-tone mute reads the
    // flag, the rest of the manager mostly the index.
    if (!m_lines.empty())
        m_lines[0]->m_bCurrent2 = true;
}

// Steps still queued by later() check this flag and do nothing once it is false, as they would
// otherwise use lines that are gone.
PhoneLineManager::~PhoneLineManager() {
    *m_alive = false;
}

// An index out of range, -1 included, gives null, so callers can pass on a "no line" index and
// test the result.
PhoneLine* PhoneLineManager::line(int index) const {
    return index >= 0 && index < int(m_lines.size()) ? m_lines[index].get() : nullptr;
}

// With no delay the step runs before this returns, so the caller sees its effects at once. Delayed
// steps may hold plain line pointers: the lines are created in the constructor and live as long as
// the manager, and the weak flag stops a step that outlives it.
void PhoneLineManager::later(int ms, std::function<void()> step) {
    if (ms <= 0) {
        step();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    MainLoop::instance().postDelayed(std::chrono::milliseconds(ms), nullptr, [alive, step] {
        if (auto a = alive.lock(); a && *a)
            step();
    });
}

// An opened line counts as busy even before it has a call. Indexes start at 0, so an except of -1
// leaves no line out.
bool PhoneLineManager::isIdle(int except) const {
    for (const auto& l : m_lines) {
        if (l->m_nLineIdx == except)
            continue;
        if (l->m_nVCECallStatus > 1 || l->m_bInUse || l->m_callId > 999)
            return false;
    }
    return true;
}

// Unlike isIdle, this ignores m_bInUse: a line opened with status 0 and call id -1 is busy there
// but idle here.
bool PhoneLineManager::isIdle2(int except) const {
    for (const auto& l : m_lines) {
        if (l->m_nLineIdx != except && (l->m_nVCECallStatus > 1 || l->m_callId > 999))
            return false;
    }
    return true;
}

// For a transfer, a running transfer mode is enough without looking at the lines. Otherwise a line
// without a call is needed; a transfer may use one that is already opened, a new call may not.
bool PhoneLineManager::isAvailableLines(bool forTransfer) const {
    if (forTransfer && m_env.line.transferMode && m_env.line.transferMode() != 0)
        return true;
    for (const auto& l : m_lines) {
        if (l->m_nVCECallStatus < 2 && (forTransfer || !l->m_bInUse))
            return true;
    }
    return false;
}

// The button hears of the incoming call after deactivate(), so a call in status 4 or 8 still shows
// on the line being left.
void PhoneLineManager::deactivateCurrentLine() {
    PhoneLine* c = currentLine();
    if (!c)
        return;
    c->deactivate();
    if ((c->m_nVCECallStatus == 4 || c->m_nVCECallStatus == 8) && c->m_button)
        c->m_button->onIncoming();
}

// The old line must be deactivated before the index moves, because deactivateCurrentLine finds it
// through m_currentLine. No view is told here; that is left to the callers.
void PhoneLineManager::makeCurrent(PhoneLine* l) {
    deactivateCurrentLine();
    m_currentLine = l->m_nLineIdx;
    l->m_bCurrent2 = true;
}

// A null line means the current one. A line without a call is opened, while a line with a call is
// made current and then handled by its status. Opening stops when setLineAccount finds no account,
// and the line is then not marked in use.
void PhoneLineManager::uiClickOpenLine(PhoneLine* l, const QString& number, bool arrows, bool answer) {
    if (m_env.line.pauseMusic)
        m_env.line.pauseMusic();
    if (!l)
        l = currentLine();
    if (!l)
        return;
    // Read before makeCurrent can change the current line: the delays below depend on the state of
    // the line being left.
    const int c = currentLine()->m_nVCECallStatus;
    if (isFree(*l)) {
        if (l == currentLine()) {
            // Clicking the current line again when it is already opened acts as an arrow key and
            // leaves the line as it is.
            if (arrows && l->m_bInUse) {
                if (m_env.postKeyboardClick)
                    m_env.postKeyboardClick(m_env.commandKeyHeld && m_env.commandKeyHeld());
                return;
            }
        } else {
            makeCurrent(l);
        }
        l->setLineAccount();
        if (!l->m_account)
            return;
        l->m_bInUse = true;
        if (l->m_button)
            l->m_button->onOpened();
        if (l == currentLine()) {
            if (m_env.currentLineShown)
                m_env.currentLineShown(l);
            if (m_env.lineOpenedByClick)
                m_env.lineOpenedByClick(number, l);
            if (m_env.line.accountRegStateChanged)
                m_env.line.accountRegStateChanged();
        }
        return;
    }
    bool changed = false;
    if (l != currentLine()) {
        makeCurrent(l);
        changed = true;
        // Returning to the line noted for an attended transfer ends the transfer mode.
        if (m_env.line.attTransferLine && l->m_nLineIdx == m_env.line.attTransferLine() &&
            m_env.line.clearTransferMode)
            m_env.line.clearTransferMode(l->m_nLineIdx, true);
    }
    const int e = l->m_nVCECallStatus;
    // The step runs at once if the line was already current or the line left had status 0. Leaving
    // a connected call (c is 2) for a ringing one waits 300 ms.
    const bool atOnce = !changed || c == 0;
    if (e == 4 || e == 8) {
        if (l->m_button)
            l->m_button->onIncoming();
        if (answer) {
            later(atOnce ? 0 : kAnswerDelayMs, [l] { l->onKeyClickAnswer(); });
        } else {
            later(atOnce ? 0 : kAnswerDelayMs, [this, l] {
                if (m_env.line.currentLineStateChanged)
                    m_env.line.currentLineStateChanged(l);
            });
            if (l->m_button)
                l->m_button->setIndent(false);
        }
    } else if (e == 5 || e == 7) {
        // The delay depends only on c, not on a switch: clicking the current line in status 5 has
        // c equal to 5 and so waits 400 ms too.
        later(c != 0 ? kToggleHoldDelayMs : 0, [l] { l->onKeyClickToggleHold(); });
    } else {
        l->onKeyClickToggleHold();
    }
}

// A missing accounts hook counts as having accounts, a missing devices hook as no change going on.
// The request is dropped silently otherwise, so callers cannot take the switch for granted.
void PhoneLineManager::switchToLine(PhoneLine* l, bool answer) {
    const bool accounts = !m_env.line.hasActiveAccounts || m_env.line.hasActiveAccounts();
    const bool changing = m_env.line.devicesChanging && m_env.line.devicesChanging();
    if (accounts && !changing)
        uiClickOpenLine(l, QString(), true, answer);
}

// The first line without a call is taken, even one already opened; arrows is false so that such a
// line gets the number instead of a key click. With a call on every line nothing happens.
void PhoneLineManager::openNewLineAndCall(const QString& number) {
    for (const auto& l : m_lines) {
        if (l->m_nVCECallStatus <= 1) {
            uiClickOpenLine(l.get(), number, false, false);
            return;
        }
    }
}

PhoneLine* PhoneLineManager::openCurrentLine() {
    PhoneLine* c = currentLine();
    if (!c || !isFree(*c))
        return nullptr;
    c->activate();
    return c;
}

// The current line is preferred if it is unopened and has no call, and it keeps an account it
// already has. Otherwise the first other free line takes the given account. Null means that no
// line could take the call.
PhoneLine* PhoneLineManager::takeIncomingCall(OldSipAccount* account) {
    PhoneLine* c = currentLine();
    if (c && c->m_nVCECallStatus <= 1 && !c->m_bInUse) {
        if (!c->m_account)
            c->setLineAccount();
        c->m_bInUse = true;
        return c;
    }
    for (const auto& l : m_lines) {
        if (l.get() != c && isFree(*l)) {
            l->m_account = account;
            l->m_bInUse = true;
            return l.get();
        }
    }
    return nullptr;
}

// A null line means the current one and also makes the account state be reported. The line is not
// always freed: a call id from 0 to 999 or a pending private conference keeps it in use.
void PhoneLineManager::releaseLine(PhoneLine* l) {
    bool tellView = false;
    if (!l) {
        l = currentLine();
        tellView = true;
    }
    if (!l)
        return;
    if (l == currentLine()) {
        if (m_env.redialReset)
            m_env.redialReset();
        // Releasing the current line ends the transfer mode, unless a line is still noted for an
        // attended transfer.
        if (!m_env.line.attTransferLine || m_env.line.attTransferLine() == -1) {
            if (m_env.setTransferMode)
                m_env.setTransferMode(0);
            if (m_env.clearTransferStarted)
                m_env.clearTransferStarted();
        }
    }
    if (l->m_callId >= 0 && l->m_callId <= 999)
        return;
    // An API leg has nothing more to wait for: API id 42, stored as 1042, is reset to -1 and the
    // line is freed below.
    if (l->m_callId >= 1000) {
        l->m_callId = -1;
        tellView = true;
    }
    // The number is cleared before returning, so this holds the line only once, with the joining
    // text; the next release can free it.
    if (!l->m_privateConferenceNr.isEmpty()) {
        l->m_privateConferenceNr.clear();
        l->m_callStatusText = tools::translate(QStringLiteral(".msg.conf.joining"));
        if (m_env.line.currentLineStateChanged)
            m_env.line.currentLineStateChanged(l);
        return;
    }
    l->m_bInUse = false;
    l->m_account = nullptr;
    // A line its failed call frees shows the failure: its button heard last while the call still held it,
    // and the main window below hears only of the current line.
    if (l->m_bCallFailed && l->m_button)
        l->m_button->onIdle();
    // Must follow the clearing of m_bInUse, since isIdle would otherwise still count this line as
    // busy.
    resetActiveLine();
    corelog::write(QStringLiteral("LIN: releasing line %1").arg(l->m_nLineIdx));
    if (tellView && m_env.line.accountRegStateChanged)
        m_env.line.accountRegStateChanged();
}

// The idle check comes after the release, because the line itself would count as busy before it.
void PhoneLineManager::releaseLineFromEndCall(PhoneLine* l) {
    releaseLine(l);
    if (isIdle(-1) && m_env.line.startupShowKeyboard)
        m_env.line.startupShowKeyboard(false);
}

void PhoneLineManager::resetActiveLine() {
    if (isIdle(-1)) {
        const bool wasOther = m_currentLine != 0;
        if (PhoneLine* c = currentLine())
            c->m_bCurrent2 = false;
        m_currentLine = 0;
        PhoneLine* first = line(0);
        first->m_bCurrent2 = true;
        if (wasOther) {
            first->setLineAccount();
            first->m_callStatusText =
                first->m_account ? first->m_account->getRegistrationStatusText(true) : QString();
        }
        if (m_env.line.currentLineStateChanged)
            m_env.line.currentLineStateChanged(first);
        if (m_env.resumeMusic)
            m_env.resumeMusic();
        // The mode is set back to -12345 before the restart is queued, so another release within
        // the delay does not queue a second one.
        if (m_env.pendingRestartMode && m_env.pendingRestartMode() != -12345) {
            if (m_env.setPendingRestartMode)
                m_env.setPendingRestartMode(-12345);
            later(kRestartDelayMs, [this] {
                if (m_env.delayedRestart)
                    m_env.delayedRestart();
            });
        }
        return;
    }
    const bool loud = m_env.loudspeakerInUse && m_env.loudspeakerInUse();
    const bool key = m_env.appIsKey && m_env.appIsKey();
    // The tweet is left out only when the application is key and the loudspeaker is in use, both
    // at once; a missing hook counts as false.
    if (!(key && loud) && m_env.tweet)
        m_env.tweet();
    PhoneLine* c = bringForwardUnheldCall();
    if (!c)
        c = currentLine();
    // A current line that is opened but has no call is not refreshed when another line is
    // released.
    if (c && (!c->m_bInUse || c->m_nVCECallStatus > 1) && m_env.line.currentLineStateChanged)
        m_env.line.currentLineStateChanged(c);
}

PhoneLine* PhoneLineManager::bringForwardUnheldCall() {
    PhoneLine* c = currentLine();
    if (!c || c->m_bInUse)
        return nullptr;
    for (const auto& l : m_lines) {
        if (l.get() != c && l->m_bInUse && l->m_nVCECallStatus == 2) {
            makeCurrent(l.get());
            if (l->m_button)
                l->m_button->onEstablished();
            return l.get();
        }
    }
    return nullptr;
}

// Releasing may change the current line but not the list of lines, so the loop stays valid.
void PhoneLineManager::dropAllLines() {
    for (const auto& l : m_lines) {
        if (!l->willDestroy())
            releaseLine(l.get());
    }
}

void PhoneLineManager::onAccountWillRestart() {
    for (const auto& l : m_lines)
        l->m_callStatusText.clear();
}

// The id is compared as stored, so the line of API id 42 is found under 1042. Ids that match no
// line are ignored.
void PhoneLineManager::onQKCallTerminated(int callId) {
    for (const auto& l : m_lines) {
        if (l->m_callId == callId) {
            releaseLine(l.get());
            return;
        }
    }
}

int PhoneLineManager::openNewLineForAttendedTransfer(int index) {
    for (const auto& l : m_lines) {
        if (l->m_callId < 0 && !l->m_bInUse && l->m_nLineIdx != index) {
            switchToLine(l.get(), false);
            l->m_bOpenedFromAttTransfer = true;
            return l->m_nLineIdx;
        }
    }
    return -1;
}

void PhoneLineManager::UIEnterTransferCallMode(int index, bool hold) {
    if (m_env.redialReset)
        m_env.redialReset();
    if (m_env.redialStepBack)
        m_env.redialStepBack();
    PhoneLine* l = line(index);
    if (l && m_env.transferModeChanged)
        m_env.transferModeChanged(l);
    if (l && hold)
        l->onKeyClickHold(true);
}

// takeOver picks calls in status 4 for diverting, which are not connected yet, so hold is not
// asked for.
void PhoneLineManager::UIEnterDivertCallMode(int index) {
    UIEnterTransferCallMode(index, false);
}

void PhoneLineManager::UIExitTransferCallMode(int index, bool) {
    if (m_env.redialReset)
        m_env.redialReset();
    PhoneLine* l = line(index);
    if (!l)
        return;
    // A line opened for an API leg, such as id 1 stored as 1001, is dropped, while an ordinary
    // call comes off hold and stays.
    if (l->m_callId >= 1001) {
        l->onKeyClickDrop();
        return;
    }
    l->onKeyClickHold(false);
    if (m_env.transferModeChanged)
        m_env.transferModeChanged(l);
}

// Only a connected current line with an account is muted, but the flag is set and the opener plays
// without a call too. The timer runs onTouchtoneMuter to undo all three.
void PhoneLineManager::muteForTouchtone() {
    for (const auto& l : m_lines) {
        if (l->m_account && l->m_bCurrent2 && l->m_nVCECallStatus == 2)
            l->m_account->muteTouchtoneVCE(l.get(), true);
    }
    m_bTouchtoneMuted = true;
    if (m_env.openerPlay)
        m_env.openerPlay();
    m_touchtoneMuter->trigger(kTouchtoneMuteS);
}

void PhoneLineManager::onTouchtoneMuter() {
    for (const auto& l : m_lines) {
        if (l->m_account && l->m_bCurrent2 && l->m_nVCECallStatus == 2)
            l->m_account->muteTouchtoneVCE(l.get(), false);
    }
    m_bTouchtoneMuted = false;
    if (m_env.openerStop)
        m_env.openerStop();
}

// Looks for the call on the lines here first and opens a line for the API leg if it is not found.
// A running transfer mode refuses the request, so that transfer is not disturbed.
bool PhoneLineManager::takeOver(bool transfer, const QString& from, int apiId, const QString& owner) {
    if (m_env.line.transferMode && m_env.line.transferMode() != 0) {
        corelog::write(QStringLiteral("LIN: cannot %1 call from [%2], already in transfer mode")
                           .arg(transfer ? QStringLiteral("transfer") : QStringLiteral("divert"), from));
        return false;
    }
    if (m_env.switchToPhoneView)
        m_env.switchToPhoneView();
    const bool session = m_env.hasSession && m_env.hasSession();
    // With a session, the lines are searched only if the call's owner is the user's own extension;
    // without one they are always searched.
    if (!session || (m_env.sessionExtension && owner == m_env.sessionExtension())) {
        for (const auto& l : m_lines) {
            const int st = l->m_nVCECallStatus;
            // A transfer needs a call in status 2 or 6, a divert one in status 4. A ringing call
            // from 204 therefore matches a divert but not a transfer.
            const bool matches = l->m_callRemoteExt == from && (transfer ? (st == 2 || st == 6) : st == 4);
            if (!matches)
                continue;
            PhoneLine* target = l.get();
            auto enter = transfer ? m_env.enterTransferMode : m_env.enterDivertMode;
            if (target == currentLine()) {
                if (enter)
                    enter(target);
            } else {
                switchToLine(target, false);
                // The switch may have queued a step of its own, up to 400 ms away; waiting 750 ms
                // puts the mode change after it.
                later(kSwitchboardDelayMs, [enter, target] {
                    if (enter)
                        enter(target);
                });
            }
            return true;
        }
    }
    openNewLineForQKTransfer(transfer, apiId);
    return false;
}

bool PhoneLineManager::transferCallFrom(const QString& from, int apiId, const QString& owner) {
    return takeOver(true, from, apiId, owner);
}

bool PhoneLineManager::divertIncomingCallFrom(const QString& from, int apiId, const QString& owner) {
    return takeOver(false, from, apiId, owner);
}

int PhoneLineManager::openNewLineForQKTransfer(bool transfer, int apiId) {
    for (const auto& l : m_lines) {
        if (l->m_nVCECallStatus >= 2)
            continue;
        PhoneLine* target = l.get();
        switchToLine(target, false);
        // Adding 1000 lifts the id above 999, which makes the idle checks count the line as busy
        // and lets releaseLine free it: API id 7 becomes 1007.
        target->m_callId = apiId + 1000;
        auto enter = transfer ? m_env.enterTransferMode : m_env.enterDivertMode;
        later(kApiModeDelayMs, [enter, target] {
            if (enter)
                enter(target);
        });
        return target->m_nLineIdx;
    }
    return -1;
}

// The call is looked up now but answered after the delay, and uiClickOpenLine then goes by the
// status the line has at that moment.
void PhoneLineManager::pickupIncomingCallFrom(const QString& extension) {
    for (const auto& l : m_lines) {
        if (l->m_nVCECallStatus == 4 && l->m_callRemoteExt == extension) {
            PhoneLine* target = l.get();
            later(kPickupDelayMs, [this, target] {
                if (m_env.switchToPhoneView)
                    m_env.switchToPhoneView();
                switchToLine(target, true);
            });
            return;
        }
    }
    corelog::write(QStringLiteral("LIN: cannot pickup call from [%1], not found").arg(extension));
}

// A negative index means the current line. The call must be answered and not barged in, and both
// conference numbers must be known. The call's own number is judged first, then the calls on the
// other lines.
bool PhoneLineManager::canEnableConferenceButton(int index) const {
    const PhoneLine* l = index < 0 ? currentLine() : line(index);
    const OldSipCall* c = l ? l->getCall() : nullptr;
    if (!c || !c->m_bAnswered || c->m_bBargedIn)
        return false;
    const QString p = m_env.privateConferenceNumber ? m_env.privateConferenceNumber() : QString();
    const QString x = m_env.conferenceExtension ? m_env.conferenceExtension() : QString();
    if (p.isEmpty() || x.isEmpty())
        return false;
    if (c->m_remoteExt == x)
        return currentLine()->m_bIsKelvoActiveConference;
    if (c->m_remoteExt == p)
        return true;
    // The loop goes on after finding the conference extension, because a later line connected to
    // the private number still enables the button. With x as 700, a remote 700**12 counts as the
    // conference but 7001 does not.
    bool conferenceElsewhere = false;
    for (const auto& other : m_lines) {
        const OldSipCall* oc = other->getCall();
        if (!oc || !oc->m_bAnswered)
            continue;
        if (oc->m_remoteExt == p)
            return true;
        if (oc->m_remoteExt == x || oc->m_remoteExt.startsWith(x + QStringLiteral("**")))
            conferenceElsewhere = true;
    }
    return !conferenceElsewhere;
}

// The first cause that applies gives the text, so the order of the checks is their priority.
// Asking also has an effect: setLineAccount may give the current line an account.
QString PhoneLineManager::getActiveLineStatus(bool forDisplay) {
    auto tr = [](const char* key) { return tools::translate(QString::fromLatin1(key)); };
    if (forDisplay && m_env.line.useSip && !m_env.line.useSip())
        return tr(".msg.kelvoonly");
    if (m_env.networkKnown && !m_env.networkKnown())
        return tr(".msg.readcfg");
    PhoneLine* c = currentLine();
    c->setLineAccount();
    if (c->m_account) {
        // A line opened without a call yet says what its account says: with nothing to say, the field kept
        // what the line before it said ("On hold" above an empty line).
        const bool othersIdle = isIdle(c->m_nLineIdx);
        // A line without a call (an ended one too, whose call the account still counts) is as ready as its
        // account; its closing text is the display's notice.
        const bool noCall = c->m_nVCECallStatus <= 1;
        // The call's own text is used only if this line has a call and another line is busy. A
        // lone connected call gets the account's text, asked for with false.
        if (othersIdle || noCall)
            return c->m_account->getRegistrationStatusText(noCall);
        return c->m_callStatusText;
    }
    if (m_env.line.hasActiveAccounts && !m_env.line.hasActiveAccounts())
        return tr(".msg.noaccs");
    if (forDisplay)
        return tr(".msg.readcfg");
    if (m_env.hasNetwork && !m_env.hasNetwork())
        return tr(".msg.nonetwork");
    if (m_env.line.wakingUp && m_env.line.wakingUp())
        return tr(".msg.wakingup");
    return tr(".msg.notregistered");
}

// Only a connected current line with a displayed number can be marked, and one with both flags set
// is left alone, so repeated news does not mark it again.
void PhoneLineManager::onConferenceRefresh(bool post) {
    PhoneLine* c = currentLine();
    const QString x = m_env.conferenceExtension ? m_env.conferenceExtension() : QString();
    const QString shown = m_env.displayedNumber ? m_env.displayedNumber(c->m_nLineIdx) : QString();
    if ((c->m_bIsConferenceLine && c->m_bIsKelvoActiveConference) || x.isEmpty() ||
        c->m_nVCECallStatus != 2 || shown.isEmpty())
        return;
    bool marked = c->m_bIsKelvoActiveConference;
    if (!marked) {
        marked = m_env.iamInActiveConference && m_env.iamInActiveConference();
        // With x as 700, a displayed 700**5 marks the line by itself; a plain 700 needs the
        // session to report the active conference.
        if (!marked && shown.size() > x.size() && shown.startsWith(x))
            marked = shown.startsWith(x + QStringLiteral("**"));
    }
    if (!marked)
        return;
    c->markLineAsActiveConference();
    corelog::write(QStringLiteral("LMG: Line %1 marked as active conference").arg(c->m_nLineIdx + 1));
    if (m_env.conferenceRefreshed)
        m_env.conferenceRefreshed();
    if (post && m_env.sessionHasConferenceNumber)
        m_env.sessionHasConferenceNumber();
}

// The lines get the session's tag instead of the API id; without a session or a tag the news is
// dropped.
void PhoneLineManager::onQKCallRecordSet(int apiId, bool recording, bool paused) {
    if (!(m_env.hasSession && m_env.hasSession()) || !m_env.localConnectionTag)
        return;
    const QString tag = m_env.localConnectionTag(apiId);
    if (tag.isEmpty())
        return;
    for (const auto& l : m_lines)
        l->onRecordStateSet(recording, paused, tag);
}

void PhoneLineManager::onQKCallRecordResult(int op, bool success, int apiId, const QString& error) {
    static const char* names[4] = {"stop", "start", "pause", "resume"};
    const QString name = QString::fromLatin1(op >= 0 && op <= 3 ? names[op] : "unknown");
    if (!(m_env.hasSession && m_env.hasSession()) || !m_env.localConnectionTag)
        return;
    const QString tag = m_env.localConnectionTag(apiId);
    if (tag.isEmpty())
        return;
    // A failed request is only logged, so the lines keep the recording state they had.
    if (!success) {
        corelog::write(QStringLiteral("CLL: %1 recording call [%2][%3] failed, %4")
                           .arg(name)
                           .arg(apiId)
                           .arg(tag, error));
        return;
    }
    corelog::write(QStringLiteral("CLL: %1 recording call [%2][%3] succeeded").arg(name).arg(apiId).arg(tag));
    for (const auto& l : m_lines)
        l->onRecordStateChanged(op, tag);
}
