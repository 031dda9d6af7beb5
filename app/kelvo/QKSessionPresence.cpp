// Bridges and presence groups pushed by the PBX into the bridges map and the contacts store; the bridge view
// refreshes, the web-client links and the extension-changed event.
#include "app/core/MainLoop.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKText.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

const QString kFavoritesMark = QStringLiteral("___FAVORITES___");

// A group's name as shown; sets the favourites mark on the group.
QString groupName(const std::string& raw, PresenceGroup& group) {
    // The mark counts only as a prefix, and whatever follows it is dropped: the whole name becomes
    // the translated favourites label in capitals. The flag is only ever set here, not reset, so
    // callers pass a group they have just created.
    QString name = recordText(raw);
    if (name.startsWith(kFavoritesMark)) {
        group.bIsFavorites = true;
        name = QKHub::translated(".favorites").toUpper();
    }
    return name;
}

// Builds a contact that is not in the store yet. The caller has to keep it in its added list,
// where findAdded matches it by contactid, and pass that list to addContacts at the end.
ContactPtr newMemberContact(const GroupMember& m) {
    ContactPtr c = ContactPhonebookItem::create();
    c->kelvoid = m.id();
    c->contactid = m.id();
    c->firstname = textOrNull(m.firstname());
    c->lastname = textOrNull(m.lastname());
    c->setExtension(textOrNull(m.extensionnumber()));
    c->setDef_email(textOrNull(m.emailaddress()));
    c->setDef_mobile(textOrNull(m.mobilenumber()));
    return c;
}

// A member listed in two groups of one record gets one contact: the store learns of new ones only at the end.
ContactPtr findAdded(const std::vector<ContactPtr>& added, int32_t id) {
    // Say member 7 is new and sits in two groups: the first pass misses here and adds it, the
    // second misses in the store but hits here, so both presence items point to the same contact.
    for (const ContactPtr& c : added) {
        if (c->contactid == id) {
            return c;
        }
    }
    return nullptr;
}

// The temporarily changed status's fields present in a member, as they come; answers whether any was.
bool copyOverride(PresenceItem& i, const GroupMember& m) {
    bool any = false;
    // The field is passed as a pointer to member so that writableOverride() is called only for a
    // value that is present; a member without override fields leaves the item's override
    // untouched.
    auto str = [&](bool has, const std::string& s, QString PresenceItem::Override::*field) {
        if (has) {
            i.writableOverride().*field = recordText(s);
            any = true;
        }
    };
    using O = PresenceItem::Override;
    str(m.has_overridecurrentprofile(), m.overridecurrentprofile(), &O::currentProfile);
    str(m.has_overridecurrentstatus(), m.overridecurrentstatus(), &O::currentStatus);
    str(m.has_overridecurrentprofileinternalname(), m.overridecurrentprofileinternalname(),
        &O::currentProfileInternalName);
    str(m.has_overrideattacheddata(), m.overrideattacheddata(), &O::attachedData);
    str(m.has_overridenumber(), m.overridenumber(), &O::dest);
    if (m.has_overridefwdtype()) {
        i.writableOverride().type = int(m.overridefwdtype());
        any = true;
    }
    return any;
}

// Presence fields of a complete member: absent fields become null.
void copyFull(PresenceItem& i, const GroupMember& m) {
    i.fwcurprofile = textOrNull(m.currentprofile());
    i.fwcurstatus = textOrNull(m.currentstatus());
    i.currentProfileInternalName = recordText(m.currentprofileinternalname());
    i.awayDest = textOrNull(m.awaynumber());
    i.awayType = m.has_awayfwdtype() ? std::optional<int>(int(m.awayfwdtype())) : std::nullopt;
    i.overrideProfileEnabled =
        m.has_statustemporarilychanged() ? std::optional<bool>(m.statustemporarilychanged()) : std::nullopt;
    // Clearing has to come before the copy, which writes present fields only: the other way round,
    // the values just received would be wiped.
    i.clearOverride();
    copyOverride(i, m);
}

// An absent flag leaves the item's value as it was, which is why both the full and the partial
// path can use this.
void copyFlags(PresenceItem& i, const GroupMember& m) {
    if (m.has_isdnd())
        i.bDND = m.isdnd();
    if (m.has_isbusy())
        i.bBusy = m.isbusy();
    if (m.has_isregistered())
        i.bRegistered = m.isregistered();
}

