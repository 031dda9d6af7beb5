// The engine's log sink: writes every engine and stack line to the SIP log file of this engine run.
// Called from any engine thread; one lock keeps the lines whole.
#pragma once

#include <mutex>
#include <string>

#include "app/lines/AppLogger.h"
#include "engine/IEngineLogger.h"

class VCELogger : public IEngineLogger {
public:
    explicit VCELogger(const std::string& path) { m_file.open(path); }

    // Appends the text as one bounded line (base/LogLine.h) and a line feed; the level is not looked at.
    void message(unsigned level, const VCELogMessage& msg) override;

private:
    std::mutex m_mutex;
    AppLogger m_file;
};
