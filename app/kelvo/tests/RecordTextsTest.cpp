// A phonebook record's texts decoded into one shared block or one allocation each. The same file is built
// a second time with QP_PLAIN_RECORD_TEXTS, as a Qt other than the one the shared block was written for
// would build it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/kelvo/RecordTexts.h"

#if defined(QP_PLAIN_RECORD_TEXTS)
static_assert(!kelvo::RecordTexts::kCanShare, "the define builds the plain texts only");
#define QP_RECORD_TEXTS_SUITE RecordTextsPlain
#else
#define QP_RECORD_TEXTS_SUITE RecordTexts
#endif

namespace {

// Both ways of decoding a record's texts, the shared block (where this Qt allows it) and one allocation per
// text: the same texts, each terminated and independent of the others, and only the first way shares.
TEST(QP_RECORD_TEXTS_SUITE, DecodeTheSameEitherWay) {
    const std::array<std::string, 4> cases[] = {
        {"Anna", "Berg", "105", "+4930123"},
        {"", "Berg", "", "0170"},
        {"Jörg", "Öz", "7", "+4930"},  // non-ASCII: never shared
        {"", "", "", ""},
    };
    for (const bool shared : {false, true}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(shared ? "shared: " : "separate: ") + k[0] + " " + k[1]);
            std::array<QString, 4> texts;
            kelvo::RecordTexts::decode<4>({&k[0], &k[1], &k[2], &k[3]},
                                          {&texts[0], &texts[1], &texts[2], &texts[3]}, shared);
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(texts[i], QString::fromStdString(k[i]));
                EXPECT_EQ(texts[i].isNull(), k[i].empty());
                if (!k[i].empty()) {
                    EXPECT_EQ(QString(reinterpret_cast<const QChar*>(texts[i].utf16())), texts[i])
                        << "terminated";
                }
            }
            // The last name and the number are there in every record but the empty one.
            if (!k[1].empty()) {
                const bool ascii = k[0] != "Jörg";
                EXPECT_EQ(texts[1].data_ptr().d_ptr() == texts[3].data_ptr().d_ptr(),
                          shared && kelvo::RecordTexts::kCanShare && ascii);
            }
            if (!texts[0].isEmpty()) {
                texts[0][0] = QLatin1Char('X');
            }
            texts[1].append(QStringLiteral("-Ek"));
            EXPECT_EQ(texts[1], QString::fromStdString(k[1] + "-Ek"));
            EXPECT_EQ(texts[2], QString::fromStdString(k[2]));
            EXPECT_EQ(texts[3], QString::fromStdString(k[3]));
        }
    }
}

}  // namespace
