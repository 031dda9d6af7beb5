#include "app/tabs/StartupVoicemailsView.h"

#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/mainwindow/ListDates.h"

#include <algorithm>

StartupVoicemailsView::StartupVoicemailsView(TabDeps& deps, QWidget* parent) : TabPlayerList(deps, parent) {
    setColumns({{"state", QString()},
                {"name", trKey(".vm.col.name")},
                {"date", trKey(".vm.col.date")},
                {"duration", trKey(".vm.col.duration")}});
    addBarButton("VoicemailGreetings", "VoicemailGreetings_white", ".greetings.wnd.tip", [this] {
        if (m_deps.hub)
            m_deps.hub->switchToGreetingsWindow();
    });
    addMenuItem(Play, [this] { doPlay(); });
    addMenuItem(Call, [this] { doCall(); });
    addMenuItem(MarkNew, [this] { doMarkNew(); });
    addMenuItem(MarkRead, [this] { doMarkOld(); });
    addMenuItem(Delete, [this] { doDelete(); });
    addMenuItem(Stop, [this] { doStop(); });
    addMenuItem(Pause, [this] { doPause(); });
    addMenuItem(PlayInPhone, [this] { doPlayInPhone(); });
    addMenuItem(Greetings, [this] {
        if (m_deps.hub)
            m_deps.hub->switchToGreetingsWindow();
    });
}

void StartupVoicemailsView::configure() {
    StartupView::configure(trKey(".more.voicemail"), false);
    m_shown.clear();
    m_bConnectionLost = true;
    onKeyboardShowChanged(m_deps.hub && m_deps.hub->keypadShown());
}

int StartupVoicemailsView::soundIdFor(int recid) {
    auto it = m_soundIds.find(recid);
    if (it != m_soundIds.end())
        return *it;
    const int id = m_deps.player ? m_deps.player->createSoundId() : -1;
    m_soundIds.insert(recid, id);
    return id;
}

const NSVoicemail* StartupVoicemailsView::voicemailAt(int row) const {
    if (isSearching()) {
        const QVariant id = searchResults().value(row);
        return id.isValid() ? byRecordId(id.toInt()) : nullptr;
    }
    return row >= 0 && row < int(m_shown.size()) ? &m_shown[size_t(row)] : nullptr;
}

const NSVoicemail* StartupVoicemailsView::byRecordId(int recid) const {
    for (const NSVoicemail& vm : m_shown)
        if (vm.m_recid == recid)
            return &vm;
    return nullptr;
}

const NSVoicemail* StartupVoicemailsView::selected() const {
    const QVariant v = getTableObjectForSelectedRow();
    return v.isValid() ? byRecordId(v.toInt()) : nullptr;
}

std::vector<const NSVoicemail*> StartupVoicemailsView::selectedAll() const {
    std::vector<const NSVoicemail*> out;
    for (const QVariant& v : getTableSelection())
        for (const NSVoicemail& vm : m_shown)
            if (vm.m_recid == v.toInt())
                out.push_back(&vm);
    return out;
}

void StartupVoicemailsView::onQKGotVoicemails(const std::vector<NSVoicemail>& voicemails) {
    m_bConnectionLost = false;
    const QVariantList kept = getTableSelection();
    m_shown = voicemails;
    QHash<int, int> ids;
    for (NSVoicemail& vm : m_shown) {
        vm.m_playerid = soundIdFor(vm.m_recid);
        ids.insert(vm.m_recid, vm.m_playerid);
    }
    m_soundIds = ids;
    refreshSearch();
    setTableSelection(kept);
}

void StartupVoicemailsView::onQKGotFullVoicemails(const QVariant& list) {
    if (list.isValid())
        return;  // the typed feed carries the lists
    m_bConnectionLost = true;
    m_shown.clear();
    m_audio.release();
    enableSearchBar(false);
    refreshSearch();
}

void StartupVoicemailsView::onConnectionLost() {
    m_bConnectionLost = true;
    enableSearchBar(false);
    reloadTable();
}

