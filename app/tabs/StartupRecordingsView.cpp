#include "app/tabs/StartupRecordingsView.h"

#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/mainwindow/ListDates.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/tabs/StartupRecentsView.h"

#include <algorithm>

StartupRecordingsView::StartupRecordingsView(TabDeps& deps, QWidget* parent) : TabPlayerList(deps, parent) {
    setColumns({{"state", QString()},
                {"type", QString()},
                {"partner", trKey(".rec.col.partner")},
                {"datetime", trKey(".rec.col.datetime")}});
    addBarButton("Download", "Download_white", ".vm.play", [this] { doPlay(); });
    addBarButton("PlayOnPhone2", "PlayOnPhone2_white", ".vm.playinphone", [this] { doPlayInPhone(); });
    addBarButton("garbage", "garbage_white", ".vm.delete", [this] { doDelete(); });
    addMenuItem(Play, [this] { doPlay(); });
    addMenuItem(Delete, [this] { doDelete(); });
    addMenuItem(Stop, [this] { doStop(); });
    addMenuItem(Pause, [this] { doPause(); });
    addMenuItem(PlayInPhone, [this] { doPlayInPhone(); });
    addMenuItem(Call, [this] { doCall(); });
}

void StartupRecordingsView::configure() {
    StartupView::configure(trKey(".more.recordings"), false);
    m_shown.clear();
    m_bConnectionLost = true;
    onKeyboardShowChanged(m_deps.hub && m_deps.hub->keypadShown());
}

const NSRecording* StartupRecordingsView::recordingAt(int row) const {
    return row >= 0 && row < int(m_shown.size()) ? &m_shown[size_t(row)] : nullptr;
}

const NSRecording* StartupRecordingsView::selected() const {
    const QVariant v = getTableObjectForSelectedRow();
    for (const NSRecording& r : m_shown)
        if (v.isValid() && r.m_playerid == v.toInt())
            return &r;
    return nullptr;
}

void StartupRecordingsView::onQKGotRecordings(const QStringList& fileNames, const QString& ownExtension) {
    m_bConnectionLost = false;
    ITabSession* session = m_deps.session;
    auto lookup = [session](const QString& number) {
        const ContactPtr c = session ? session->lookupNumber(number) : nullptr;
        return c ? c->getDisplayName() : QString();
    };
    m_shown.clear();
    for (const QString& name : fileNames)
        m_shown.emplace_back(name, ownExtension, m_deps.player ? m_deps.player->createSoundId() : -1, lookup);
    refreshSearch();
}

void StartupRecordingsView::emptyList() {
    m_bConnectionLost = true;
    m_shown.clear();
    m_audio.release();
    refreshSearch();
}

void StartupRecordingsView::onQKGotRecordings(const QVariant& list) {
    if (!list.isValid())
        emptyList();
}

void StartupRecordingsView::onConnectionLost() {
    m_bConnectionLost = true;
    reloadTable();
}

void StartupRecordingsView::onQKGetRecordingsFailed(const QString& message) {
    const QString text = trKey(".rec.cantget");
    showAlert(
        {0, message.isEmpty() ? text : QStringLiteral("%1\r\n%2").arg(text, message), {trKey(".ok")}, {}});
}

void StartupRecordingsView::onQKDeleteRecordingFailed(const QString& message) {
    const QString text = trKey(".rec.cantdel");
    showAlert(
        {0, message.isEmpty() ? text : QStringLiteral("%1\r\n%2").arg(text, message), {trKey(".ok")}, {}});
}

void StartupRecordingsView::doRefresh() {
    if (!m_deps.session || !m_deps.session->isLogged())
        return;
    emptyList();
    m_deps.session->cmdGetFolder(1);
}

void StartupRecordingsView::onListSortChanged(QVariantList*) {
    std::sort(m_shown.begin(), m_shown.end(),
              [](const NSRecording& a, const NSRecording& b) { return a.m_datetime2 > b.m_datetime2; });
    reloadTable();
}

QVariant StartupRecordingsView::tableGetObjectValueForRow(int row) const {
    const NSRecording* r = recordingAt(row);
    return r ? QVariant(r->m_playerid) : QVariant();
}

QVariant StartupRecordingsView::tableGetObjectValueForColumn(const QString& column, int row) const {
    const NSRecording* r = recordingAt(row);
    if (!r)
        return {};
    if (column == "state" || column == "type")
        return imageCell(cellImageName(column, row));
    if (column == "partner")
        return r->getNameOrNumber();
    if (column == "datetime")
        return mw::compactDateText(r->m_dtLocal);
    return {};
}

namespace {
// The recents tab's call kinds for a recording's direction.
int callType(const NSRecording& r) {
    return r.m_bFrom ? 4 : 3;
}
}  // namespace

