/*
 * Derives SRTP use from rtpMode's bits: 10 gives Off, 15 Optional, 5 Mandatory.
 */
#include "engine/LineCfg.h"

LineCfg::SrtpUse LineCfg::srtpUse() const {
    if ((rtpMode & kRtpModeOnlySecure) != kRtpModeOnlySecure) {
        return SrtpUse::Off;
    }
    return (rtpMode & kRtpModeNormal) == kRtpModeNormal ? SrtpUse::Optional : SrtpUse::Mandatory;
}