// Presence fields of a partial member, as they come; answers whether any was present.
bool copyPartial(PresenceItem& i, const GroupMember& m) {
    bool changed = false;
    auto str = [&changed](bool has, const std::string& s, QString& field) {
        if (has) {
            field = recordText(s);
            changed = true;
        }
    };
    str(m.has_currentprofile(), m.currentprofile(), i.fwcurprofile);
    str(m.has_currentstatus(), m.currentstatus(), i.fwcurstatus);
    str(m.has_currentprofileinternalname(), m.currentprofileinternalname(), i.currentProfileInternalName);
    if (m.has_awaynumber()) {
        i.awayDest = textOrNull(m.awaynumber());
        changed = true;
    }
    // The type and the temporary-change flag are optionals in the item, so an absent one stays
    // unset and can be told apart from a received 0 or false.
    if (m.has_awayfwdtype()) {
        i.awayType = int(m.awayfwdtype());
        changed = true;
    }
    if (m.has_statustemporarilychanged()) {
        i.overrideProfileEnabled = m.statustemporarilychanged();
        changed = true;
    }
    // The call stands on the left on purpose: with changed first, the || would skip copyOverride
    // as soon as an earlier field had been present, and the override values would be lost.
    changed = copyOverride(i, m) || changed;
    if (m.has_isregistered() || m.has_isbusy() || m.has_isdnd()) {
        copyFlags(i, m);
        changed = true;
    }
    return changed;
}

}  // namespace

// Takes one bridge record. The bridge's own fields are merged into the map first, then the groups
// are handled by action: Updated goes to updateBridge, FullUpdate to fillBridge, and with another
// action only the bridge's own fields count.
void QKSession::onGotBridge(const Groups& rec) {
    const int action = rec.action();
    BridgesMap& map = bridgesMap();
    QKHub& hub = QKHub::instance();
    // A record that says the bridge is not allowed is treated as a deletion whatever its action
    // is; a record without that field is not. The contacts are fetched again only if deleteBridge
    // reports true.
    if (action == Deleted || (rec.has_isallowed() && !rec.isallowed())) {
        if (map.deleteBridge(recordText(rec.bridgenumber()), contactsMap())) {
            getContacts2(true);
        }
        return;  // the views see it on their next refresh
    }
    auto fresh = std::make_shared<NSBridge>();
    fresh->m_bLocal = rec.fromlocalpbx();
    if (rec.has_bridgenumber())
        fresh->m_vex = recordText(rec.bridgenumber());
    if (rec.has_remotepbx())
        fresh->m_name = recordText(rec.remotepbx());
    if (fresh->m_name.isNull() && fresh->m_bLocal)
        fresh->m_name = QKHub::translated(".myoffice");
    if (rec.has_isconnected())
        fresh->m_bConnected = rec.isconnected();
    if (rec.has_prefix())
        fresh->setPrefix(recordText(rec.prefix()));
    // From here on the code works with the bridge the map returns and not with fresh, so groups
    // get attached to the map's entry.
    const BridgePtr bridge = map.mergeBridge(fresh);
    // A record without groups only changes the bridge's own fields; it stops here, before the
    // folder requests and the view notifications below.
    if (rec.items_size() == 0) {
        return;
    }
    if (action == Updated) {
        updateBridge(rec, bridge);
        return;
    }
    if (action != FullUpdate) {
        return;
    }
    // The groups must be in place before the views are told below, since a view that refreshes
    // reads them from the bridge.
    fillBridge(rec, bridge);
    if (hub.isViewOpen(QKView::RecordingsTab)) {
        cmdGetFolder(FolderRecordings);
    }
    if (hub.isViewOpen(QKView::GreetingsWindow)) {
        cmdGetFolder(FolderGreetings);  // the file list; the selection has its own requests
    }
    // Before the session has its full information the groups are stored, but the bridge views are
    // not told yet.
    if (m_bGotFullInfo) {
        hub.notifyView(QKViewEvent::Bridges, *this);
    }
    if (rec.fromlocalpbx()) {
        notifyPostLocalBridge();
    }
}