QString StartupRecordingsView::cellImageName(const QString& column, int row) const {
    const NSRecording* r = recordingAt(row);
    if (column == "type")
        return r ? StartupRecentsView::callTypeImage(callType(*r), 0) : QString();
    return TabPlayerList::cellImageName(column, row);
}

QString StartupRecordingsView::tableGetTooltipForColumn(const QString& column, int row,
                                                        const QVariantList* results) const {
    const NSRecording* r = recordingAt(row);
    if (column == "type")
        return r ? trKey(StartupRecentsView::callTypeTipKey(callType(*r), 0)) : QString();
    if (column == "datetime")
        return r ? r->m_datetime : QString();
    return TabPlayerList::tableGetTooltipForColumn(column, row, results);
}

bool StartupRecordingsView::doPlay() {
    const NSRecording* r = selected();
    if (!r)
        return false;
    return playOrFetch(r->m_playerid, m_deps.session && m_deps.session->exists(),
                       [&] { m_deps.session->cmdGetRecordingFile(r->m_filename, r->m_playerid); });
}

bool StartupRecordingsView::doDelete() {
    const NSRecording* r = selected();
    if (!r || !m_deps.session || !m_deps.session->exists())
        return false;
    // The question names the one recording it deletes.
    const QString message = QStringLiteral("%1\r\n%2").arg(trKey(".rec.del.msg"), r->m_filename);
    showAlert({1, message, {trKey(".yes"), trKey(".cancel")}, QVariantList{r->m_filename, r->m_playerid}});
    return true;
}

bool StartupRecordingsView::doPlayInPhone() {
    const NSRecording* r = selected();
    if (!r || !m_deps.hub || !m_deps.hub->canPlayOnPhone() || !m_deps.session)
        return false;
    m_deps.session->cmdPlayRecordFile(r->m_filename);
    m_audio.stop();
    m_deps.hub->switchToPhoneView();
    return true;
}

bool StartupRecordingsView::doCall() {
    const NSRecording* r = selected();
    if (!r || !m_deps.hub || !m_deps.hub->canPerformSIP() ||
        !tools::stringIsValidQORNumber(r->m_number, false, false))
        return false;
    m_deps.hub->dial(r->m_number, nullptr);
    return true;
}

void StartupRecordingsView::alertDidEnd(const TabAlert& alert, int returnCode) {
    if (returnCode != 1000 || alert.tag != 1)
        return;
    const QVariantList what = alert.object.toList();
    if (what.size() != 2)
        return;
    if (m_audio.isLoaded(what[1].toInt()))
        m_audio.release();
    if (m_deps.session && m_deps.session->exists())
        m_deps.session->cmdDeleteFile(1, what[0].toString());
}

void StartupRecordingsView::onListRightClicked(int row, const QPoint& globalPos) {
    if (row >= 0)
        popupMenu(globalPos);
}

void StartupRecordingsView::validateMenuItem(QAction* item, int tag) {
    const NSRecording* r = selected();
    const bool session = m_deps.session && m_deps.session->exists();
    static const char* titles[] = {"",          ".vm.play",        ".vm.delete", ".vm.stop",
                                   ".vm.pause", ".vm.playinphone", ".vm.call"};
    if (tag >= 1 && tag <= 6)
        item->setText(trKey(titles[tag]));
    if (!r) {
        item->setEnabled(false);
        return;
    }
    switch (tag) {
        case Play:
            item->setEnabled(m_audio.canPlay(r->m_playerid, session));
            break;
        case Delete:
            item->setEnabled(session);
            break;
        case Stop:
            item->setEnabled(m_audio.canStop(r->m_playerid));
            break;
        case Pause:
            item->setEnabled(m_audio.canPause(r->m_playerid));
            break;
        case PlayInPhone:
            item->setEnabled(m_deps.hub && m_deps.hub->canPlayOnPhone());
            break;
        case Call:
            item->setEnabled(m_deps.hub && m_deps.hub->canPerformSIP() &&
                             m_deps.hub->isAvailableLines(false) &&
                             tools::stringIsValidQORNumber(r->m_number, false, false));
            item->setText(QStringLiteral("%1 %2").arg(
                trKey(transferVerb(".vm.transfer", ".vm.divert", ".vm.call")), r->getNameOrNumber()));
            break;
        default:
            item->setEnabled(true);
    }
}

void StartupRecordingsView::onWindowWillFirstShow() {
    QKViewSlots::instance().recordings = this;
    if (theEngine)
        theEngine->m_recordingsView.set(static_cast<IHubView*>(this), this);
    if (m_deps.session && m_deps.session->isLogged())
        m_deps.session->cmdGetFolder(1);
}

void StartupRecordingsView::onWindowWillClose() {
    if (QKViewSlots::instance().recordings == this)
        QKViewSlots::instance().recordings = nullptr;
    if (theEngine && theEngine->m_recordingsView.object() == this)
        theEngine->m_recordingsView.clear();
    m_audio.release();
    m_shown.clear();
    TabListBase::onWindowWillClose();
}
