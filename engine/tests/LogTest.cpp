#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "base/LogLine.h"
#include "engine/EngineLog.h"
#include "engine/IBizCallFactory.h"
#include "engine/IEngineLogger.h"
#include "engine/ObjectsStorage.h"
#include "engine/VCELogMessage.h"
#include "engine/tests/EngineFakes.h"
#include "stack/StackLog.h"

namespace {

using enginetest::FactoryScope;
using enginetest::RecordingLogger;

TEST(LogWriterTest, WithoutALoggerLinesAreDropped) {
    CF()->setLogger({});
    showLog(3, "nobody listens", 14);
    EngineLogf("nor here %d", 1);
    VceLog(1, "PjsipLine", "nor %s", "here");
}

TEST(LogWriterTest, AnInvalidLoggerIsNotCalled) {
    class DeadLogger : public RecordingLogger {
    public:
        bool MTRefIsValid() override { return false; }
    };
    MTObjects::THolder<RecordingLogger> dead(new DeadLogger);
    CF()->setLogger(dead);
    showLog(0, "dropped", 7);
    CF()->setLogger({});
    EXPECT_TRUE(dead->lines().empty());
}

TEST(LogWriterTest, ShowLogPassesTheWholeTextAndLevelIgnoringTheLength) {
    FactoryScope scope;
    showLog(4, "12:00:00.000 PjsipCall   text", 3);
    const auto lines = scope.logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 4u);
    EXPECT_EQ(lines[0].second, "12:00:00.000 PjsipCall   text");
}

// Whichever way a line is written, the logger gets one bounded line: ten MiB with line feeds and control
// characters (a forged line among them) come out escaped, cut, with the whole size told.
TEST(LogWriterTest, EveryWayOfWritingGivesOneBoundedLine) {
    std::string huge = "head\nSYS: forged\r\x1b[2J\x7f\xC2\x85\xE2\x80\xA8";
    huge += std::string(10 * 1024 * 1024, '\n');
    const std::string escapedHead = "head\\nSYS: forged\\r\\x1b[2J\\x7f\\u0085\\u2028\\n\\n";
    const std::string whole = "(" + std::to_string(huge.size()) + " bytes)";
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string told;  // the size the line tells
    } cases[] = {
        {"showLog", [&] { showLog(1, huge.c_str(), 0); }, whole},
        // The formatters keep a bounded head and tell how long the whole was.
        {"EngineLogf", [&] { EngineLogf("%s", huge.c_str()); }, whole},
        {"VceLog", [&] { VceLog(1, "PjsipCall", "%s", huge.c_str()); }, whole},
        {"stack writef", [&] { qp::stack::StackLog::writef(1, "libre", "%s", huge.c_str()); }, whole},
        {"stack write", [&] { qp::stack::StackLog::write(1, "libre\nforged", huge); }, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryScope scope;
        c.write();
        const auto lines = scope.logger->lines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0].second;
        EXPECT_LE(line.size(), qp::logline::kMaxBytes + qp::logline::kDecorationBytes);
        EXPECT_NE(line.find(escapedHead), std::string::npos) << line.substr(0, 100);
        EXPECT_EQ(line.substr(line.size() - c.told.size()), c.told);
        EXPECT_EQ(line.find_first_of(std::string("\0\n\r\x1b\x7f", 5)), std::string::npos);
        EXPECT_TRUE(qp::logline::isClean(line, line.size())) << "a control character or a broken character";
    }
}

TEST(LogWriterTest, TaggedLinesGoThroughTheStackLogWithTimeAndSender) {
    FactoryScope scope;
    const int saved = qp::stack::StackLog::level();
    qp::stack::StackLog::setLevel(4);
    VceLog(4, "PjsipLine", "registered %d", 200);
    VceLog(5, "PjsipLine", "too detailed");
    qp::stack::StackLog::setLevel(saved);

    const auto lines = scope.logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 4u);
    EXPECT_TRUE(
        std::regex_match(lines[0].second, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} PjsipLine registered 200)")))
        << lines[0].second;
}

// A line written again right after itself (its time aside) is counted, and told before the next other line.
TEST(LogWriterTest, RepeatsAreFoldedWhateverTheirTime) {
    FactoryScope scope;
    for (int i = 0; i < 5000; ++i) {
        VceLog(1, "PjsipLine", "no route to the registrar");
    }
    EngineLogf("other");
    const auto lines = scope.logger->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].second.find("PjsipLine no route to the registrar"), std::string::npos);
    EXPECT_EQ(lines[1].second, "last line repeated 4999 times");
    EXPECT_EQ(lines[2].second, "other");
}

// The writer builds each line in a buffer of its thread and lends it to the logger: a logger that writes a
// line of its own while handling one must not find its first line overwritten.
TEST(LogWriterTest, ALineLoggedFromInsideTheLoggerLeavesTheOuterLineWhole) {
    class Nesting : public RecordingLogger {
    public:
        void message(unsigned level, const VCELogMessage& msg) override {
            if (!nested) {
                nested = true;
                VceLog(1, "Inner", "inner %d", 2);
            }
            RecordingLogger::message(level, msg);
        }
        bool nested = false;
    };
    FactoryScope scope;
    MTObjects::THolder<Nesting> logger(new Nesting);
    CF()->setLogger(logger);
    VceLog(1, "Outer", "outer %s", "line");
    CF()->setLogger(scope.logger);

    const auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0].second, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} Inner inner 2)")))
        << lines[0].second;
    EXPECT_TRUE(std::regex_match(lines[1].second, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} Outer outer line)")))
        << lines[1].second;
}

