// The SIP log file: created empty when opened, then appended to. Callers serialise access (VCELogger).
#pragma once

#include <cstdio>
#include <string>

class AppLogger {
public:
    AppLogger() = default;
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;
    virtual ~AppLogger() { close(); }

    // Does nothing with an empty path or when a file is open already; replaces an existing file.
    void open(const std::string& path);
    void write(const std::string& text);
    void close();
    bool isOpen() const { return m_file != nullptr; }

private:
    std::FILE* m_file = nullptr;
};
