#include "app/lines/VCELogger.h"

void VCELogger::message(unsigned /*level*/, const VCELogMessage& msg) {
    std::string text = msg.c_str();
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.write(text);
}
