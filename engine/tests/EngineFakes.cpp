/*
 * Bodies for the recording fakes, and the scope that puts them in the call factory for one test.
 * FactoryScope creates a logger and settings, hands both to CF() and keeps its own holders, so a
 * test reads log lines back through the same logger the factory was given. The stored lines are
 * guarded by one mutex, so a test can read them while another thread logs.
 */
#include "engine/tests/EngineFakes.h"

#include "engine/EngineLog.h"
#include "engine/IBizCallFactory.h"

namespace enginetest {

void RecordingLogger::message(unsigned level, const VCELogMessage& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.emplace_back(level, msg.c_str());
}

std::vector<std::pair<unsigned, std::string>> RecordingLogger::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool RecordingLogger::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
        if (line.second.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void RecordingLogger::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

void FakeSms::setContent(const void* data, size_t length, const char* type, const char* subType) {
    m_content.assign(static_cast<const char*>(data), length);
    // A std::string must not be assigned a null pointer, so a missing type is kept as empty text.
    m_type = type ? type : "";
    m_subType = subType ? subType : "";
}

const void* FakeSms::getContent(size_t& length) {
    length = m_content.size();
    return m_content.data();
}

MTObjects::THolder<ICall> FakeLine::makeCall(const char*, MTObjects::THolder<ICallListener>, const char*,
                                             bool) {
    return {};
}
MTObjects::THolder<ICall> FakeLine::makeCall(const char*, const char*, MTObjects::THolder<ICallListener>,
                                             const char*, bool) {
    return {};
}

FactoryScope::FactoryScope() : logger(new RecordingLogger), globals(new FakeGlobals) {
    CF()->setLogger(logger);
    CF()->setGlobals(globals);
    InstallEngineLogWriter();
}

FactoryScope::~FactoryScope() {
    // Empty holders take the fakes out of the factory before the scope's own holders go.
    CF()->setLogger({});
    CF()->setGlobals({});
}

}  // namespace enginetest
