#include "app/lines/VCELogger.h"

#include "base/LogLine.h"

void VCELogger::message(unsigned /*level*/, const VCELogMessage& msg) {
    // The engine's writer hands over bounded lines already; a message built some other way is made one too.
    std::string_view line = msg.c_str();
    // The line's own end, not a line of its own.
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    } else if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    std::string text = qp::logline::oneLine(line, qp::logline::kMaxBytes + qp::logline::kDecorationBytes);
    text.push_back('\n');
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.write(text);
}
