// The active account profile as the line sees it: the network mode and the line configurations, built by
// the profile from the engine's codec list and the application's user agent. Main thread.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/lines/VCELine.h"

class SIPAccountProfile;

class ProfileLineAccount : public IVCELineAccount {
public:
    ProfileLineAccount(const SIPAccountProfile& profile, std::vector<std::string> engineCodecs,
                       QString userAgent)
        : m_profile(profile), m_codecs(std::move(engineCodecs)), m_userAgent(std::move(userAgent)) {}

    bool isInOffice() const override;
    bool configureVCELine(VCELine& line, bool tlsDatabase) override;

    // The profile's line configurations with each line's provisioning host: the host of the account's
    // provisioning link for the line's mode (the other mode's link when that one is empty). The engine
    // refuses every re-provisioning URL of a line without one.
    static VCE::LineSetCfg lineSetCfg(const SIPAccountProfile& profile, bool inOfficeFirst, bool tlsDatabase,
                                      const std::vector<std::string>& engineCodecs, const QString& userAgent);

private:
    const SIPAccountProfile& m_profile;
    std::vector<std::string> m_codecs;
    QString m_userAgent;
};
