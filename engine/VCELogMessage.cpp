/*
 * Serves the borrowed or owned text directly until something is streamed; the stream then starts
 * with that text and replaces it as the source.
 */
#include "engine/VCELogMessage.h"

std::ostream& VCELogMessage::strm() {
    if (!m_stream) {
        m_stream = std::make_unique<std::ostringstream>();
        if (m_borrowed != nullptr) {
            *m_stream << m_borrowed;
        } else {
            *m_stream << m_text;
        }
    }
    return *m_stream;
}

const char* VCELogMessage::c_str() const {
    if (!m_stream) {
        return m_borrowed != nullptr ? m_borrowed : m_text.c_str();
    }
    if (!m_terminated) {
        *m_stream << '\0';
        m_terminated = true;
    }
    // Kept in a member so that the returned pointer outlives this call.
    m_text = m_stream->str();
    return m_text.c_str();
}
