/*
 * Answers the switchboard's questions about ringing lines and keeps its choices in the active
 * account. The line calls fetch the line manager anew through a stored function and pass the
 * request on, while the storage calls ask the accounts manager for the current account. Both
 * lookups may come back null: an action then does nothing, and a query answers false or an empty
 * list. Bridges are turned into nested variant maps before they reach the account, queue ids into
 * a plain variant list.
 */
#include "app/main/AppSwitchboardServices.h"

#include "app/accounts/SIPAccountProfile.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/core/CoreLog.h"
#include "app/lines/PhoneLine.h"
#include "app/lines/PhoneLineManager.h"
#include "app/model/SwitchboardBridge.h"

#include <QVariantMap>

namespace {
constexpr int kRinging = 4;  // a line's call status while an incoming call rings
}

AppSwitchboardServices::AppSwitchboardServices(std::function<PhoneLineManager*()> lines,
                                               SIPAccountsManager& accounts)
    : m_lines(std::move(lines)), m_accounts(accounts) {}

// A caller matches only when the line's status is ringing and its remote extension equals the
// number exactly: a line ringing from 101 answers true for 101 and false for 0101.
bool AppSwitchboardServices::canPickupIncomingCallFrom(const QString& number) const {
    const PhoneLineManager* lines = m_lines ? m_lines() : nullptr;
    // Without the second test an empty number would match a ringing line whose remote extension is
    // empty.
    if (!lines || number.isEmpty())
        return false;
    // The first null from line(i) ends the walk, so no line count is needed.
    for (int i = 0; const PhoneLine* line = lines->line(i); ++i)
        if (line->m_nVCECallStatus == kRinging && line->m_callRemoteExt == number)
            return true;
    return false;
}

void AppSwitchboardServices::pickupIncomingCallFrom(const QString& number) {
    if (PhoneLineManager* lines = m_lines ? m_lines() : nullptr)
        lines->pickupIncomingCallFrom(number);
}

void AppSwitchboardServices::transferCallFrom(const QString& number, int32_t legId, const QString& owner) {
    if (PhoneLineManager* lines = m_lines ? m_lines() : nullptr)
        lines->transferCallFrom(number, legId, owner);
}

void AppSwitchboardServices::divertIncomingCallFrom(const QString& number, int32_t legId,
                                                    const QString& owner) {
    if (PhoneLineManager* lines = m_lines ? m_lines() : nullptr)
        lines->divertIncomingCallFrom(number, legId, owner);
}

bool AppSwitchboardServices::hasActiveAccount() const {
    return m_accounts.getCurrentActiveAccount() != nullptr;
}

QVariantList AppSwitchboardServices::bridgesToStore(const SwitchboardLists& lists) {
    QVariantList out;
    for (const auto& bridge : lists.m_swBridges) {
        // Null entries are skipped here and among the groups; a bridge with no usable group is
        // still written, with an empty list.
        if (!bridge)
            continue;
        QVariantList groups;
        for (const auto& g : bridge->m_groups)
            if (g)
                groups << QVariantMap{{QStringLiteral("id"), g->m_groupid},
                                      {QStringLiteral("name"), g->m_name},
                                      {QStringLiteral("show"), g->m_bShow},
                                      {QStringLiteral("expanded"), g->m_bExpanded}};
        out << QVariantMap{{QStringLiteral("vex"), bridge->m_vex},
                           {QStringLiteral("name"), bridge->m_name},
                           {QStringLiteral("show"), bridge->m_bShow},
                           {QStringLiteral("groups"), groups}};
    }
    return out;
}

void AppSwitchboardServices::saveSwitchboardBridges() {
    SIPAccountProfile* account = m_accounts.getCurrentActiveAccount();
    const SwitchboardLists* lists = switchboardLists();
    if (!account || !lists)
        return;
    if (!account->saveSwitchboardBridges(bridgesToStore(*lists)))
        corelog::write(QStringLiteral("ACC: cannot save switchboard bridges"));
}

std::vector<int> AppSwitchboardServices::storedQueues() const {
    std::vector<int> ids;
    if (const SIPAccountProfile* account = m_accounts.getCurrentActiveAccount()) {
        QVariantList stored;
        account->getQueues(stored);
        for (const QVariant& v : stored) {
            bool ok = false;
            const int id = v.toInt(&ok);
            // toInt reports through ok whether the value converts: a stored "12" gives 12, while
            // "abc" is dropped rather than read as queue 0.
            if (ok)
                ids.push_back(id);
        }
    }
    return ids;
}

void AppSwitchboardServices::saveQueues(const std::vector<int>& ids) {
    SIPAccountProfile* account = m_accounts.getCurrentActiveAccount();
    if (!account)
        return;
    QVariantList list;
    // With no ids the loop adds nothing and the empty list still goes to the account, so
    // collapsing the last queue is passed on too.
    for (int id : ids)
        list << id;
    account->saveQueues(&list);
}
