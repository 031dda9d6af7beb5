// One row of the conference list: a scheduled audio conference, a web meeting or the private conference.
// The row describes its cell (ConferenceCellContent); the tab's cell widget renders it.
#pragma once

#include "app/model/ModelViews.h"
#include "app/model/NSConferenceStats.h"
#include "app/model/V15VideoConference.h"

#include <QString>
#include <memory>

struct ConferenceCellContent {
    QString interfaceFile;  // "V15ConferenceCell" or "V15ConferenceCellEx"
    ImageRef bullet;
    QString date;
    QString subject;
    ImageRef editImage;
    ImageRef deleteImage;
    ImageRef joinImage;
    bool joinHidden = false;
    QString pin;
    std::vector<V15AudioConfParticipantPtr> participants;
    // Tool tips; all empty while the keypad is shown.
    QString bulletTip, editTip, deleteTip, joinTip;
};

class V15ConferenceStats {
public:
    static std::shared_ptr<V15ConferenceStats> initForAudio();
    static std::shared_ptr<V15ConferenceStats> initForVideo();

    bool m_bIsPrivate = false;
    bool m_bIsAudio = true;
    std::shared_ptr<NSConferenceStats> m_audioConference;
    V15VideoConferencePtr m_videoConference;

    QString name() const;
    QString startDate() const;
    QString pin() const;
    QString tooltip() const;
    QString sortingDate() const;
    ImageRef image() const;
    double height() const;

    ConferenceCellContent createCell() const;
    void redrawCell(ConferenceCellContent& cell) const;
    void setTooltips(ConferenceCellContent& cell, bool keypadShown) const;

    void doEdit() const;
    void doDelete() const;
    void doJoin() const;

private:
    bool isRunningAudio() const;
};
using V15ConferenceStatsPtr = std::shared_ptr<V15ConferenceStats>;
