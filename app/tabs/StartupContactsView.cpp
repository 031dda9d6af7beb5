/*
 * Keeps the contacts table's rows as shared pointers to the store's records and turns them into
 * cells, tooltips, search hits and menu states. First showing hooks the tab up and asks the
 * session for contacts; a list handed to onQKGotFullContacts is filtered and freed of duplicates,
 * then the search is redone and the selection put back. The tab counts as disconnected from
 * configure() until such a list comes. Losing the connection keeps the rows under offline bullets,
 * whereas a null list empties them. Plain rows and search results share one cell routine and so
 * look alike.
 */
#include "app/tabs/StartupContactsView.h"

#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/StartupTrace.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/tabs/ContactKey.h"

#include <QSet>
#include <algorithm>

StartupContactsView::StartupContactsView(TabDeps& deps, QWidget* parent) : TabListBase(deps, parent) {
    setColumns(
        {{"bullet", QString()}, {"name", trKey(".pre.col.name")}, {"mobile", trKey(".cnt.col.mobile")}});
    addBarButton("add", "add_white", ".addcontact", [this] { doAdd(); });
    addMenuItem(CallExt, [this] {
        if (auto c = selected())
            c->doCallExtension();
    });
    addSubmenuItem(CallMobile);
    addMenuItem(LeaveVoicemail, [this] {
        if (auto c = selected())
            c->doLeaveVoicemail();
    });
    addMenuItem(Conference, [this] {
        if (auto c = selected())
            c->doConference();
    });
    addMenuItem(Intercom, [this] {
        if (auto c = selected())
            c->doCallIntercom();
    });
    addMenuItem(Chat, [this] {
        // As the presence tab: every selected contact that can chat, each extension once.
        std::vector<ContactPtr> partners;
        // The first selected record of an extension wins. Records whose full extension is empty
        // share one key, so just the first of them is taken.
        QSet<QString> seen;
        for (const ContactPtr& c : selectedAll()) {
            if (!c->isEnabledForChat() || seen.contains(c->getFullExtension()))
                continue;
            seen.insert(c->getFullExtension());
            partners.push_back(c);
        }
        if (!partners.empty())
            ModelServices::instance().openChatWindow(partners, ModelServices::instance().accountKey(), true);
    });
    addMenuItem(Edit, [this] {
        if (auto c = selected())
            c->doEdit();
    });
    addMenuItem(Add, [this] { doAdd(); });
    addMenuItem(SendMail, [this] {
        if (auto c = selected())
            c->doMail();
    });
}

void StartupContactsView::configure() {
    StartupView::configure(trKey(".contacts"), false);
    m_items.clear();
    m_bHasGroup = false;
    m_bConnectionLost = true;
    onKeyboardShowChanged(m_deps.hub && m_deps.hub->keypadShown());
}

ContactPtr StartupContactsView::contactAt(int row) const {
    return row >= 0 && row < int(m_items.size()) ? m_items[size_t(row)] : nullptr;
}

ContactPtr StartupContactsView::selected() const {
    return getTableObjectForSelectedRow().value<ContactPtr>();
}

std::vector<ContactPtr> StartupContactsView::selectedAll() const {
    std::vector<ContactPtr> out;
    for (const QVariant& v : getTableSelection())
        out.push_back(v.value<ContactPtr>());
    return out;
}

// Compares pointers, not contents: if the store comes with a new object for the same person, it is
// not the row that was selected.
bool StartupContactsView::isTheSameSelection(const QVariant& kept, const QVariant& row) const {
    return kept.value<ContactPtr>() == row.value<ContactPtr>();
}

