#include "app/switchboard/UIActiveCall.h"

#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/switchboard/ActiveCallOps.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace {

bool validKey(int64_t key) {
    return key != 0 && key != std::numeric_limits<int64_t>::max();
}

QString withName(const QString& title, const QString& name) {
    return QStringLiteral("%1 %2").arg(title, name);
}

// One plan from its candidates: none disables, one binds, several make a submenu.
MenuPlan finish(MenuPlan plan, const QString& oneTitle) {
    if (plan.entries.empty()) {
        plan.enabled = false;
        return plan;
    }
    plan.enabled = true;
    if (plan.entries.size() == 1) {
        plan.call = plan.entries.front().call;
        plan.type = plan.entries.front().type;
        if (!oneTitle.isEmpty())
            plan.title = oneTitle;
        plan.entries.clear();
    }
    return plan;
}

}  // namespace

bool UIActiveCall::merge(const ActiveCallPtr& leg) {
    if (!leg)
        return false;
    if (!m_calls.empty() && (m_bByExtension || leg->m_callid != m_callid))
        return false;
    if (m_calls.empty()) {
        m_callid = leg->m_callid;
        m_rights = leg->m_rights;
    } else {
        m_rights |= leg->m_rights;
    }
    m_calls.push_back(leg);
    recompute();
    return true;
}

void UIActiveCall::recompute() {
    SwitchboardServices& svc = SwitchboardServices::instance();
    m_callee.clear();
    m_caller.clear();
    m_callerName.clear();
    m_calleeName.clear();
    m_status.clear();
    m_image.clear();
    m_details.clear();
    m_bIsRingingExternalCall = m_bIsParkedCall = m_bIsExternalConnectedCall = false;
    m_bIsInternalConnectedCall = m_bIsIVRCall = m_bIsQueueCall = false;
    m_start.clear();
    m_answered.clear();
    m_datecomparestart = m_datecompareanswered = 0;
    m_dtAnswered = QDateTime();

    ActiveCallPtr calleeLeg = m_calls.front();
    for (const auto& l : m_calls)
        if (l->m_bIncoming) {
            calleeLeg = l;
            break;
        }
    m_callee = calleeLeg->m_bIncoming ? calleeLeg->m_ownernumber : calleeLeg->m_othernumber;
    if (auto c = svc.lookupNumber(m_callee))
        m_calleeName = tools::stringGetDisplayNumberName(m_callee, c->getDisplayNameBridged());
    else
        m_calleeName = legs::getCallee(*calleeLeg);

    ActiveCallPtr callerLeg = m_calls.front();
    for (const auto& l : m_calls)
        if (!l->m_bIncoming) {
            callerLeg = l;
            break;
        }
    m_caller = callerLeg->m_bIncoming ? callerLeg->m_othernumber : callerLeg->m_ownernumber;
    m_callerName = legs::getCaller(*callerLeg);

    bool notConnected = true;
    switch (callerLeg->m_state) {
        case legs::Ringing:
            m_status = tools::translate(m_bForQueue ? ".accall.st.polling" : ".accall.st.calling");
            m_image = QStringLiteral("ActiveCallConnecting@2x");
            break;
        case legs::Dialing:
            m_status = tools::translate(".accall.st.calling");
            m_image = m_calls.size() > 1 ? QStringLiteral("ActiveCallConnecting@2x")
                                         : QStringLiteral("ActiveCallDialing@2x");
            break;
        case legs::Connected:
            m_status = tools::translate(m_bForQueue ? ".accall.st.servicing" : ".accall.st.connected");
            m_image = QStringLiteral("ActiveCallConnected@2x");
            notConnected = false;
            break;
        case legs::Waiting:
            m_status = tools::translate(m_bForQueue ? ".accall.st.connected" : ".accall.st.waiting");
            m_image = QStringLiteral("ActiveCallConnected@2x");
            break;
        case legs::Transferring:
            m_status = tools::translate(".accall.st.transfer");
            m_image = QStringLiteral("ActiveCallConnected@2x");
            break;
        default:
            m_status = QString();
            break;
    }

    switch (callerLeg->m_dnOther) {
        case legs::Parking:
            m_details = tools::translate(".etype.parking");
            m_bIsParkedCall = true;
            break;
        case legs::IVR:
            m_details = tools::translate(".etype.ivr");
            m_bIsIVRCall = true;
            break;
        case legs::External:
            m_details = tools::translate(".etype.external");
            (notConnected ? m_bIsRingingExternalCall : m_bIsExternalConnectedCall) = true;
            break;
        case legs::Extension:
            m_bIsInternalConnectedCall = !notConnected;
            break;
        case legs::QueueKind:
            m_details = tools::translate(notConnected ? ".etype.queueconn" : ".etype.queuewait");
            m_bIsQueueCall = true;
            m_image =
                notConnected ? QStringLiteral("ActiveCallRinging@2x") : QStringLiteral("queuewaitingcall@2x");
            break;
        default:
            break;
    }

    if (m_bForQueue && callerLeg->m_bHasSLABreach) {
        m_status = tools::translate(".accall.st.breached");
        m_image = QStringLiteral("ActiveCallRinging@2x");
    }

    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
        if (validKey((*it)->m_datecomparestart)) {
            m_start = (*it)->m_start;
            m_datecomparestart = (*it)->m_datecomparestart;
            break;
        }
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
        if (validKey((*it)->m_datecompareanswered)) {
            m_answered = (*it)->m_answered;
            m_datecompareanswered = (*it)->m_datecompareanswered;
            m_dtAnswered = (*it)->m_dtAnswered;
            break;
        }
}