// Builds the complete group list of a bridge from a full record and hands it over in one call.
// Contacts already in the store are reused and changed through store.modify; new ones are gathered
// in added and reach the store only after the loop.
void QKSession::fillBridge(const Groups& rec, const BridgePtr& bridge) {
    ContactsMap& store = contactsMap();
    std::vector<PresenceGroupPtr> groups;
    std::vector<ContactPtr> added;
    for (const Group& g : rec.items()) {
        PresenceGroupPtr p = PresenceGroup::create();
        p->bridge = bridge;
        p->bridgeId = bridge->m_vex;
        p->groupid = g.id();
        const QString name = groupName(g.name(), *p);
        // The own group is recognised by the exact name DEFAULT, case included. A favourites group
        // is ruled out first because its name is a translated text, which must not be mistaken for
        // that mark.
        if (!p->bIsFavorites && name == QLatin1String("DEFAULT")) {
            m_myGroupId = g.id();
        }
        p->name = name;
        for (const GroupMember& m : g.members().items()) {
            // A member without an extension number gets neither a contact nor a presence item.
            if (m.extensionnumber().empty()) {
                continue;
            }
            auto item = std::make_shared<PresenceItem>();
            // The order matters: the store first, then the contacts added during this record, and
            // only then a new one. Without the second step a member of two groups would be created
            // twice.
            ContactPtr c = store.lookupNumberById(m.id(), bridge.get(), false);
            if (!c) {
                c = findAdded(added, m.id());
            }
            if (!c) {
                c = newMemberContact(m);
                added.push_back(c);
            }
            item->pbitem = c;
            item->contactid = m.id();
            item->group = p;
            copyFull(*item, m);
            copyFlags(*item, m);
            if (m.has_connections()) {
                onGotLocalConnections(item, m.connections(), -2, -2);
            }
            QString availability;
            // The status is asked for only after the profile fields, the flags and the connections
            // have been put into the item, so it reflects the whole record.
            const QString fwstatus = item->getFwStatus(&availability);
            store.modify(c, [&](ContactPhonebookItem& rc) {
                // A contact holds one group name, and each group that lists the member overwrites
                // it: listed in Sales and then in Support, the contact ends up with Support.
                rc.group = name;
                if (m.has_chatstatus())
                    rc.chatStatus = int32_t(m.chatstatus());
                rc.setBridge(bridge);
                rc.setFwstatus2(fwstatus);
                rc.setAvailability(availability);
            });
            item->computeImage();
            p->items.push_back(item);
        }
        groups.push_back(p);
    }
    // Handed over after the loop, so that m_myGroupId already holds an own group found in this
    // same record.
    bridge->onQKGotFullGroups(groups, m_myGroupId);
    // Known contacts were changed in place above; the contact list is fetched again only when new
    // ones were added.
    if (!added.empty()) {
        store.addContacts(added, false);
        getContacts2(true);
    }
    QKHub::instance().notifyView(QKViewEvent::ChatStatusChanged, *this);
}

