// One account: the SIP credentials and PBX addresses of one extension, its provisioning links, codec order
// and the small per-account stores other subsystems keep. Lives in "<key>.macprof" (an XML property list
// whose keys all begin with "account.") in the private Profiles folder; written atomically, mode 0600.
// Turns itself into the engine's line configurations, one per way to the PBX (in office, out of office).
// Main thread only. Plain value class: copies are independent (the editor works on copies).
#pragma once

#include "app/core/HubNeighbours.h"
#include "engine/LineCfg.h"
#include "engine/LineSetCfg.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKSession;

// One API server link of an account.
struct QKConnLink {
    explicit QKConnLink(const QString& url);
    QString m_urlFull;
    QString m_url;        // scheme, host and port: the URL cut before its third slash
    QString m_interface;  // the local address on which the link last worked
    int m_nConnMode = 0;  // 1..8, see buildQKConnections
    bool m_bInOffice = true;
};

class SIPAccountProfile {
public:
    SIPAccountProfile();
    virtual ~SIPAccountProfile() = default;
    SIPAccountProfile(const SIPAccountProfile&) = default;
    SIPAccountProfile& operator=(const SIPAccountProfile&) = default;

    // Where new profiles get their file; empty until the accounts manager or a test sets it.
    static void setProfilesFolder(const QString& folder);
    // The profile files of account `key` whose passwords were left to the keyring take them back from the
    // store's copy (the keyring refused a write): they are kept in the private file instead.
    static void keepSecretsInFile(const QString& key);
    static QString profilesFolder();

    // ---- Construction and reset ----
    void release();  // every field back to its default; enabled NO; key and path emptied
    void initNew();  // release, then a new key, its path, the default codec lists

    // ---- Files ----
    bool loadFromFile(const QString& path, bool lenient);
    // Writes every key (keeping account.swbridges from the file) through a temporary file and a rename.
    bool save2();
    bool isValidForSaving() const;
    // Targeted write: sets one key in the existing file; nothing when the file does not read.
    bool writeKey(const QString& key, const QVariant& value) const;
    // The whole dictionary stored with the profile, as a complete file would hold it.
    QVariantMap toDictionary() const;

    // ---- Comparison and display ----
    bool isDifferent(const SIPAccountProfile& other) const;
    QString authString() const;

    // ---- Engine configuration ----
    std::optional<QString> regDomainEx(bool inOffice, bool preferTunnel) const;
    bool canStartTunnel(bool inOffice) const;
    // One line configuration for a mode, or none when the mode has no SIP domain. supportedAudioCodecs is
    // the engine's codec id list; the profile's order picks from it.
    std::optional<LineCfg> createVCEAccountCfg(bool inOffice, bool tlsDatabase,
                                               const std::vector<std::string>& supportedAudioCodecs,
                                               const QString& userAgent) const;
    // Both configurations, the current mode first (the one whose domain is missing is left out).
    VCE::LineSetCfg createLineSetCfg(bool inOfficeFirst, bool tlsDatabase,
                                     const std::vector<std::string>& supportedAudioCodecs,
                                     const QString& userAgent) const;

    // ---- Provisioning import (ProvisioningImport.cpp) ----
    // Parses the document whole and applies it only when it is acceptable: a failed import changes nothing.
    bool performImport(const QByteArray& xml, bool enabled, bool save, const QString& path, bool buildLinks);
    bool import(const QString& filePath, bool save, const QString& savePath);
    // A downloaded file; pathForExtGuid names the existing profile file of the same extension (or empty),
    // whose key and per-account data the new profile keeps.
    bool import2(const QByteArray& data, const std::function<QString(const QString&)>& pathForExtGuid);
    void codecFromProvisionFile(const QStringList& names);
    // Takes the identity and per-account stores of an existing profile of the same extension.
    void adoptAccountData(const SIPAccountProfile& existing);

