/*
 * Feeds documents to an expat-based XML reader, to a plain one that answers only where it is sure,
 * and to the property list reader above them, and checks what comes out. Handlers turn events into
 * strings in one list, so a test can compare a whole sequence. A reader answers with a string that
 * is empty when the document was read and otherwise holds the reason for refusing it. The plain
 * reader wraps that answer in an optional, where no value means that it declined and expat has to
 * start over. Early tests fix results against literals, while later ones mostly hold the two
 * readers against each other.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include "app/core/PListXml.h"
#include "app/core/XmlReader.h"

namespace {

// Writes down every event, so a row can say what was handed over.
class Events : public xmlread::Handler {
public:
    QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
        // A missing attribute gives a null string and an empty one does not, so the recorded event
        // tells the two apart.
        const QString uri = attributes.value("URI");
        seen << QStringLiteral("<%1%2>").arg(name, uri.isNull() ? QString() : QStringLiteral(" URI=") + uri);
        // An empty return lets the reading go on. A handler that returns text, as Record does
        // further down, refuses the document with that text as the reason.
        return {};
    }
    QString endElement() override {
        seen << QStringLiteral("</>");
        return {};
    }
    QString characters(QStringView text, bool cdata) override {
        // One entry for each call, so text handed over in several parts would show as several
        // entries. This is how the rows check that "x&amp;y", or 100000 letters in a row, arrives
        // as one text.
        seen << (cdata ? QStringLiteral("cdata:") : QString()) + text.toString();
        return {};
    }
    QStringList seen;
};

}  // namespace

// What is read, and what is refused with which reason: bounds, DTDs, and tokens longer than a piece.
TEST(XmlReader, ReadsOrRefusesWithAReason) {
    // The why column is a part of the expected message, and seen is compared only for documents
    // that are read. Some refusals hide their cause: the row of many attributes has four in each
    // tag, but 400 tags make 1600, and that is refused. The 300 nested elements are left open, so
    // the depth limit has to strike before the end of the input is judged.
    struct Row {
        const char* name;
        QByteArray bytes;
        xmlread::Doctype doctype;
        const char* why;   // null: read
        QStringList seen;  // when read
    } rows[] = {
        {"elements, an attribute, text and a CDATA section",
         "<a><b URI=\"u\"/>x&amp;y<![CDATA[<z>]]></a>",
         xmlread::Doctype::ExternalOnly,
         nullptr,
         {"<a>", "<b URI=u>", "</>", "x&y", "cdata:<z>", "</>"}},
        {"U+FEFF starting a text stays",
         "<a>\xef\xbb\xbfx</a>",
         xmlread::Doctype::ExternalOnly,
         nullptr,
         {"<a>", QString(QChar(0xFEFF)) + "x", "</>"}},
        {"text and a comment longer than a piece",
         "<a>" + QByteArray(100000, 't') + "<!--" + QByteArray(100000, 'c') + "--></a>",
         xmlread::Doctype::ExternalOnly,
         nullptr,
         {"<a>", QString(100000, u't'), "</>"}},
        {"a DOCTYPE naming an external subset only",
         "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
         xmlread::Doctype::ExternalOnly,
         nullptr,
         {"<a>", "</>"}},
        {"a DOCTYPE where none is accepted",
         "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
         xmlread::Doctype::Refused,
         "not accepted",
         {}},
        {"an internal subset",
         "<!DOCTYPE a [<!ATTLIST a b CDATA \"x\">]><a/>",
         xmlread::Doctype::ExternalOnly,
         "internal subset",
         {}},
        {"an entity nobody declares, behind an external subset",
         "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&e;</a>",
         xmlread::Doctype::ExternalOnly,
         "undeclared entity",
         {}},
        {"a tag longer than its bound, before any attribute is stored",
         "<a b=\"\"" + QByteArray(100000, ' ') + "/>",
         xmlread::Doctype::ExternalOnly,
         "longer than 4096",
         {}},
        {"a tag of many attributes spread over pieces",
         "<a>" + QByteArray("<b c0=\"\" c1=\"\" c2=\"\" c3=\"\"/>").repeated(400) + "</a>",
         xmlread::Doctype::ExternalOnly,
         "too many attributes",
         {}},
        {"too deep",
         QByteArray("<a>").repeated(300),
         xmlread::Doctype::ExternalOnly,
         "nested too deeply",
         {}},
        {"not well-formed", "<a><b></a>", xmlread::Doctype::ExternalOnly, "mismatched tag", {}},
    };
    for (const Row& r : rows) {
        // Each row gets a new handler, so no events carry over.
        Events events;
        xmlread::Options options;
        options.doctype = r.doctype;
        const QString why = xmlread::read(r.bytes, options, events);
        if (r.why) {
            // Searches within the message, so that its remaining wording can change without
            // touching the table.
            EXPECT_TRUE(why.contains(QLatin1String(r.why))) << r.name << ": " << why.toStdString();
        } else {
            EXPECT_TRUE(why.isEmpty()) << r.name << ": " << why.toStdString();
            EXPECT_EQ(events.seen, r.seen) << r.name;
        }
    }
}

// A handler that wants no text where it stands is told none of it, and the text after that comes whole.
TEST(XmlReader, TellsNoTextWhereNoneIsWanted) {
    // Turns text off at one element and on again at the next end tag. That is enough here because
    // the skipped element has no children.
    struct Choosy : Events {
        QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
            skipping = name == u"skip";
            return Events::startElement(name, attributes);
        }
        QString endElement() override {
            skipping = false;
            return Events::endElement();
        }
        // The answer changes while the document is being read, so the reader has to go by the
        // handler's current state and not by one answer taken at the start.
        bool wantsText() const override { return !skipping; }
        bool skipping = false;
    } events;
    // The skipped element holds plain text, a reference and a CDATA section, so all three ways of
    // getting text are covered. The reference in "w&amp;v" checks that the text afterwards still
    // arrives in one part.
    const QString why = xmlread::read("<a>x<skip>y&amp;<![CDATA[z]]></skip>w&amp;v</a>", {}, events);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(events.seen, QStringList({"<a>", "x", "<skip>", "</>", "w&v", "</>"}));
}

namespace {

// Every event with all it carries, and a refusal at a chosen element, so that two readers can be compared.
class Record : public Events {
public:
    // Copies the name into a string of its own, because callers pass temporaries that are gone
    // after the constructor call. The default is empty, which matches no element, so nothing is
    // refused.
    explicit Record(QStringView refuseAt = {}) : m_refuseAt(refuseAt.toString()) {}
    QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
        // Left without a closing bracket, since attributes are appended; that is why the lists
        // below expect "<a" and not "<a>".
        QString event = QStringLiteral("<") + name.toString();
        // Takes all attributes in the order the reader gives them, so a difference in order, name
        // or value between the readers shows up.
        attributes.forEach([&](QByteArrayView key, QByteArrayView value) {
            event += QStringLiteral(" %1=%2").arg(QString::fromUtf8(key), QString::fromUtf8(value));
        });
        // Recorded before the refusal is decided, so the refused element is still the last thing
        // in the list.
        seen << event;
        return name == m_refuseAt ? QStringLiteral("no <%1> here").arg(name) : QString();
    }
    // Notes only that an instruction was told; its name and data are not compared.
    QString processingInstruction() override {
        seen << QStringLiteral("<?>");
        return {};
    }

private:
    QString m_refuseAt;
};

}  // namespace

// The plain reader takes what it is sure of, and then tells what expat's reader tells, to the same answer;
// anything else it declines, for expat to read from the start.
TEST(XmlReader, PlainReaderTellsWhatExpatTellsOrDeclines) {
    struct Row {
        const char* name;
        QByteArray bytes;
        // Whether the plain reader gives an answer at all. A refusal counts as taken, as with the
        // 300 nested elements. Declining is no verdict on the document: a CDATA section is
        // declined here, although the first test shows that it can be read.
        bool taken;
        const char* refuseAt = "";
        xmlread::Doctype doctype = xmlread::Doctype::ExternalOnly;
    } rows[] = {
        {"a declaration, an external DOCTYPE, comments, instructions and references",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='no'?>\n<!-- a -->"
         "<!DOCTYPE plist PUBLIC \"-//A//DTD B 1.0//EN\" \"http://example.com/b.dtd\">\n<?p x?>"
         "<plist version=\"1.0\" b='>\xc3\xa9'><k>a&lt;&#65;&#x1F600;<!-- c "
         "-->\xe2\x82\xac]]</k><e/><?q?></plist>"
         "\n<!-- after -->\n",
         true},
        {"the handler refusing an element", "<a><b>x</b><c/><d/></a>", true, "c"},
        {"a bound passed, with read()'s reason", QByteArray("<a>").repeated(300), true},
        {"a CDATA section", "<a><![CDATA[x]]></a>", false},
        {"a carriage return", "<a>x\r\ny</a>", false},
        {"a byte-order mark", "\xef\xbb\xbf<a/>", false},
        {"]]> in text", "<a>x]]>y</a>", false},
        {"-- in a comment", "<a><!-- x -- y --></a>", false},
        {"an attribute twice", "<a b=\"1\" b=\"2\"/>", false},
        {"a mismatched end tag", "<a><b></a></b>", false},
        {"an entity of a DTD", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&e;</a>", false},
        {"an internal subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
        {"a DOCTYPE where none is accepted", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", false, "",
         xmlread::Doctype::Refused},
        {"an instruction named xml", "<a><?XmL x?></a>", false},
        {"a surrogate in UTF-8", "<a>\xed\xa0\x80</a>", false},
        {"U+FFFE", "<a>\xef\xbf\xbe</a>", false},
        {"a reference to no character", "<a>&#0;</a>", false},
        {"a control character", "<a>\x01</a>", false},
        {"a prefixed name", "<s:a xmlns:s=\"u\"/>", false},
        {"more after the document element", "<a/><b/>", false},
        {"a document element left open", "<a><b/>", false},
        {"a tag past its bound", "<a b=\"" + QByteArray(5000, 'x') + "\"/>", false},
        {"another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false},
    };
    for (const Row& r : rows) {
        xmlread::Options options;
        options.doctype = r.doctype;
        // One handler for each reader, with the same element to refuse, so that the two recordings
        // can be compared afterwards.
        Record plain(QString::fromLatin1(r.refuseAt)), expat(QString::fromLatin1(r.refuseAt));
        const std::optional<QString> answer = xmlread::readPlain(r.bytes, options, plain);
        // Fatal on purpose: if the row is wrong about being taken, the comparisons below would
        // have no sound basis.
        ASSERT_EQ(answer.has_value(), r.taken) << r.name;
        // After declining there is nothing to compare, and whatever the handler was told up to
        // that point is dropped with it.
        if (!answer)
            continue;
        // Compares the full reason, not a part of it, so a refusal must be worded alike by both
        // readers.
        EXPECT_EQ(*answer, xmlread::read(r.bytes, options, expat)) << r.name;
        EXPECT_EQ(plain.seen, expat.seen) << r.name;
    }
}

// A handler that wants no instructions is told none by either reader, and an instruction still ends the text
// before it (a comment does not).
TEST(XmlReader, InstructionsEndTextWhereTheyAreNotWanted) {
    // Passes the choice in at construction and keeps it constant, so a reader sees the same answer
    // for the whole document.
    struct Choosy : Record {
        explicit Choosy(bool instructions) : m_instructions(instructions) {}
        bool wantsInstructions() const override { return m_instructions; }
        const bool m_instructions;
    };
    // Instructions stand before, inside and after the document element, six in all. "x" and "y"
    // have one between them and stay apart, while "y" and "z" have only a comment between them and
    // join into "yz".
    const QByteArray bytes = "<?p?><a>x<?p y?>y<!-- c -->z<?q?><?r\tdata?>\n<b/>w<?s?></a><?t?>";
    // The second list is the first with the "<?>" entries removed: hiding instructions must not
    // merge the texts around them.
    const struct Row {
        bool instructions;
        QStringList seen;
    } rows[] = {
        {true, {"<?>", "<a", "x", "<?>", "yz", "<?>", "<?>", "\n", "<b", "</>", "w", "<?>", "</>", "<?>"}},
        {false, {"<a", "x", "yz", "\n", "<b", "</>", "w", "</>"}},
    };
    for (const Row& r : rows) {
        Choosy plain(r.instructions), expat(r.instructions);
        const std::optional<QString> answer = xmlread::readPlain(bytes, {}, plain);
        // Fatal, because the next line looks into the optional.
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->isEmpty()) << answer->toStdString();
        EXPECT_EQ(plain.seen, r.seen) << "plain reader, instructions wanted: " << r.instructions;
        // Both readers are held to the same literal list, so a mistake they share would show here,
        // unlike in a comparison of one with the other.
        EXPECT_TRUE(xmlread::read(bytes, {}, expat).isEmpty());
        EXPECT_EQ(expat.seen, r.seen) << "expat, instructions wanted: " << r.instructions;
    }
}

// A property list read through the plain reader is the tree, or the refusal, that expat's path gives.
TEST(XmlReader, PropertyListsReadTheSameThroughThePlainReader) {
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // The first list covers the value types, a hexadecimal integer behind a space and a key that
    // appears twice. The others bring an unknown element, text between key and value, an element
    // inside a string, 300 nested arrays, characters the plain reader declines, and a key without
    // a value. No outcome is written down, since the test asks only that both paths agree.
    const QByteArray lists[] = {
        head +
            "<dict>\n\t<key>a</key>\n\t<string>x &amp; \xc3\xa9</string>\n\t<key>n</key><integer> "
            "0x1F</integer>"
            "<key>r</key><real>1.5</real><key>d</key><date>2020-01-02T03:04:05Z</date><key>b</key><data>AAEC"
            "</data><key>l</key><array><true/><false/><dict/></array><key>a</key><string>again</string>"
            "</dict>\n</plist>\n",
        head + "<dict><key>a</key><unknown/></dict></plist>",
        head + "<dict><key>a</key>text<string>x</string></dict></plist>",
        head + "<array><string>a<b/></string></array></plist>",
        head + QByteArray("<array>").repeated(300) + QByteArray("</array>").repeated(300) + "</plist>",
        head + "<string>a\rb\x01</string></plist>",  // read with its spelling
        head + "<dict><key>a</key></dict></plist><!-- after --><?p?>",
    };
    for (const QByteArray& list : lists) {
        // New variables for each list, so a result left by an earlier one cannot make the two
        // sides look equal.
        QVariant tree, expatTree;
        QString why, expatWhy;
        // Agreement is checked in three parts: success or failure here, then the reason, then the
        // tree. The tree is compared after a refusal too, so what is left in the output must also
        // match.
        EXPECT_EQ(plist::xml::read(list, &tree, &why),
                  plist::xml::readThroughExpat(list, &expatTree, &expatWhy))
            << list.toStdString();
        EXPECT_EQ(why, expatWhy) << list.toStdString();
        EXPECT_EQ(tree, expatTree) << list.toStdString();
    }
}
