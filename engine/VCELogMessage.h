// One log line of the engine or the SIP stack on its way to the application's logger.
//
// The engine's writer hands over finished text, usually borrowed from its line buffer for the length of the
// call (nothing copied); a stream is built only when someone writes through strm(), since constructing one
// costs more than formatting a whole line.
#pragma once

#include <memory>
#include <sstream>
#include <string>

class VCELogMessage {
public:
    // Text owned by the caller, terminated, alive as long as the message.
    struct Borrowed {
        const char* text;
    };

    VCELogMessage(const char* source, int value) : m_source(source), m_value(value) {}
    // A finished line.
    VCELogMessage(const char* source, int value, std::string text)
        : m_source(source), m_value(value), m_text(std::move(text)) {}
    VCELogMessage(const char* source, int value, Borrowed text)
        : m_source(source), m_value(value), m_borrowed(text.text) {}
    VCELogMessage(const VCELogMessage&) = delete;
    VCELogMessage& operator=(const VCELogMessage&) = delete;

    // Appends after the text given so far.
    std::ostream& strm();

    // Terminates the text once, then returns it.
    const char* c_str() const;

    const char* source() const { return m_source; }
    int value() const { return m_value; }

private:
    const char* m_source;
    int m_value;
    const char* m_borrowed = nullptr;
    mutable std::string m_text;
    mutable bool m_terminated = false;
    mutable std::unique_ptr<std::ostringstream> m_stream;
};
