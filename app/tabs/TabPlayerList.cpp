/*
 * Ties the one sound loaded in m_audio to the rows: a row's sound id selects its state image and
 * tooltip, and pause and stop pass on the selected row's id.
 */
#include "app/tabs/TabPlayerList.h"

TabPlayerList::TabPlayerList(TabDeps& deps, QWidget* parent)
    : TabListBase(deps, parent), m_audio(deps.player) {
    // Only the state images change: repaint, keeping rows and selection.
    m_audio.changed = [this] { m_list->viewport()->update(); };
}

bool TabPlayerList::doPause() {
    const std::optional<int> id = selectedSoundId();
    return id && m_audio.pause(*id);
}

bool TabPlayerList::doStop() {
    const std::optional<int> id = selectedSoundId();
    return id && m_audio.stop(*id);
}

bool TabPlayerList::playOrFetch(int soundId, bool canFetch, const std::function<void()>& fetch) {
    // A loaded sound plays on without a request, even when `canFetch` is false.
    if (m_audio.isLoaded(soundId)) {
        m_audio.play();
        return true;
    }
    if (!canFetch)
        return false;
    // The old sound goes before the request, so it cannot keep playing while the new file is on
    // its way.
    m_audio.release();
    fetch();
    return true;
}

QString TabPlayerList::cellImageName(const QString& column, int row) const {
    const std::optional<int> id = soundIdAt(row);
    if (column != "state" || !id)
        return {};
    return m_audio.stateImage(*id, isLightScheme());
}

QString TabPlayerList::tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const {
    const std::optional<int> id = soundIdAt(row);
    if (!id || m_bConnectionLost || column != "state")
        return {};
    return trKey(m_audio.stateTipKey(*id));
}
