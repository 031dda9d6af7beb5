/*
 * Builds the line configurations for a VCELine from the account profile, then gives each one a
 * provisioning host from the profile's two links.
 */
#include "app/lines/ProfileLineAccount.h"

#include <QUrl>

#include "app/accounts/SIPAccountProfile.h"

bool ProfileLineAccount::isInOffice() const {
    return m_profile.isInOffice();
}

bool ProfileLineAccount::configureVCELine(VCELine& line, bool tlsDatabase) {
    line.setLineSetConfiguration(lineSetCfg(m_profile, isInOffice(), tlsDatabase, m_codecs, m_userAgent));
    return true;
}

VCE::LineSetCfg ProfileLineAccount::lineSetCfg(const SIPAccountProfile& profile, bool inOfficeFirst,
                                               bool tlsDatabase, const std::vector<std::string>& engineCodecs,
                                               const QString& userAgent) {
    VCE::LineSetCfg cfg = profile.createLineSetCfg(inOfficeFirst, tlsDatabase, engineCodecs, userAgent);
    const QString inOfficeHost = QUrl(profile.m_prvurl.trimmed()).host();
    const QString outOfOfficeHost = QUrl(profile.m_prvurlextern.trimmed()).host();
    for (LineCfg& line : cfg.lines) {
        // With only the office link filled in, an out-of-office line finds its own host empty and
        // takes the office one. If neither link yields a host, the field is set to an empty
        // string.
        const QString& own = line.inOffice ? inOfficeHost : outOfOfficeHost;
        const QString& other = line.inOffice ? outOfOfficeHost : inOfficeHost;
        line.provisioningHost = (own.isEmpty() ? other : own).toStdString();
    }
    return cfg;
}
