#include "app/lines/ProfileLineAccount.h"

#include "app/accounts/SIPAccountProfile.h"

bool ProfileLineAccount::isInOffice() const {
    return m_profile.isInOffice();
}

bool ProfileLineAccount::configureVCELine(VCELine& line, bool tlsDatabase) {
    line.setLineSetConfiguration(
        m_profile.createLineSetCfg(isInOffice(), tlsDatabase, m_codecs, m_userAgent));
    return true;
}
