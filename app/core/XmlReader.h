// The one XML reader for every document from outside: property lists (settings, profiles, layouts), the PBX's
// SOAP answers, the update manifest, provisioning files and discovery answers. It is expat, given the whole
// document in pieces: a tag's attributes are told apart through a salted hash and a tag is refused once it
// passes its bound, so the cost stays linear in the bytes whatever the document's shape (Qt's reader compared
// every attribute with every earlier one and applied a DTD's attribute defaults to every element). No DTD
// internal subset is read at all, so no entity or attribute default a document declares is ever honoured, and
// nothing is fetched. The bounds below stop the parse from inside expat's callbacks. Names are as written: no
// namespace processing. Property lists and the update manifest go through readPlain() first, a reader by hand
// of the plain documents most of them are, which hands expat whatever it is not sure of.
//
// Each call has its own parser; safe on any thread.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace xmlread {

struct Bounds {
    qsizetype bytes = 64 << 20;
    int depth = 256;
    qint64 elements = 1 << 20;
    int attributes = 256;         // on one element
    qint64 allAttributes = 1024;  // in the whole document
    int nameLength = 1024;        // bytes of an element's or attribute's name
    // Bytes of one tag, and of one comment, processing instruction or piece of a DOCTYPE, checked as they
    // arrive: expat sees no attribute of a tag past its bound (storing thousands costs far more than
    // reading their bytes).
    qsizetype tagBytes = 4096;
    qsizetype markupBytes = 1 << 20;
};

enum class Doctype : quint8 {
    Refused,       // any DOCTYPE refuses the document
    ExternalOnly,  // a DOCTYPE naming an external subset only; it is not read
};

struct Options {
    Bounds bounds;
    Doctype doctype = Doctype::ExternalOnly;
    // The document's encoding when set (it overrides the XML declaration's), else as declared.
    const char* encoding = nullptr;
};

// The attributes of one start tag, as expat hands them over (valid during startElement only).
class Attributes {
public:
    explicit Attributes(const char** pairs) : m_pairs(pairs) {}
    // The value of the attribute named `name`, null when absent.
    QString value(QByteArrayView name) const;
    // Calls `f(name, value)` for each attribute, in the order written, both UTF-8.
    template <typename F>
    void forEach(F f) const {
        for (const char** a = m_pairs; *a; a += 2)
            f(QByteArrayView(a[0]), QByteArrayView(a[1]));
    }

private:
    const char** m_pairs;
};

// What a caller does with the document. Each answers an empty string to go on, else the reason the document
// is refused, which stops the parse and becomes read()'s answer. Character data comes in one piece between
// two other events (a CDATA section as a piece of its own).
class Handler {
public:
    virtual ~Handler() = default;
    virtual QString startElement(QStringView name, const Attributes& attributes) = 0;
    virtual QString endElement() { return {}; }
    virtual QString characters(QStringView text, bool cdata) {
        Q_UNUSED(text);
        Q_UNUSED(cdata);
        return {};
    }
    virtual QString processingInstruction() { return {}; }
    // Whether processingInstruction() is to be called, asked once before the document. A handler answering
    // false is told of no instruction, which then costs neither expat nor the plain reader a string for its
    // target and data; an instruction still ends the text before it.
    virtual bool wantsInstructions() const { return true; }
    // Whether the character data up to the next event is wanted. A handler answering false is told none of
    // it, and the reader keeps and decodes none of it: a pass that checks elements needs no text of theirs.
    virtual bool wantsText() const { return true; }
};

// Reads `document` into `handler`: empty when it was read whole, else why not: expat's reason with its line
// for a malformed document (`malformed` then set), a bound passed, a DTD refused, or the handler's reason.
QString read(QByteArrayView document, const Options& options, Handler& handler, bool* malformed = nullptr);

// read() by hand for a document of the plain subset that our writers and most others make: UTF-8, an XML
// declaration of version 1.0 in UTF-8, a DOCTYPE naming an external subset only, ASCII names without a
// colon, a few attributes whose values hold no reference and no white space but spaces, text with XML's own
// and character references, comments and processing instructions; no CDATA section, no carriage return, no
// byte-order mark. Expat's cost per tag (it hashes every element's name with SipHash and scans each tag
// twice) is many times what the tag's bytes cost; this reader's is a fraction of it. It answers what read()
// would, the handler told the same events and a bound passed refused with read()'s reason, or nothing where
// it is not sure of the document (anything outside the subset or malformed, a tag or markup past its
// bound): the handler has then been told part of it and is to be made anew for read(), from the start,
// whose answer, error message included, is expat's.
std::optional<QString> readPlain(QByteArrayView document, const Options& options, Handler& handler);

namespace detail {
// read()'s reason for refusing a start tag past `bounds`, empty when within them: its element the `depth`-th
// open and the document's `elements`-th, its name `nameLength` bytes, `attributes` as expat hands them over,
// counted on in `allAttributes`. For read() and readPlain() alike.
QString startTagPast(const Bounds& bounds, int depth, qint64 elements, qsizetype nameLength,
                     const char** attributes, qint64* allAttributes);
}  // namespace detail

// The part of a qualified name after its prefix ("soap:Body" -> "Body").
QStringView localName(QStringView name);

}  // namespace xmlread
