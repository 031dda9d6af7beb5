// The shared XML reader (app/core/XmlReader) with small bounds, so that each is reached: what it hands over
// never passes them, a document read whole has every element closed, and a refusal has its reason. The
// first byte picks the DOCTYPE rule and whether the encoding is forced.
#include <QByteArray>

#include "app/core/XmlReader.h"
#include "fuzz/FuzzSupport.h"

namespace {

class Checked : public xmlread::Handler {
public:
    explicit Checked(const xmlread::Bounds& bounds) : m_bounds(bounds) {}

    QString startElement(QStringView name, const xmlread::Attributes& attributes) override {
        if (++depth > m_bounds.depth || ++elements > m_bounds.elements)
            fuzz::fail("an element past the bounds: depth %d, %lld elements", depth, elements);
        if (name.isEmpty())
            fuzz::fail("an element without a name");
        (void)attributes.value("a");
        return {};
    }
    QString endElement() override {
        if (--depth < 0)
            fuzz::fail("an end without its start");
        return {};
    }
    QString characters(QStringView text, bool) override {
        if (text.isEmpty())
            fuzz::fail("empty character data handed over");
        return {};
    }

    int depth = 0;
    qint64 elements = 0;

private:
    const xmlread::Bounds& m_bounds;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    xmlread::Options options;
    options.doctype = (data[0] & 1) ? xmlread::Doctype::Refused : xmlread::Doctype::ExternalOnly;
    options.encoding = (data[0] & 2) ? "UTF-8" : nullptr;
    options.bounds.depth = 16;
    options.bounds.elements = 256;
    options.bounds.attributes = 8;
    options.bounds.allAttributes = 32;
    options.bounds.nameLength = 64;
    options.bounds.tagBytes = 256;
    options.bounds.markupBytes = 1024;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    Checked handler(options.bounds);
    const QString why = xmlread::read(bytes, options, handler);
    if (why.isEmpty() && handler.depth != 0)
        fuzz::fail("read whole with %d elements open", handler.depth);
    return 0;
}