void StartupContactsView::onQKGotFullContacts(const std::vector<ContactPtr>* contacts) {
    m_bConnectionLost = contacts == nullptr;
    enableSearchBar(contacts != nullptr);
    // Taken before the rows are cleared and set again after refreshSearch, so that it is matched
    // with the new rows and not the old ones.
    const QVariantList kept = getTableSelection();
    m_items.clear();
    m_bHasGroup = contacts != nullptr;
    if (contacts) {
        ContactKeySet seen;
        m_items.reserve(contacts->size());
        for (const ContactPtr& c : *contacts) {
            if (!c)
                continue;
            const int32_t id = c->contactid;
            // Lets through -2, -3 and all positive ids; 0, -1 and -4 are dropped. A positive id
            // must also carry the company extension flag: 7 without it is dropped, -2 without it
            // stays.
            if (!(id == -2 || id == -3 || id > 0))
                continue;
            if (id > 0 && !c->bIsCompanyExtension)
                continue;
            // second is true just for a key not met before, so of several records with one key the
            // first in the store's order stays.
            if (seen.insert(ContactKey::of(c)).second)
                m_items.push_back(c);
        }
    }
    refreshSearch();
    setTableSelection(kept);
    // Static, so the trace mark is set once per process, by the first list that leaves a row, and
    // not once per tab.
    static bool firstRows = true;
    if (firstRows && !m_items.empty()) {
        firstRows = false;
        startup::mark("contacts tab filled");
    }
}

// Sorts the search results if given, else the tab's own rows. Each name is fetched once and kept
// beside its row: sorting 1000 rows takes about 10000 comparisons, which would otherwise fetch
// some 20000 names instead of 1000.
void StartupContactsView::onListSortChanged(QVariantList* results) {
    const auto byName = [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    };
    if (results) {
        std::vector<std::pair<QString, QVariant>> keyed;
        keyed.reserve(size_t(results->size()));
        // as_const keeps the loop from detaching the shared list. Entries without a contact are
        // left out, so the list may come back shorter.
        for (const QVariant& v : std::as_const(*results))
            if (const ContactPtr c = v.value<ContactPtr>())
                keyed.emplace_back(c->getDisplayNameForContacts(), v);
        std::sort(keyed.begin(), keyed.end(), byName);
        results->clear();
        for (auto& k : keyed)
            results->append(k.second);
        reloadTable();
        return;
    }
    std::vector<std::pair<QString, ContactPtr>> keyed;
    keyed.reserve(m_items.size());
    for (const ContactPtr& c : m_items)
        keyed.emplace_back(c->getDisplayNameForContacts(), c);
    std::sort(keyed.begin(), keyed.end(), byName);
    for (size_t i = 0; i < keyed.size(); ++i)
        m_items[i] = keyed[i].second;
    reloadTable();
}

// Tries the fields in turn and stops at the first hit. Numbers are compared character by
// character, so typing 5551 does not find 555-1; an empty text matches every contact.
bool StartupContactsView::matchesSearch(const ContactPhonebookItem& c, const QString& text) {
    if (c.getDisplayName().contains(text, Qt::CaseInsensitive))
        return true;
    if (c.getFullExtension().contains(text))
        return true;
    for (int p = ContactPhonebookItem::Mobile; p < ContactPhonebookItem::PhoneCount; ++p)
        if (c.phone(p).contains(text))
            return true;
    if (c.opt_businessfax().contains(text) || c.opt_homefax().contains(text))
        return true;
    return c.getEmail().contains(text, Qt::CaseInsensitive);
}

void StartupContactsView::tableFillSearch(QVariantList& results, const QString& text) {
    for (const ContactPtr& c : m_items)
        if (matchesSearch(*c, text))
            results.append(QVariant::fromValue(c));
}

QVariant StartupContactsView::tableGetObjectValueForColumnInSearch(const QVariantList& results,
                                                                   const QString& column, int row) const {
    return cellValue(results.value(row).value<ContactPtr>(), column);
}

// The reload is needed because cellValue reads m_bConnectionLost when a cell is asked for; without
// it the old bullets would stay on screen.
void StartupContactsView::onConnectionLost() {
    m_bConnectionLost = true;
    enableSearchBar(false);
    reloadTable();
}

