// Routes the schema library's log lines into a vector while in scope.
#pragma once

#include <string>
#include <vector>

#include "app/schema/SchemaLog.h"

namespace schematest {

class LogCapture {
public:
    LogCapture() {
        schema::setLogSink([this](schema::LogLevel, std::string_view text) { lines.emplace_back(text); });
    }
    ~LogCapture() { schema::setLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;
};

}  // namespace schematest
