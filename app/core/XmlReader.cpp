#include "app/core/XmlReader.h"

#include <expat.h>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace xmlread {
namespace {

// Expat's UTF-8 as text, a leading U+FEFF kept: inside a document it is a character like any other.
QString textOf(QByteArrayView utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(utf8);  // names mostly: the decoder costs more than they do
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

// textOf() into a buffer used again for every name and text: a document of many small elements would
// otherwise cost an allocation per name and per text. The view is valid until the next call.
class TextBuffer {
public:
    QStringView of(QByteArrayView utf8) {
        const size_t n = size_t(utf8.size());
        if (n > kShort) {
            m_long = textOf(utf8);  // Qt's conversions take long texts many bytes at a time
            return m_long;
        }
        if (m_units.size() < n)
            m_units.resize(std::max(n, 2 * m_units.size()));
        char16_t* out = m_units.data();
        const auto* in = reinterpret_cast<const uchar*>(utf8.data());
        for (size_t i = 0; i < n; ++i) {
            if (in[i] >= 0x80)
                return decoded(utf8);
            out[i] = in[i];  // names mostly, all ASCII: the decoder costs more than they do
        }
        return QStringView(out, qsizetype(n));
    }

private:
    QStringView decoded(QByteArrayView utf8) {
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const size_t space = size_t(decoder.requiredSpace(utf8.size()));
        if (m_units.size() < space)
            m_units.resize(space);
        auto* begin = reinterpret_cast<QChar*>(m_units.data());
        const QChar* end = decoder.appendToBuffer(begin, utf8);
        return QStringView(begin, end - begin);
    }

    // Names and short texts (keys, numbers) are widened here one by one, with no call and no allocation.
    static constexpr size_t kShort = 64;
    std::vector<char16_t> m_units;
    QString m_long;
};

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

class Session {
public:
    Session(const Options& options, Handler& handler) : m_options(options), m_handler(handler) {}

    QString run(QByteArrayView document, bool* malformed) {
        if (document.size() > m_options.bounds.bytes)
            return QStringLiteral("document too large (%1 bytes)").arg(document.size());
        std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(m_options.encoding));
        if (!parser)
            return QStringLiteral("out of memory");
        m_parser = parser.get();
        // Salted from the system's source, so no document can choose names that collide in expat's tables.
        XML_SetHashSalt(m_parser, static_cast<unsigned long>(QRandomGenerator::system()->generate64()));
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &Session::onStart, &Session::onEnd);
        XML_SetCharacterDataHandler(m_parser, &Session::onText);
        XML_SetCdataSectionHandler(m_parser, &Session::onCdataStart, &Session::onCdataEnd);
        // Expat stores an instruction's target and data for a handler only: where ours wants no instruction,
        // one is hooked only while there is text for it to end.
        m_instructions = m_handler.wantsInstructions();
        if (m_instructions)
            XML_SetProcessingInstructionHandler(m_parser, &Session::onInstruction);
        XML_SetStartDoctypeDeclHandler(m_parser, &Session::onDoctype);
        XML_SetSkippedEntityHandler(m_parser, &Session::onSkippedEntity);
        // Declarations can only come from an internal subset, which onDoctype refuses first: these are
        // the second lock.
        XML_SetEntityDeclHandler(m_parser, &Session::onEntityDecl);
        XML_SetAttlistDeclHandler(m_parser, &Session::onAttlistDecl);
        // Fed in pieces, so that a token still open after one is measured before expat stores it. Expat 2.5
        // scans an open token again from its start with each piece: the next piece is at least as long as
        // what is open, so the scans add up to twice the token at most.
        // A tag that starts and ends between two checks is at most two pieces long.
        const qsizetype pieceBytes = std::max<qsizetype>(512, m_options.bounds.tagBytes / 2);
        XML_Status status = XML_STATUS_OK;
        qsizetype fed = 0;
        qsizetype open = 0;
        while (status == XML_STATUS_OK && !failed()) {
            const qsizetype piece = std::min(document.size() - fed, std::max(pieceBytes, open));
            const bool last = fed + piece == document.size();
            status = XML_Parse(m_parser, document.data() + fed, int(piece), last ? XML_TRUE : XML_FALSE);
            fed += piece;
            if (last || status != XML_STATUS_OK)
                break;
            const XML_Index at = XML_GetCurrentByteIndex(m_parser);
            open = at < 0 ? 0 : fed - qsizetype(at);
            if (open > boundAt(document, qsizetype(at)))
                fail(QStringLiteral("document has a tag or markup longer than %1 bytes")
                         .arg(boundAt(document, qsizetype(at))));
        }
        if (!m_why.isEmpty())
            return m_why;
        if (status != XML_STATUS_OK) {
            if (malformed)
                *malformed = true;
            return QStringLiteral("%1 (line %2)")
                .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(m_parser))))
                .arg(XML_GetCurrentLineNumber(m_parser));
        }
        return {};
    }

