#include "engine/VCELogMessage.h"

const char* VCELogMessage::c_str() const {
    if (!m_terminated) {
        m_stream << '\0';
        m_terminated = true;
    }
    m_text = m_stream.str();
    return m_text.c_str();
}
