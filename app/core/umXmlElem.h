// A small XML element tree for the update manifest: names, the character data directly inside each element
// (text after a child's end tag counts for the parent, as the manifest format has always been read), and the
// children in order. umCmdXMLParser builds it with the shared XML reader (XmlReader.h) under a "root" element
// of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class umXmlElem {
public:
    bool is(const QString& name) const;
    // The first child's text with the escapes \r \n \t decoded, trimmed; empty when there is none.
    QString getValue(const QString& name) const;
    // The first child of that name holding no text of its own.
    umXmlElem* getNode(const QString& name) const;

    QString m_key;
    QString m_text;  // null when no character data was seen
    std::vector<std::unique_ptr<umXmlElem>> m_elems;
    umXmlElem* m_parent = nullptr;

private:
    umXmlElem* firstChild(const QString& name) const;
};

class umCmdXMLParser {
public:
    // A manifest is tiny; these bounds keep a hostile document from growing the tree without end.
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxElements = 4096;

    umCmdXMLParser();

    // False for malformed XML or a document past the bounds; the tree then holds what was read.
    bool parse(const QByteArray& document);

    void didStartElement(const QString& name);
    void foundCharacters(const QString& text);
    void didEndElement();

    // One log line per element, children after their parent, no indentation.
    void dump(const umXmlElem* elem = nullptr) const;

    umXmlElem* m_elem = nullptr;
    umXmlElem* m_parent = nullptr;
    std::unique_ptr<umXmlElem> m_root;
};