// Applies a partial record group by group and member by member. The four flags gather what has
// changed, so that the refreshes at the end run at most once per record, however many members it
// has. The bridge gets the collected groups first, then leaving contacts are released, then new
// ones are added.
void QKSession::updateBridge(const Groups& rec, const BridgePtr& bridge) {
    ContactsMap& store = contactsMap();
    bool contactsChanged = false, bridgeChanged = false, callsChanged = false, chatChanged = false;
    std::vector<PresenceGroupPtr> updates;
    std::vector<ContactPtr> added;
    std::vector<int32_t> leaving;
    for (const Group& g : rec.items()) {
        PresenceGroupPtr p = PresenceGroup::create();
        p->bridge = bridge;
        p->bridgeId = bridge->m_vex;
        p->groupid = g.id();
        p->deleteit = g.action() == Deleted;
        // The name stays null when the record has none. That null means unchanged further down:
        // the contact's group text is then left alone.
        QString name;
        if (g.has_name()) {
            name = groupName(g.name(), *p);
            p->name = name;
            bridgeChanged = true;
        }
        // When the group held as the user's own is deleted, the id goes back to 0 until another
        // group named DEFAULT arrives.
        if (m_myGroupId == p->groupid && p->deleteit) {
            m_myGroupId = 0;
        } else if (name == QLatin1String("DEFAULT")) {
            m_myGroupId = p->groupid;
        }
        // A deleted group is passed on with its id and the delete mark, and its members are not
        // read. All four flags are raised because its members, their calls and their chat state
        // may all have to leave the views.
        if (p->deleteit) {
            updates.push_back(p);
            if (bridge->m_bLocal) {
                onLocalGroupDeleted(bridge, p->groupid);
            }
            contactsChanged = bridgeChanged = callsChanged = chatChanged = true;
            continue;
        }
        for (const GroupMember& m : g.members().items()) {
            auto item = std::make_shared<PresenceItem>();
            item->deleteit2 = m.action() == Deleted;
            item->contactid = m.id();
            item->group = p;
            if (item->deleteit2 || m.action() == Inserted) {
                contactsChanged = chatChanged = true;
            }
            ContactPtr c;
            // A full member replaces its presence fields and may create a contact. The other
            // actions, deletion included, carry only some fields and never create one.
            if (m.action() == FullUpdate) {
                c = store.lookupNumberById(m.id(), bridge.get(), false);
                if (!c) {
                    c = findAdded(added, m.id());
                }
                if (!c) {
                    c = newMemberContact(m);
                    added.push_back(c);
                    klv(m_nSession, QStringLiteral("contact update miss [%1][%2][%3][%4]")
                                        .arg(m.id())
                                        .arg(recordText(m.extensionnumber()), recordText(m.firstname()),
                                             recordText(m.lastname())));
                    // Raising contactsChanged here is what gets the new contact into the store:
                    // addContacts at the end runs only under that flag.
                    contactsChanged = chatChanged = true;
                }
                klv(m_nSession, QStringLiteral("memberid %1 in group full updated %2 [%3]")
                                    .arg(m.id())
                                    .arg(p->groupid)
                                    .arg(actionAsText(m.action())));
                copyFull(*item, m);
                copyFlags(*item, m);
            } else {
                bool changed =
                    m.has_firstname() || m.has_lastname() || m.has_mobilenumber() || m.has_emailaddress();
                if (m.has_firstname() || m.has_lastname()) {
                    chatChanged = true;
                }
                // As in copyPartial, the call comes first so that a changed name does not stop the
                // presence fields from being copied.
                changed = copyPartial(*item, m) || changed;
                // A connections list that is present but empty does not count as a change, here or
                // at the call handling below.
                if (m.has_connections() && m.connections().items_size() > 0) {
                    changed = true;
                }
                if (m.has_chatstatus()) {
                    changed = chatChanged = true;
                }
                // A deleted or inserted member has already raised contactsChanged, so it passes
                // this test even if it carries no other field.
                if (!changed && !contactsChanged) {
                    continue;
                }
                // A member leaving one group keeps its contact while another group lists it: the contact is
                // released after the update, not deleted here.
                c = store.lookupNumberById(m.id(), bridge.get(), false);
                // The id is noted even when no contact was found; whether there is anything to
                // release is settled after the loop.
                if (item->deleteit2) {
                    leaving.push_back(m.id());
                }
                // An unknown member is skipped unless it is leaving. A leaving one goes on with a
                // null contact, so the bridge still learns that it has to go from the group; hence
                // the null check on c below.
                if (!c && !item->deleteit2) {
                    continue;
                }
                if (c) {
                    store.modify(c, [&](ContactPhonebookItem& rc) {
                        // Writes a name only when it is present and different, so a record that
                        // repeats known values does not cause the contacts to be fetched again.
                        auto replace = [&](bool has, const std::string& s, QString& field) {
                            const QString v = recordText(s);
                            if (has && v != field) {
                                field = v;
                                contactsChanged = true;
                            }
                        };
                        replace(m.has_firstname(), m.firstname(), rc.firstname);
                        replace(m.has_lastname(), m.lastname(), rc.lastname);
                        if (m.has_emailaddress() && recordText(m.emailaddress()) != rc.def_email()) {
                            rc.setDef_email(recordText(m.emailaddress()));
                            contactsChanged = true;
                        }
                        if (m.has_mobilenumber() && recordText(m.mobilenumber()) != rc.def_mobile()) {
                            rc.setDef_mobile(recordText(m.mobilenumber()));
                            contactsChanged = true;
                        }
                    });
                }
            }
            item->pbitem = c;
            if (c) {
                store.modify(c, [&](ContactPhonebookItem& rc) {
                    if (m.has_chatstatus())
                        rc.chatStatus = int32_t(m.chatstatus());
                    // Only a group whose name came with this record renames the contact's group; a
                    // null name would otherwise blank it.
                    if (!p->name.isNull())
                        rc.group = p->name;
                    rc.setBridge(bridge);
                });
            }
            if (m.has_connections() && m.connections().items_size() > 0) {
                onGotLocalConnections(item, m.connections(), -2, -2);
                callsChanged = true;
            }
            item->computeImage();
            p->items.push_back(item);
        }
        // A group that brings no member, no name and no contact change is not worth passing to the
        // bridge.
        if (contactsChanged || !p->items.empty() || !p->name.isNull()) {
            updates.push_back(p);
        } else {
            contactsChanged = false;
        }
    }
    // The bridge is not called with an empty list. If it answers true, contacts, calls and chat
    // are refreshed even where the loop itself saw no reason.
    if (!updates.empty() && bridge->onQKGotUpdatedGroups(updates, m_myGroupId)) {
        contactsChanged = callsChanged = chatChanged = true;
    }
    // This has to follow onQKGotUpdatedGroups: before it, the bridge still lists the member in the
    // group it is leaving. If member 12 leaves group 3 but stays in group 5, its contact can be
    // kept. An id may occur twice when a member leaves two groups in one record.
    for (int32_t id : leaving) {
        if (bridgesMap().releaseMemberContact(bridge, id, store)) {
            contactsChanged = true;
        }
    }
    if (contactsChanged) {
        // The list may be empty here, as when only a name changed; the contacts are then just
        // fetched again.
        store.addContacts(added, false);
        getContacts2(true);
    }
    if (bridgeChanged) {
        bridgesMap().bridgeUpdated();
    }
    if (callsChanged) {
        getActiveCalls(false);
    }
    if (chatChanged) {
        QKHub::instance().notifyView(QKViewEvent::ChatStatusChanged, *this);
    }
}