private:
    // The bound of the token that starts at `at`.
    qsizetype boundAt(QByteArrayView document, qsizetype at) const {
        const QByteArrayView rest = document.sliced(std::min(at, document.size()));
        const bool markup = rest.startsWith("<!") || rest.startsWith("<?");
        return markup ? m_options.bounds.markupBytes : m_options.bounds.tagBytes;
    }

    static Session& of(void* data) { return *static_cast<Session*>(data); }

    void fail(QString why) {
        if (m_why.isEmpty())
            m_why = why.isEmpty() ? QStringLiteral("refused") : std::move(why);
        XML_StopParser(m_parser, XML_FALSE);
    }

    bool failed() const { return !m_why.isEmpty(); }

    // Whether an instruction is to be told to onInstruction(): to the handler, or to end the text before it.
    void hookInstructions(bool hook) {
        if (!m_instructions)
            XML_SetProcessingInstructionHandler(m_parser, hook ? &Session::onInstruction : nullptr);
    }

    void flush() {
        if (m_text.empty() || failed())
            return;
        const QStringView text = m_decoded.of(QByteArrayView(m_text.data(), qsizetype(m_text.size())));
        m_text.clear();  // keeps its capacity for the next text
        hookInstructions(false);
        if (QString why = m_handler.characters(text, m_inCdata); !why.isEmpty())
            fail(std::move(why));
    }

    static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        Session& s = of(data);
        s.flush();
        if (s.failed())
            return;
        const qsizetype nameLength = qsizetype(std::strlen(name));
        if (QString why = detail::startTagPast(s.m_options.bounds, ++s.m_depth, ++s.m_elements, nameLength,
                                               attributes, &s.m_attributes);
            !why.isEmpty())
            return s.fail(std::move(why));
        if (QString why = s.m_handler.startElement(s.m_decoded.of(QByteArrayView(name, nameLength)),
                                                   Attributes(attributes));
            !why.isEmpty())
            s.fail(std::move(why));
    }

    static void onEnd(void* data, const XML_Char*) {
        Session& s = of(data);
        s.flush();
        if (s.failed())
            return;
        --s.m_depth;
        if (QString why = s.m_handler.endElement(); !why.isEmpty())
            s.fail(std::move(why));
    }

    static void onText(void* data, const XML_Char* text, int length) {
        Session& s = of(data);
        if (s.failed() || !s.m_handler.wantsText())
            return;
        if (s.m_text.empty())
            s.hookInstructions(true);
        s.m_text.append(text, size_t(length));
    }

    static void onCdataStart(void* data) {
        Session& s = of(data);
        s.flush();
        s.m_inCdata = true;
    }

    static void onCdataEnd(void* data) {
        Session& s = of(data);
        s.flush();
        s.m_inCdata = false;
    }

    static void onInstruction(void* data, const XML_Char*, const XML_Char*) {
        Session& s = of(data);
        s.flush();
        if (s.failed() || !s.m_instructions)
            return;
        if (QString why = s.m_handler.processingInstruction(); !why.isEmpty())
            s.fail(std::move(why));
    }

    static void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int internalSubset) {
        Session& s = of(data);
        if (s.m_options.doctype == Doctype::Refused)
            s.fail(QStringLiteral("document type declarations are not accepted"));
        else if (internalSubset)
            s.fail(QStringLiteral("document type declaration with an internal subset is not accepted"));
    }

    static void onSkippedEntity(void* data, const XML_Char* name, int) {
        of(data).fail(
            QStringLiteral("document refers to an undeclared entity &%1;").arg(textOf(name).left(64)));
    }

    static void onEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
        of(data).fail(QStringLiteral("document declares entities"));
    }

    static void onAttlistDecl(void* data, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*,
                              int) {
        of(data).fail(QStringLiteral("document declares attributes"));
    }

    const Options& m_options;
    Handler& m_handler;
    XML_Parser m_parser = nullptr;
    QString m_why;
    std::string m_text;  // character data not yet handed over
    TextBuffer m_decoded;
    bool m_inCdata = false;
    bool m_instructions = true;  // whether the handler wants them
    int m_depth = 0;
    qint64 m_elements = 0;
    qint64 m_attributes = 0;
};

}  // namespace

namespace detail {

QString startTagPast(const Bounds& bounds, int depth, qint64 elements, qsizetype nameLength,
                     const char** attributes, qint64* allAttributes) {
    if (depth > bounds.depth)
        return QStringLiteral("document nested too deeply");
    if (elements > bounds.elements)
        return QStringLiteral("document has too many elements");
    if (nameLength > bounds.nameLength)
        return QStringLiteral("document has an element name too long");
    int count = 0;
    for (const char** a = attributes; *a; a += 2) {
        if (++count > bounds.attributes)
            return QStringLiteral("document has an element with too many attributes");
        if (++*allAttributes > bounds.allAttributes)
            return QStringLiteral("document has too many attributes");
        if (qsizetype(std::strlen(*a)) > bounds.nameLength)
            return QStringLiteral("document has an attribute name too long");
    }
    return {};
}

}  // namespace detail

QString Attributes::value(QByteArrayView name) const {
    for (const char** a = m_pairs; *a; a += 2)
        if (qsizetype(std::strlen(a[0])) == name.size() &&
            std::memcmp(a[0], name.data(), size_t(name.size())) == 0)
            return textOf(a[1]);
    return {};
}

QString read(QByteArrayView document, const Options& options, Handler& handler, bool* malformed) {
    if (malformed)
        *malformed = false;
    return Session(options, handler).run(document, malformed);
}

QStringView localName(QStringView name) {
    // By hand: it runs for every element of some documents, and QStringView::indexOf costs two calls.
    for (qsizetype i = 0; i < name.size(); ++i)
        if (name[i] == u':')
            return name.sliced(i + 1);
    return name;
}

}  // namespace xmlread