int32_t UIActiveCall::duration() const {
    if (!m_dtAnswered.isValid())
        return -1;
    const double secs = double(m_dtAnswered.msecsTo(QDateTime::currentDateTime())) / 1000.0 +
                        SwitchboardServices::instance().clockOffset();
    return std::max<int32_t>(0, int32_t(std::lround(secs)));
}

QString UIActiveCall::durationString() const {
    const int32_t d = duration();
    return d < 0 ? QString() : tools::stringFormatClockDuration(d, false);
}

bool UIActiveCall::refreshRights() const {
    if (m_calls.empty())
        return true;
    for (const auto& l : m_calls)
        legs::qkUpdateRights(l);
    return false;
}

bool UIActiveCall::isMine(const ActiveCall& leg) const {
    const QString ext = SwitchboardServices::instance().extension();
    return !ext.isEmpty() && leg.m_ownernumber == ext;
}

bool UIActiveCall::anyBargedIn() const {
    for (const auto& l : m_calls)
        if (l->m_bBargedIn)
            return true;
    return false;
}

void UIActiveCall::getRights() {
    if (!SwitchboardServices::instance().hasSession()) {
        m_rights = 0;
        return;
    }
    bool mine = false;
    for (const auto& l : m_calls)
        mine = mine || isMine(*l);
    m_rights = 0;
    for (const auto& l : m_calls) {
        m_rights |= l->m_rights;
        if (!mine)
            l->m_bBargedIn = false;
    }
}

int UIActiveCall::isEnabledForPickup() const {
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (!svc.canPerformSIP() || (!m_caller.isEmpty() && m_caller == svc.extension()))
        return 0;
    if (svc.canPickupIncomingCallFrom(m_caller))
        return 1;
    return (m_rights & legs::Pickup) ? 2 : 0;
}

bool UIActiveCall::isEnabledForDrop() const {
    return m_rights & legs::Drop;
}

bool UIActiveCall::isEnabledForDivert() const {
    SwitchboardServices& svc = SwitchboardServices::instance();
    return svc.canPerformSIP() && !(!m_caller.isEmpty() && m_caller == svc.extension()) &&
           svc.transferMode() == 0 && (m_rights & legs::Divert);
}

bool UIActiveCall::isEnabledForTransfer() const {
    return SwitchboardServices::instance().transferMode() == 0 && (m_rights & legs::Transfer);
}

bool UIActiveCall::isEnabledForBargeIn() const {
    return SwitchboardServices::instance().canPerformSIP() && (m_rights & legs::BargeIn);
}

MenuPlan UIActiveCall::patchMenuForPickup() const {
    MenuPlan plan;
    plan.title = tools::translate(".accall.mnu.pickup");
    if (isEnabledForPickup() == 0)
        return plan;
    for (const auto& l : m_calls)
        if (l->m_bIncoming && l->m_state == legs::Ringing) {
            plan.entries.push_back({legs::otherNameOrNumber(*l), l, 0});
            break;
        }
    const QString one = plan.entries.empty() ? QString() : withName(plan.title, plan.entries.front().title);
    return finish(plan, one);
}