void StartupVoicemailsView::onListSortChanged(QVariantList* results) {
    // Newest first, whatever the header shows; search results follow the full list's order.
    std::sort(m_shown.begin(), m_shown.end(),
              [](const NSVoicemail& a, const NSVoicemail& b) { return a.m_datecompare > b.m_datecompare; });
    if (results) {
        const QVariantList found = *results;
        results->clear();
        for (const NSVoicemail& vm : m_shown)
            if (found.contains(vm.m_recid))
                results->append(vm.m_recid);
    }
    reloadTable();
}

void StartupVoicemailsView::tableFillSearch(QVariantList& results, const QString& text) {
    for (const NSVoicemail& vm : m_shown) {
        const QString& who = vm.m_callerName.isEmpty() ? vm.m_callerId : vm.m_callerName;
        if (who.contains(text, Qt::CaseInsensitive))
            results.append(vm.m_recid);
    }
}

QVariant StartupVoicemailsView::tableGetObjectValueForRow(int row) const {
    const NSVoicemail* vm = voicemailAt(row);
    return vm ? QVariant(vm->m_recid) : QVariant();
}

QVariant StartupVoicemailsView::tableGetObjectValueForColumn(const QString& column, int row) const {
    const NSVoicemail* vm = voicemailAt(row);
    if (!vm)
        return {};
    if (column == "state")
        return imageCell(cellImageName(column, row));
    if (column == "name")
        return vm->m_callerName.isEmpty() ? vm->m_callerId : vm->m_callerName;
    if (column == "date")
        return mw::compactDateText(vm->m_dtLocal);
    if (column == "duration")
        return vm->m_tDuration;
    return {};
}

QString StartupVoicemailsView::tableGetTooltipForColumn(const QString& column, int row,
                                                        const QVariantList* results) const {
    if (column == "date") {
        const NSVoicemail* vm = voicemailAt(row);
        return vm ? vm->m_tReceived : QString();
    }
    return TabPlayerList::tableGetTooltipForColumn(column, row, results);
}

QVariant StartupVoicemailsView::tableGetTextColourForRow(int row) const {
    const NSVoicemail* vm = voicemailAt(row);
    return vm && vm->m_bNew && !m_bConnectionLost ? QVariant(accentColour()) : QVariant();
}

bool StartupVoicemailsView::doPlay(int row) {
    const NSVoicemail* vm = row >= 0 ? voicemailAt(row) : selected();
    if (!vm)
        return false;
    return playOrFetch(vm->m_playerid, m_deps.session && m_deps.session->isLogged(), [&] {
        m_deps.session->cmdGetVoicemailFile(vm->m_folderid, vm->m_filename, vm->m_playerid);
        if (vm->m_bNew)
            m_deps.session->cmdSetVoicemailRead(vm->m_recid);
    });
}

bool StartupVoicemailsView::doCall() {
    const NSVoicemail* vm = selected();
    if (!vm || !m_deps.hub || !m_deps.hub->canPerformSIP() ||
        !tools::stringIsValidQORNumber(vm->m_callerId, false, false))
        return false;
    m_deps.hub->dial(vm->m_callerId, nullptr);
    return true;
}

bool StartupVoicemailsView::mark(bool asNew) {
    if (!m_deps.session || !m_deps.session->isLogged())
        return false;
    std::vector<int> ids;
    for (const NSVoicemail* vm : selectedAll())
        if (vm->m_bNew != asNew)
            ids.push_back(vm->m_recid);
    if (ids.empty())
        return false;
    if (asNew)
        m_deps.session->cmdSetVoicemailNewBulk(ids);
    else
        m_deps.session->cmdSetVoicemailReadBulk(ids);
    return true;
}

bool StartupVoicemailsView::doDelete() {
    const NSVoicemail* vm = selected();
    if (!vm || !m_deps.session || !m_deps.session->isLogged())
        return false;
    // The confirmation acts on the voicemails selected when it was asked, and says how many.
    QVariantList ids;
    for (const NSVoicemail* s : selectedAll())
        ids << s->m_recid;
    QString message = trKey(".vm.del.msg");
    if (ids.size() > 1)
        message += QStringLiteral(" (%1)").arg(ids.size());
    showAlert({1, message, {trKey(".yes"), trKey(".cancel")}, ids});
    return true;
}

