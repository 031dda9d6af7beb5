// The plain XML reader (xmlread::readPlain) against expat's (xmlread::read): wherever the plain one takes a
// document, it gives the same answer and tells its handler the same events, and a property list read through
// it is the tree, or the refusal, that expat's path gives. The first byte picks the options (the DOCTYPE
// rule, the encoding, small bounds or the defaults), the second the handler's ways: where it wants text,
// whether it wants instructions, and the event at which it refuses the document (none for 0).
#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <cmath>
#include <cstring>

#include "app/core/PListXml.h"
#include "app/core/XmlReader.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SameTree.h"

namespace {

class Recorder : public xmlread::Handler {
public:
    explicit Recorder(quint8 ways) : m_ways(ways) {}

    QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
        QString event = QStringLiteral("<") + name.toString();
        attributes.forEach([&](QByteArrayView key, QByteArrayView value) {
            event += QStringLiteral(" %1=[%2]").arg(QString::fromUtf8(key), QString::fromUtf8(value));
        });
        return record(event);
    }
    QString endElement() override { return record(QStringLiteral("</>")); }
    QString characters(QStringView text, bool cdata) override {
        return record((cdata ? QStringLiteral("cdata:") : QStringLiteral("text:")) + text.toString());
    }
    QString processingInstruction() override { return record(QStringLiteral("<?>")); }
    bool wantsText() const override { return (m_ways & 0x10) || events.size() % 3 != 1; }
    bool wantsInstructions() const override { return !(m_ways & 0x20); }

    QStringList events;

private:
    QString record(const QString& event) {
        events << event;
        const int refuseAt = m_ways & 0x0F;
        return refuseAt && events.size() == refuseAt ? QStringLiteral("refused at %1").arg(refuseAt)
                                                     : QString();
    }

    const quint8 m_ways;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const quint8 choice = fuzz::takeByte(data, size);
    const quint8 ways = fuzz::takeByte(data, size);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    xmlread::Options options;
    options.doctype = (choice & 1) ? xmlread::Doctype::Refused : xmlread::Doctype::ExternalOnly;
    options.encoding = (choice & 2) ? "UTF-8" : (choice & 4) ? "ISO-8859-1" : nullptr;
    if (choice & 8) {
        options.bounds.depth = 16;
        options.bounds.elements = 64;
        options.bounds.attributes = 4;
        options.bounds.allAttributes = 8;
        options.bounds.nameLength = 16;
        options.bounds.tagBytes = 64;
        options.bounds.markupBytes = 256;
        options.bounds.bytes = 4096;
    }
    Recorder plain(ways), expat(ways);
    const std::optional<QString> answer = xmlread::readPlain(bytes, options, plain);
    const QString expected = xmlread::read(bytes, options, expat);
    if (answer && *answer != expected)
        fuzz::fail("the plain reader answers [%s], expat [%s]", qPrintable(*answer), qPrintable(expected));
    if (answer && plain.events != expat.events)
        fuzz::fail("the plain reader told [%s], expat [%s]", qPrintable(plain.events.join(u'|')),
                   qPrintable(expat.events.join(u'|')));

    // A property list's reader is given no NUL: plist::fromText refuses one first.
    if (bytes.contains('\0'))
        return 0;
    QVariant tree, expatTree;
    QString why, expatWhy;
    const bool read = plist::xml::read(bytes, &tree, &why);
    const bool expatRead = plist::xml::readThroughExpat(bytes, &expatTree, &expatWhy);
    if (read != expatRead || why != expatWhy || (read && !fuzz::sameTree(tree, expatTree)))
        fuzz::fail("a property list read [%s], through expat alone [%s]", qPrintable(why),
                   qPrintable(expatWhy));
    return 0;
}
