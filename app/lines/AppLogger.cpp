#include "app/lines/AppLogger.h"

void AppLogger::open(const std::string& path) {
    if (path.empty() || m_file)
        return;
    m_file = std::fopen(path.c_str(), "w");
}

void AppLogger::write(const std::string& text) {
    if (!m_file)
        return;
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fflush(m_file);
}

void AppLogger::close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}