void StartupContactsView::onPhonebookSourceChanged() {
    if (m_deps.session && m_deps.session->exists())
        m_deps.session->getContacts2(false);
}

void StartupContactsView::doAdd() {
    ContactPhonebookItem::create()->doEdit();
}

QVariant StartupContactsView::tableGetObjectValueForRow(int row) const {
    const ContactPtr c = contactAt(row);
    return c ? QVariant::fromValue(c) : QVariant();
}

QVariant StartupContactsView::tableGetObjectValueForColumn(const QString& column, int row) const {
    return cellValue(contactAt(row), column);
}

QVariant StartupContactsView::cellValue(const ContactPtr& c, const QString& column) const {
    if (!c)
        return {};
    if (column == "bullet") {
        if (m_bConnectionLost)
            return imageCell(ModelServices::instance().imageName(ModelImage::StatusOffline));
        const ImageRef img = c->getImage();
        return img.photo.isNull() ? imageCell(img.name) : QVariant(QPixmap::fromImage(img.photo));
    }
    if (column == "name")
        return c->getDisplayNameForContacts();
    if (column == "mobile")
        return c->getMobileOrMail();
    return {};
}

QString StartupContactsView::tableGetTooltipForColumn(const QString& column, int row,
                                                      const QVariantList* results) const {
    const ContactPtr c = results ? results->value(row).value<ContactPtr>() : contactAt(row);
    // While offline there is no tooltip, as each bullet is then the same image and no longer
    // stands for the contact.
    return c && column == "bullet" && !m_bConnectionLost ? c->getContactTypeName() : QString();
}

bool StartupContactsView::onListOpenSelectedRow() {
    const ContactPtr c = selected();
    return c && c->doEdit();
}

void StartupContactsView::validateMenuItem(QAction* item, int tag) {
    const ContactPtr c = selected();
    const auto all = selectedAll();
    const bool one = all.size() == 1;
    if (validateContactItem(item, tag, c, one))
        return;
    switch (tag) {
        case Conference:
            item->setText(trKey(".cnt.conference") + "...");
            item->setEnabled(c && one && c->isEnabledForConference());
            break;
        case Chat:
            item->setText(trKey(".cnt.chat") + "...");
            // One contact able to chat is enough, as the handler skips the others; Conference and
            // SendMail act on a single contact and so need exactly one.
            item->setEnabled(c && std::any_of(all.begin(), all.end(),
                                              [](const ContactPtr& x) { return x->isEnabledForChat(); }));
            break;
        case Edit:
            item->setText(trKey(".shconf.edit") + "...");
            item->setEnabled(c && c->isEnabledForEdit());
            break;
        case Add:
            item->setText(trKey(".addcontact") + "...");
            item->setEnabled(m_deps.session && m_deps.session->isLogged());
            break;
        case SendMail:
            item->setText(trKey(".cnt.sendmail") + "...");
            item->setEnabled(c && one && c->isEnabledForMail());
            break;
        default:
            item->setEnabled(c != nullptr);
    }
}

// Hooks the tab up before asking for contacts, so that the answer finds a view to go to.
void StartupContactsView::onWindowWillFirstShow() {
    QKViewSlots::instance().contactsTab = this;
    if (theEngine)
        theEngine->m_contactsView.set(static_cast<IHubView*>(this), this);
    onPhonebookSourceChanged();
}

// Clears each hook only while it still points here, so that closing this tab does not cut off
// another one that has taken its place.
void StartupContactsView::onWindowWillClose() {
    if (QKViewSlots::instance().contactsTab == this)
        QKViewSlots::instance().contactsTab = nullptr;
    if (theEngine && theEngine->m_contactsView.object() == this)
        theEngine->m_contactsView.clear();
    m_items.clear();
    TabListBase::onWindowWillClose();
}
