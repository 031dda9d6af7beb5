// One log line of the engine or the SIP stack on its way to the application's logger.
#pragma once

#include <sstream>
#include <string>

class VCELogMessage {
public:
    VCELogMessage(const char* source, int value) : m_source(source), m_value(value) {}
    VCELogMessage(const VCELogMessage&) = delete;
    VCELogMessage& operator=(const VCELogMessage&) = delete;

    std::ostream& strm() { return m_stream; }

    // Terminates the text once, then returns it.
    const char* c_str() const;

    const char* source() const { return m_source; }
    int value() const { return m_value; }

private:
    const char* m_source;
    int m_value;
    mutable std::string m_text;
    mutable bool m_terminated = false;
    mutable std::ostringstream m_stream;
};
