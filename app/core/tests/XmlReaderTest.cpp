#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include "app/core/XmlReader.h"

namespace {

// Writes down every event, so a row can say what was handed over.
class Events : public xmlread::Handler {
public:
    QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
        const QString uri = attributes.value("URI");
        seen << QStringLiteral("<%1%2>").arg(name, uri.isNull() ? QString() : QStringLiteral(" URI=") + uri);
        return {};
    }
    QString endElement() override {
        seen << QStringLiteral("</>");
        return {};
    }
    QString characters(QStringView text, bool cdata) override {
        seen << (cdata ? QStringLiteral("cdata:") : QString()) + text.toString();
        return {};
    }
    QStringList seen;
};

}  // namespace

// What is read, and what is refused with which reason: bounds, DTDs, and tokens longer than a piece.
TEST(XmlReader, ReadsOrRefusesWithAReason) {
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
        Events events;
        xmlread::Options options;
        options.doctype = r.doctype;
        const QString why = xmlread::read(r.bytes, options, events);
        if (r.why) {
            EXPECT_TRUE(why.contains(QLatin1String(r.why))) << r.name << ": " << why.toStdString();
        } else {
            EXPECT_TRUE(why.isEmpty()) << r.name << ": " << why.toStdString();
            EXPECT_EQ(events.seen, r.seen) << r.name;
        }
    }
}

// A handler that wants no text where it stands is told none of it, and the text after that comes whole.
TEST(XmlReader, TellsNoTextWhereNoneIsWanted) {
    struct Choosy : Events {
        QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
            skipping = name == u"skip";
            return Events::startElement(name, attributes);
        }
        QString endElement() override {
            skipping = false;
            return Events::endElement();
        }
        bool wantsText() const override { return !skipping; }
        bool skipping = false;
    } events;
    const QString why = xmlread::read("<a>x<skip>y&amp;<![CDATA[z]]></skip>w&amp;v</a>", {}, events);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(events.seen, QStringList({"<a>", "x", "<skip>", "</>", "w&v", "</>"}));
}