    // ---- API links, networks and the start gate (AccountLinks.cpp) ----
    void buildQKConnections();
    // `apiFirst`: a remembered network picks its link by connection mode instead of by office.
    bool setCurrentConnection(int mode, const NetworkState& net, bool apiFirst = false);
    bool isInOffice() const;
    void saveSuccessfulNetwork(const NetworkState& net);
    bool onAccountNeedProvision(const QString& url);
    bool canReprovision(bool force) const;
    bool activateReprovision();
    // Whether the PBX-requested URL may replace the provisioning link: https on one of the account's own
    // provisioning hosts.
    bool isAcceptableRequestedUrl(const QString& url) const;
    enum class Gate { Refuse, Start, Download };
    // Start: start the engine now; Download: fetch *downloadUrl first, then come back; Refuse: not now.
    Gate abbaStartSipEngine(int mode, const NetworkState& net, QString* downloadUrl);
    // The start where the API comes first: the gate's checks, except that out of office a PBX-requested
    // URL only falls back to the regular link. 1: the session was created on the current link (its login
    // is the caller's); 0: refused; -1: fetch *downloadUrl first.
    int qkCreateSesssion2(QKSession& session, int mode, const NetworkState& net, QString* downloadUrl);
    // Creates the API session on the current link with this account's credentials.
    bool createApiSession(QKSession& session, int mode);
    void onQKAccountBlacklisted();
    void onQKAccountInvalidPass();
    void onQKAccountInvalidUser();
    void onQKAccountInvalidPBX();

    // ---- Codec lists ----
    static QVariantList defaultAudioCodecs();
    static QVariantList defaultVideoCodecs();
    void codecSetDefaults();
    void mergeAudioCodecs(const QVariantList& stored);
    void mergeVideoCodecs(const QVariantList& stored);

    // ---- Per-account stores ----
    void blockChatUser(const QString& partner, bool block, bool save);
    bool saveBlockedChats() const;
    bool isChatBlocked(const QString& partner) const;
    void saveQueues(const QVariantList* queues);
    void getQueues(QVariantList& out) const;
    bool saveNetworks() const;
    // The raw account.swbridges of the file (the switchboard builds its objects from it); empty when none.
    QVariantList loadSwitchboardBridges() const;
    bool saveSwitchboardBridges(const QVariantList& bridges) const;

    // ---- Persisted fields, named by their file keys ----
    QString m_key, m_name, m_display, m_user, m_id, m_password;
    QString m_pbxport, m_pbxlocalip, m_pbxpublicip, m_proxy;
    int m_regtimeout = 120;
    bool m_usenat = true, m_usetunnel = false, m_useproxy = false;
    QString m_tunnelPass, m_tunnelPort;
    int m_transport = 0, m_dtmf = 0, m_srtp = 0, m_keepalive = 15;
    bool m_prvenabled = true;
    QString m_prvurl, m_prvurlextern, m_extguid;
    QString m_qkinternalhttp, m_qkinternalhttps, m_qkpublichttp, m_qkpublichttps;
    QVariantMap m_networks, m_chats, m_blockedchats;
    QVariantList m_queues, m_audioCodecs, m_videoCodecs;
    bool m_enabled = false;
    bool m_useidle = false;
    int m_idleprofile = 2, m_idletimeout = 5;
    bool m_startupScreen = false;

    // ---- Runtime only ----
    QString m_path;
    std::vector<QKConnLink> m_links;
    int m_currentLink = -2;  // -2 no links, -1 none chosen
    bool m_reprovisionPending = false;
    QString m_pbxRequestedUrl;  // survives release: a reload keeps it
    bool m_apiRefused = false;

private:
    Gate startGate(int mode, const NetworkState& net, QString* downloadUrl, bool apiFirst);
    bool load(const QString& path, bool lenient);
    // Moves the passwords of a dictionary to be written into the keyring when one answers.
    void storeSecrets(QVariantMap& d) const;
};

// Carries one profile through menus, tables and delayed events; owns it.
class NSAccountProfile {
public:
    NSAccountProfile() : m_profile(std::make_unique<SIPAccountProfile>()) {}
    explicit NSAccountProfile(const SIPAccountProfile& p)
        : m_profile(std::make_unique<SIPAccountProfile>(p)) {}
    // Saves a profile worth saving; answers whether it did.
    bool save();

    std::unique_ptr<SIPAccountProfile> m_profile;
    bool m_bOnTheFly = false;
};
