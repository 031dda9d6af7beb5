#include "app/lines/VCEGlobalSettings.h"

#include <cstdlib>
#include <cstring>

void VCEGlobalSettings::resetConfiguration() {
    m_stun.clear();
    m_sipPort = 0;
    m_firstRtp = 40000;
    m_lastRtp = 65400;
    m_userAgent.clear();
    m_echo = true;
    m_echoTail = 0;
    m_vad = false;
    m_micGain = 1.0f;
}

bool setEncoderResolutionText(IGlobals& settings, const char* text) {
    if (!text)
        return false;
    const char* x = std::strchr(text, 'x');
    if (!x)
        return false;
    const std::string width(text, x);
    const int w = std::atoi(width.c_str());
    const int h = std::atoi(x + 1);
    if (w <= 0 || h <= 0)
        return false;
    settings.setEncoderResolution(ImageSize{w, h});
    return true;
}
