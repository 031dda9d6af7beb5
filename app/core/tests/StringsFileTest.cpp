/*
 * Feeds whole file contents as bytes to strings::parse and checks the resulting table or the
 * error. One table of cases covers accepted syntax and encodings, the other malformed input, where
 * the message must give the line and the caller's table must keep its entry.
 */
#include "app/core/StringsFile.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

namespace {

// The byte order mark matters because parse() is given no encoding. The encoder's result is lazy
// and refers to the encoder; returning it as a QByteArray does the conversion while the encoder
// still exists.
QByteArray utf16(const QString& text, QStringConverter::Encoding enc) {
    QStringEncoder encoder(enc, QStringConverter::Flag::WriteBom);
    return encoder(text);
}

}  // namespace

TEST(StringsFile, ParsesFixtures) {
    struct Case {
        const char* name;
        QByteArray text;
        strings::Table expected;
    };
    // The escapes case is a raw literal so that its backslashes reach the parser; elsewhere C++
    // resolves them first. A key without a value stands for itself, as "Alone" does.
    const Case cases[] = {
        {"plain pair", "\"Call\" = \"Anrufen\";", {{"Call", "Anrufen"}}},
        {"comments everywhere",
         "/* header\n comment */\n// line comment\n\"a\" /* mid */ = // x\n \"b\"; // tail\n",
         {{"a", "b"}}},
        {"escapes",
         R"("k" = "q\"uote \\ back\nnew\ttab \u00e9 \U263A \' x";)",
         {{"k", QString::fromUtf8("q\"uote \\ back\nnew\ttab é ☺ ' x")}}},
        {"keys beginning with a dot",
         "\".menu.call\" = \"Call\";\n\".menu.hold\"=\"Hold\";",
         {{".menu.call", "Call"}, {".menu.hold", "Hold"}}},
        {"later duplicate wins", "\"a\" = \"1\";\n\"a\" = \"2\";", {{"a", "2"}}},
        {"bare tokens and key alone", "plain = value;\n\"Alone\";", {{"plain", "value"}, {"Alone", "Alone"}}},
        {"utf-8 with BOM", "\xEF\xBB\xBF\"x\" = \"\xC3\xBC\";", {{"x", QString::fromUtf8("ü")}}},
        {"empty file", "", {}},
        {"only comments", "/* nothing */ // here", {}},
        {"utf-16le with BOM",
         utf16("\"Hallo\" = \"Grüß\";", QStringConverter::Utf16LE),
         {{"Hallo", QString::fromUtf8("Grüß")}}},
        {"utf-16be with BOM",
         utf16("\"a\" = \"☎\";", QStringConverter::Utf16BE),
         {{"a", QString::fromUtf8("☎")}}},
    };
    for (const Case& c : cases) {
        strings::Table table;
        QString error;
        EXPECT_TRUE(strings::parse(c.text, &table, &error)) << c.name << ": " << error.toStdString();
        // Comparing whole tables catches stray entries as well as missing ones.
        EXPECT_EQ(table, c.expected) << c.name;
    }
}

TEST(StringsFile, SyntaxErrorsNameTheLineAndKeepOutput) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", "line 3"},  // missing ';'
        {"\"a\" \"1\";", "line 1"},                                   // missing '='
        {"\"a\" = \"1\";\n\n\"b\" = \"unterminated;", "line 3"},
        {"/* never closed", "line 1"},
        {"\"a\" = ;", "line 1"},
        {"\"a\" = \"\\u12\";", "line 1"},
        {"\"a\" = \"x\xff\xfe\";", ""},  // invalid UTF-8
    };
    for (const Case& c : cases) {
        // The seeded entry must survive a failure, even when a good pair such as "a" = "1" comes
        // before the error.
        strings::Table table{{"kept", "yes"}};
        QString error;
        EXPECT_FALSE(strings::parse(c.text, &table, &error)) << c.text;
        EXPECT_TRUE(error.contains(c.line)) << c.text << " -> " << error.toStdString();
        EXPECT_EQ(table.value("kept"), "yes");
    }
}
