// The list tabs that play a row's file on the computer (voicemails, recordings): the one loaded sound on the
// application's file player (TabAudioPlayer), the state column that shows whether a row's sound plays, and
// play, pause and stop of the selected row's sound. A subclass says which sound a row holds and how its file
// is fetched. Main thread only.
#pragma once

#include "app/tabs/TabAudioPlayer.h"
#include "app/tabs/TabListBase.h"

#include <functional>
#include <optional>

class TabPlayerList : public TabListBase {
    Q_OBJECT
public:
    explicit TabPlayerList(TabDeps& deps, QWidget* parent = nullptr);

    TabAudioPlayer& audio() { return m_audio; }
    void onAudioDeviceChanged() { m_audio.onAudioDeviceChanged(); }
    bool doPause();
    bool doStop();

    // The state column: pause while the row's sound plays, resume otherwise; its tooltip says stop or play
    // (none without a connection).
    QString cellImageName(const QString& column, int row) const override;
    QString tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const override;

protected:
    // The sound of a row, of the selected row; none without one.
    virtual std::optional<int> soundIdAt(int row) const = 0;
    virtual std::optional<int> selectedSoundId() const = 0;
    // The sound of a row record (a voicemail, a recording); none without one.
    template <typename Row>
    static std::optional<int> soundIdOf(const Row* row) {
        return row ? std::optional<int>(row->m_playerid) : std::nullopt;
    }
    // Plays the sound when it is the loaded one; otherwise, when `canFetch`, lets the loaded one go and asks
    // for the file through `fetch` (it plays once it arrives). False when nothing happens.
    bool playOrFetch(int soundId, bool canFetch, const std::function<void()>& fetch);

    TabAudioPlayer m_audio;
};