MenuPlan UIActiveCall::patchMenuForDrop() const {
    MenuPlan plan;
    plan.title = tools::translate(".accall.mnu.drop");
    if (!isEnabledForDrop())
        return plan;
    const bool barged = anyBargedIn();
    bool dialing = false;
    bool namedEntry = false;
    for (const auto& l : m_calls) {
        if (l->m_queue > 0 || (barged && isMine(*l)))
            continue;
        if (!l->m_bIncoming && l->m_state == legs::Dialing) {
            dialing = true;
            if (m_calls.size() > 1)
                continue;
        }
        if (l->m_state == legs::Ringing || dialing) {
            plan.entries.push_back({legs::otherNameOrNumber(*l), l, 0});
            namedEntry = true;
            break;
        }
        plan.entries.push_back({legs::ownerNameOrNumber(*l), l, 0});
        dialing = false;
    }
    const QString one = (plan.entries.size() == 1 && namedEntry)
                            ? withName(plan.title, plan.entries.front().title)
                            : QString();
    return finish(plan, one);
}

MenuPlan UIActiveCall::patchMenuForBargeIn(int type) const {
    MenuPlan plan;
    plan.title = tools::translate(type == 1   ? ".accall.mnu.bargein"
                                  : type == 2 ? ".accall.mnu.whisper"
                                              : ".accall.mnu.listen");
    if (!isEnabledForBargeIn())
        return plan;
    const QString ext = SwitchboardServices::instance().extension();
    for (const auto& l : m_calls)
        if (!ext.isEmpty() && (l->m_ownernumber == ext || l->m_othernumber == ext))
            return plan;
    QStringList owners;
    for (const auto& l : m_calls) {
        if (l->m_state != legs::Connected || l->m_queue >= 1 || owners.contains(l->m_ownernumber))
            continue;
        owners << l->m_ownernumber;
        plan.entries.push_back({legs::ownerNameOrNumber(*l), l, type});
        if (type != 2)
            break;
    }
    const QString one = (type == 2 && plan.entries.size() == 1)
                            ? withName(plan.title, plan.entries.front().title)
                            : QString();
    return finish(plan, one);
}

MenuPlan UIActiveCall::patchMenuForChat(bool enabled) const {
    MenuPlan plan;
    const QString chat = tools::translate(".cnt.chat");
    plan.title = QStringLiteral("%1...").arg(chat);
    if (!enabled)
        return plan;
    SwitchboardServices& svc = SwitchboardServices::instance();
    QStringList owners;
    for (const auto& l : m_calls) {
        if (l->m_queue >= 1 || isMine(*l) || owners.contains(l->m_ownernumber))
            continue;
        auto contact = svc.lookupNumber(l->m_ownernumber);
        if (!contact || !contact->isEnabledForChat())
            continue;
        owners << l->m_ownernumber;
        plan.entries.push_back({legs::ownerNameOrNumber(*l), l, 0});
    }
    const QString one = plan.entries.size() == 1 ? withName(chat, plan.entries.front().title) : QString();
    return finish(plan, one);
}

MenuPlan UIActiveCall::patchMenuForTransfer() const {
    MenuPlan plan;
    plan.title = tools::translate(".accall.mnu.transfer");
    if (!isEnabledForTransfer())
        return plan;
    const bool barged = anyBargedIn();
    QStringList owners;
    for (const auto& l : m_calls) {
        if (l->m_queue >= 1 || l->m_state != legs::Connected || !legs::isEnabledForTransfer(*l) ||
            owners.contains(l->m_ownernumber) || (barged && isMine(*l)))
            continue;
        owners << l->m_ownernumber;
        plan.entries.push_back({legs::otherNameOrNumber(*l), l, 0});
    }
    const QString one =
        plan.entries.size() == 1 ? withName(plan.title, plan.entries.front().title) : QString();
    return finish(plan, one);
}

MenuPlan UIActiveCall::patchMenuForDivert() const {
    MenuPlan plan;
    plan.title = tools::translate(".accall.mnu.divert");
    if (!isEnabledForDivert())
        return plan;
    const bool barged = anyBargedIn();
    QStringList owners;
    for (const auto& l : m_calls) {
        if (l->m_queue >= 1 || !legs::isEnabledForDivert(*l) || owners.contains(l->m_ownernumber) ||
            (barged && isMine(*l)))
            continue;
        owners << l->m_ownernumber;
        plan.entries.push_back({legs::ownerNameOrNumber(*l), l, 0});
    }
    const QString one = plan.entries.size() == 1
                            ? withName(plan.title, legs::otherNameOrNumber(*plan.entries.front().call))
                            : QString();
    return finish(plan, one);
}

void UIActiveCall::refreshNames() {
    SwitchboardServices& svc = SwitchboardServices::instance();
    if (auto c = svc.lookupNumber(m_caller))
        m_callerName = tools::stringGetDisplayNumberName(m_caller, c->getDisplayNameBridged());
    if (auto c = svc.lookupNumber(m_callee))
        m_calleeName = tools::stringGetDisplayNumberName(m_callee, c->getDisplayNameBridged());
}
