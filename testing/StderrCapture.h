// Catches what the process writes to standard error (file descriptor 2) while in scope, for a test of a log
// sink's fallback. Not for tests whose threads write to stderr meanwhile. Header-only, no Qt.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testkit {

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = dup(2);
        if (m_file != nullptr && m_saved >= 0) {
            dup2(fileno(m_file), 2);
        }
    }
    ~StderrCapture() {
        restore();
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops catching and returns what was written.
    std::string text() {
        restore();
        std::string out;
        if (m_file == nullptr) {
            return out;
        }
        std::rewind(m_file);
        char buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) {
            out.append(buf, n);
        }
        return out;
    }

private:
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    std::FILE* m_file = nullptr;
    int m_saved = -1;
};

}  // namespace testkit
