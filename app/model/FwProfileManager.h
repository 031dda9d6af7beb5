// The client's one view of the user's forwarding profiles: the list, the profile in force, the override,
// the custom names, the idle switch, and the status images and chat permissions derived from them.
#pragma once

#include "app/model/FwProfile.h"
#include "app/model/ModelViews.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class PresenceItem;

class FwProfileManager {
public:
    std::vector<FwProfilePtr> m_profiles;
    FwProfilePtr m_currentProfile;
    int32_t m_curProfileId = -1;
    int32_t m_curOverrideProfileId = -1;
    QString m_custom1name;
    QString m_custom2name;
    bool m_bGotList = false;
    bool m_bIsInIdle = false;

    // ---- Queries ----
    const std::vector<FwProfilePtr>& getProfiles() const { return m_profiles; }
    static QString getProfileKey(int type);
    FwProfilePtr getFwProfileById(int32_t id) const;
    FwProfilePtr getFwProfileByKey(const QString& key) const;
    FwProfilePtr getFwProfileByType(int type) const;
    bool isFwProfileSelected(const FwProfilePtr& profile) const;
    static ImageRef getFwProfileImageByStatus(const QString& key);
    ImageRef getFwProfileImage(const FwProfilePtr& profile) const;
    ImageRef getFwCurrentProfileImage() const;
    static ImageRef getFwProfileImageForPresence(const PresenceItem* item, bool asPuppet);
    bool canShowIncomingChatWindow() const;
    bool canPlayChatSound() const;

    // ---- Commands ----
    void selectFwProfile(int type);
    void selectFwProfile2(int type, const QString& msg, bool isOverride);
    void getMyProfile();

    // ---- Callbacks from the session and the hub ----
    void onQKGotProfileList(std::vector<FwProfilePtr> list, bool bFull);
    void onQKGotProfileId(int32_t id, bool isOverride);
    void onQKCurrentProfileOverrideChanged();
    // A profile change the PBX refused or did not answer: the views show again the profile it mirrors.
    void onQKProfileChangeFailed();
    void onQKGotCustomParams(const QByteArray& custom1, const QByteArray& custom2);
    void onQKGotExtensions();
    void setProfilesCustomParams();
    void onEnterIdle();
    void onExitIdle();
    void onSessionClosed();

private:
    int32_t effectiveId() const;
};
