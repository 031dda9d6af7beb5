// The application's sink for every log line of the engine and the SIP stack.
#pragma once

#include <cstdint>

#include "base/MTObjects.h"
#include "engine/VCELogMessage.h"

class IEngineLogger : public MTObjects::MTReferencedTypeBase {
public:
    bool MTRefIsValid() override { return true; }
    // Called on whatever thread logs, with no engine lock held.
    virtual void message(unsigned level, const VCELogMessage& msg) = 0;

    // The mask: verbosity in bits 0-7, facility in bits 8-23, severity in bits 24-31.
    // The engine's log writer does not consult it.
    void setVerbosityFilter(unsigned v) { m_mask = (m_mask & 0xFFFFFF00u) | (v & 0xFFu); }
    void setFacilityFilter(unsigned f) { m_mask = (m_mask & 0xFF0000FFu) | ((f & 0xFFFFu) << 8); }
    void setSeverityFilter(unsigned s) { m_mask = (m_mask & 0x00FFFFFFu) | ((s & 0xFFu) << 24); }
    void setLogMask(unsigned severity, unsigned facility, unsigned verbosity) {
        m_mask = ((severity & 0xFFu) << 24) | ((facility & 0xFFFFu) << 8) | (verbosity & 0xFFu);
    }
    void exclude(unsigned bits) { m_mask &= ~bits; }
    void include(unsigned bits) { m_mask |= bits; }
    uint32_t logMask() const { return m_mask; }

private:
    uint32_t m_mask = 0;
};