// Runs its announcements once per directory, however many local bridge records arrive.
void QKSession::notifyPostLocalBridge() {
    QKDirectory& dir = *m_directory;
    if (dir.localBridgePosted) {
        return;
    }
    // Set before the calls below, so that a view or handler that leads back here returns at once
    // instead of announcing again.
    dir.localBridgePosted = true;
    QKHub::instance().notifyView(QKViewEvent::ConferenceWindowBridges, *this);
    dir.contacts.updateNewV15ConferenceWindow();
    if (m_handlers) {
        m_handlers->onLocalBridgePosted(*this);
    }
}

// Sends nothing to the PBX: the bridges are pushed by it, so a refresh only tells the views to
// read the map again.
void QKSession::getBridges() {
    QKHub::instance().notifyView(QKViewEvent::Bridges, *this);
}

void QKSession::getWebBridges() {
    QKHub::instance().notifyView(QKViewEvent::ConferenceWindowBridges, *this);
    contactsMap().updateNewV15ConferenceWindow();
}

// Even a forced call does nothing until the session has its full information.
void QKSession::getPresence(bool force) {
    // Unforced updates wait for the periodic refresh.
    if (force && m_bGotFullInfo) {
        QKHub::instance().notifyView(QKViewEvent::Bridges, *this);
    }
}

// Appends to the caller's list without clearing it. Both links are built from the session's server
// base, which takes the place of %1.
void QKSession::getWebclientLinks(std::vector<WebclientLink>& links) const {
    links.push_back(
        {QStringLiteral("%1/webclient/#/schedulemeeting/conferences/editor/new/1").arg(m_strServerBase), 2});
    links.push_back(
        {QStringLiteral("%1/webclient/#/schedulemeeting/conferences/list").arg(m_strServerBase), 1});
}

void QKSession::onGotExtensionChanged(const ResponseExtensionsChanged& event) {
    if (!event.has_type()) {
        return;
    }
    const int type = event.type();
    // Changes to plain extensions, queues and ring groups do not cause a new request; other types
    // fetch the extensions again. An event without a type is ignored above.
    if (type != DnExtension && type != DnQueue && type != DnRingGroup) {
        cmdGetExtensions();
    }
}

void QKSession::onGotBLFs(const QString& text) {
    if (m_bClosing || !QKHub::instance().isViewOpen(QKView::BusyLampPanel)) {
        return;
    }
    // The session may end within the delay: find it again by number.
    const int number = m_nSession;
    // The task captures the number and a copy of the text, not this, so it holds no pointer to a
    // session that may be gone. Closing and the open panel are checked again inside, because both
    // can change during the 100 ms.
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), nullptr, [number, text] {
        QKHub& hub = QKHub::instance();
        QKSession* s = hub.qkGetSession(number);
        if (s && !s->isClosing() && hub.isViewOpen(QKView::BusyLampPanel)) {
            hub.onGotBLFs(text);
        }
    });
}
