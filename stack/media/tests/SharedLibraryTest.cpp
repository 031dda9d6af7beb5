// The tables of entry points of libraries opened on first use: filled once, or null with one log line when
// the library or one of its entry points is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack/StackLog.h"
#include "stack/media/SharedLibrary.h"

namespace qp::stack::media {
namespace {

struct MathLibrary {
    static constexpr const char* kSoname = "libm.so.6";
    static constexpr const char* kWhat = "maths";
    double (*cosine)(double) = nullptr;
    double (*sine)(double) = nullptr;
    void bind(SymbolBinder& b) { b(cosine, "cos")(sine, "sin"); }
};

struct LackingLibrary {
    static constexpr const char* kSoname = "libm.so.6";
    static constexpr const char* kWhat = "maths";
    double (*cosine)(double) = nullptr;
    double (*other)(double) = nullptr;
    double (*sine)(double) = nullptr;
    void bind(SymbolBinder& b) { b(cosine, "cos")(other, "qp_no_such_function")(sine, "sin"); }
};

struct AbsentLibrary {
    static constexpr const char* kSoname = "libqp-no-such-library.so.9";
    static constexpr const char* kWhat = "Absent";
    void (*f)() = nullptr;
    void bind(SymbolBinder& b) { b(f, "f"); }
};

class SharedLibraryTest : public ::testing::Test {
protected:
    SharedLibraryTest() {
        StackLog::setSink([this](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    }
    ~SharedLibraryTest() override { StackLog::setSink(nullptr); }
    std::vector<std::string> lines;
};

TEST_F(SharedLibraryTest, TableIsFilledOnceAndShared) {
    const MathLibrary* lib = sharedLibraryTable<MathLibrary>();
    ASSERT_NE(lib, nullptr);
    EXPECT_DOUBLE_EQ(lib->cosine(0.0), 1.0);
    EXPECT_DOUBLE_EQ(lib->sine(0.0), 0.0);
    EXPECT_EQ(sharedLibraryTable<MathLibrary>(), lib);
    EXPECT_TRUE(lines.empty());
}

TEST_F(SharedLibraryTest, MissingLibraryOrEntryPointGivesNoTableAndOneLogLine) {
    struct Case {
        const char* what;
        const void* (*load)();
        const char* logged;
    } cases[] = {
        {"an entry point is missing",
         [] { return static_cast<const void*>(sharedLibraryTable<LackingLibrary>()); },
         "maths unavailable: libm.so.6 lacks qp_no_such_function"},
        {"the library is missing",
         [] { return static_cast<const void*>(sharedLibraryTable<AbsentLibrary>()); },
         "Absent unavailable: libqp-no-such-library.so.9"},
    };
    for (const Case& c : cases) {
        lines.clear();
        EXPECT_EQ(c.load(), nullptr) << c.what;
        EXPECT_EQ(c.load(), nullptr) << c.what << ", asked again";
        ASSERT_EQ(lines.size(), 1u) << c.what << ": one line, and only the first time";
        EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
    }
}

}  // namespace
}  // namespace qp::stack::media