// Writes each line to stderr, where the parent of a child process reads it.
class StderrLogger : public IEngineLogger {
public:
    void message(unsigned, const VCELogMessage& msg) override { std::fprintf(stderr, "%s\n", msg.c_str()); }
};

// Stands for a line the timer heap still holds when the process ends: it logs as it is destroyed.
class LoggingOwner : public MTObjects::MTReferencedTypeBase {
public:
    ~LoggingOwner() override {
        EngineLogf("owner gone at exit");
        VceLog(1, "Exit", "%s tagged", std::string(600, 'z').c_str());
    }
    bool MTRefIsValid() override { return true; }
};

// In a fresh process: the main thread caches one logger and keeps a line buffer, the logger is replaced, an
// entry is left in the engine's timer heap, and the process exits. The main thread's thread-locals go first;
// the heap's entry logs afterwards, from the static objects' destructors.
[[noreturn]] void logFromTheEnginesStaticsAtExit() {
    {
        FactoryScope scope;
        EngineLogf("cached by the main thread");
        VceLog(1, "Exit", "%s", std::string(1000, 'b').c_str());
        ObjectsStorage::instance().timerHeap.Schedule(
            MTObjects::THolder<MTObjects::MTReferencedTypeBase>(new LoggingOwner), [] {}, 3600 * 1000, false);
    }
    CF()->setLogger(MTObjects::THolder<IEngineLogger>(new StderrLogger));
    std::exit(0);
}

TEST(LogWriterTest, LinesLoggedWhileTheProcessExitsReachTheLoggerWithoutHarm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's malloc fills freed blocks and keeps no per-thread cache, so a write through a freed holder
    // or buffer aborts instead of passing unseen.
    const char* saved = std::getenv("GLIBC_TUNABLES");
    const std::string kept = saved ? saved : "";
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 1);
    EXPECT_EXIT(logFromTheEnginesStaticsAtExit(), ::testing::ExitedWithCode(0),
                "owner gone at exit\n[0-9:.]+ Exit z{600} tagged");
    if (saved) {
        setenv("GLIBC_TUNABLES", kept.c_str(), 1);
    } else {
        unsetenv("GLIBC_TUNABLES");
    }
}

TEST(VCELogMessageTest, CStrTerminatesOnceAndReturnsTheSameText) {
    VCELogMessage msg(nullptr, 0);
    msg.strm() << "hello " << 42;
    const std::string first = msg.c_str();
    const std::string second = msg.c_str();
    EXPECT_EQ(first, "hello 42");
    EXPECT_EQ(second, first);
    // Text written after the first call follows the single terminator, so C-string readers stop there.
    msg.strm() << " more";
    EXPECT_STREQ(msg.c_str(), "hello 42");
}

// The writer hands over finished text; a stream written afterwards continues it.
TEST(VCELogMessageTest, FinishedTextAndStreamAfterIt) {
    VCELogMessage done(nullptr, 0, "12:00:00.000 PjsipCall text");
    EXPECT_STREQ(done.c_str(), "12:00:00.000 PjsipCall text");
    EXPECT_STREQ(done.c_str(), "12:00:00.000 PjsipCall text");
    done.strm() << " and " << 7;
    EXPECT_STREQ(done.c_str(), "12:00:00.000 PjsipCall text and 7");
    VCELogMessage empty(nullptr, 0);
    EXPECT_STREQ(empty.c_str(), "");

    // Borrowed text is read in place, and copied once a stream continues it.
    const std::string line = "12:00:00.000 PjsipLine lent";
    VCELogMessage lent(nullptr, 0, VCELogMessage::Borrowed{line.c_str()});
    EXPECT_EQ(lent.c_str(), line.c_str());
    lent.strm() << " on";
    EXPECT_STREQ(lent.c_str(), "12:00:00.000 PjsipLine lent on");
}

TEST(EngineLoggerMaskTest, FieldSetters) {
    class Logger : public IEngineLogger {
    public:
        void message(unsigned, const VCELogMessage&) override {}
    };
    MTObjects::THolder<Logger> logger(new Logger);
    EXPECT_EQ(logger->logMask(), 0u);

    struct Case {
        unsigned severity, facility, verbosity;
        uint32_t mask;
    };
    const Case cases[] = {
        {0, 0, 0, 0x00000000u},
        {0x12, 0x3456, 0x78, 0x12345678u},
        {0x1FF, 0x12345, 0x1AB, 0xFF2345ABu},  // wider values keep only their low bits
    };
    for (const Case& c : cases) {
        logger->setLogMask(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
        logger->setLogMask(c.severity, c.facility, c.verbosity);
        EXPECT_EQ(logger->logMask(), c.mask) << std::hex << c.mask;
    }

    logger->setLogMask(0xAA, 0xBBBB, 0xCC);
    logger->setVerbosityFilter(0x1FF);
    EXPECT_EQ(logger->logMask(), 0xAABBBBFFu);
    logger->setFacilityFilter(0x12345);
    EXPECT_EQ(logger->logMask(), 0xAA2345FFu);
    logger->setSeverityFilter(0x101);
    EXPECT_EQ(logger->logMask(), 0x012345FFu);
    logger->exclude(0x000000F0u);
    EXPECT_EQ(logger->logMask(), 0x0123450Fu);
    logger->include(0x80000000u);
    EXPECT_EQ(logger->logMask(), 0x8123450Fu);
}

}  // namespace