bool StartupVoicemailsView::doPlayInPhone() {
    const NSVoicemail* vm = selected();
    if (!vm || !m_deps.hub || !m_deps.hub->canPlayOnPhone() || !m_deps.session)
        return false;
    m_deps.session->cmdPlayVoicemailFile(vm->m_recid);
    if (vm->m_bNew)
        m_deps.session->cmdSetVoicemailRead(vm->m_recid);
    m_audio.stop();
    m_deps.hub->switchToPhoneView();
    return true;
}

void StartupVoicemailsView::alertDidEnd(const TabAlert& alert, int returnCode) {
    if (returnCode != 1000 || alert.tag != 1)
        return;
    m_audio.release();
    if (!m_deps.session || !m_deps.session->isLogged())
        return;
    std::vector<int> ids;
    for (const QVariant& v : alert.object.toList())
        ids.push_back(v.toInt());
    if (!ids.empty())
        m_deps.session->cmdDeleteVoicemailBulk(ids);
}

void StartupVoicemailsView::validateMenuItem(QAction* item, int tag) {
    const NSVoicemail* vm = selected();
    const auto all = selectedAll();
    const bool one = all.size() == 1;
    const bool session = m_deps.session && m_deps.session->isLogged();
    static const char* titles[] = {
        "",           ".vm.play", ".vm.call",  ".vm.marknew",     ".vm.markread",
        ".vm.delete", ".vm.stop", ".vm.pause", ".vm.playinphone", ".greetings.wnd.tip"};
    if (tag >= 1 && tag <= 9)
        item->setText(trKey(titles[tag]));
    if (tag == Greetings) {
        item->setEnabled(true);
        return;
    }
    if (!vm) {
        item->setEnabled(false);
        return;
    }
    auto anyNew = [&](bool isNew) {
        return std::any_of(all.begin(), all.end(),
                           [isNew](const NSVoicemail* v) { return v->m_bNew == isNew; });
    };
    switch (tag) {
        case Play:
            item->setEnabled(one && m_audio.canPlay(vm->m_playerid, session));
            break;
        case Call:
            item->setEnabled(one && m_deps.hub && m_deps.hub->canPerformSIP() &&
                             m_deps.hub->isAvailableLines(false) &&
                             tools::stringIsValidQORNumber(vm->m_callerId, false, false));
            if (one)
                item->setText(QStringLiteral("%1 %2").arg(
                    trKey(transferVerb(".vm.transfer", ".vm.divert", ".vm.call")),
                    vm->m_callerName.isEmpty() ? vm->m_callerId : vm->m_callerName));
            break;
        case MarkNew:
            item->setEnabled(session && anyNew(false));
            break;
        case MarkRead:
            item->setEnabled(session && anyNew(true));
            break;
        case Delete:
            item->setEnabled(session);
            break;
        case Stop:
            item->setEnabled(m_audio.canStop(vm->m_playerid));
            break;
        case Pause:
            item->setEnabled(m_audio.canPause(vm->m_playerid));
            break;
        case PlayInPhone:
            item->setEnabled(one && m_deps.hub && m_deps.hub->canPlayOnPhone());
            break;
        default:
            item->setEnabled(true);
    }
}

void StartupVoicemailsView::onWindowWillFirstShow() {
    QKViewSlots::instance().voicemails = this;
    if (theEngine)
        theEngine->m_voicemailsView.set(static_cast<IHubView*>(this), this);
    if (m_deps.session && m_deps.session->exists())
        m_deps.session->getVoicemails();
}

void StartupVoicemailsView::onWindowWillClose() {
    if (QKViewSlots::instance().voicemails == this)
        QKViewSlots::instance().voicemails = nullptr;
    if (theEngine && theEngine->m_voicemailsView.object() == this)
        theEngine->m_voicemailsView.clear();
    m_audio.release();
    m_shown.clear();
    TabListBase::onWindowWillClose();
}
