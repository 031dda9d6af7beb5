/*
 * Turns a stream of reader callbacks into a tree of named elements and looks children up by name.
 * parse() hands the document to the reader, whose start, text and end events pass through
 * TreeBuilder to the three did/found methods. Those move a cursor, m_elem and m_parent, down and
 * up the tree. Each element owns its children, while the parent pointers are plain back
 * references.
 */
#include "app/core/umXmlElem.h"

#include "app/core/CoreLog.h"
#include "app/core/Tools.h"
#include "app/core/XmlReader.h"

bool umXmlElem::is(const QString& name) const {
    return tools::stringEquals(m_key, name);
}

umXmlElem* umXmlElem::firstChild(const QString& name) const {
    for (const auto& child : m_elems) {
        if (child->is(name)) {
            return child.get();
        }
    }
    return nullptr;
}

QString umXmlElem::getValue(const QString& name) const {
    const umXmlElem* child = firstChild(name);
    if (child == nullptr || child->m_text.isNull()) {
        return QStringLiteral("");
    }
    // The escapes are two typed characters, a backslash and a letter. Trimming comes after
    // decoding, so an escaped break at either end goes too: \n1.2\t gives "1.2".
    QString text = child->m_text;
    text.replace(QLatin1String("\\r"), QLatin1String("\r"));
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\\t"), QLatin1String("\t"));
    return text.trimmed();
}

umXmlElem* umXmlElem::getNode(const QString& name) const {
    for (const auto& child : m_elems) {
        // The test is for null, not empty: a child of that name that received even an empty text
        // is passed over.
        if (child->is(name) && child->m_text.isNull()) {
            return child.get();
        }
    }
    return nullptr;
}

umCmdXMLParser::umCmdXMLParser() : m_root(std::make_unique<umXmlElem>()) {
    m_root->m_key = QStringLiteral("root");
    m_parent = m_root.get();
}

namespace {

class TreeBuilder : public xmlread::Handler {
public:
    explicit TreeBuilder(umCmdXMLParser& tree) : m_tree(tree) {}
    QString startElement(QStringView name, const xmlread::Attributes&) override {
        m_tree.didStartElement(xmlread::localName(name).toString());
        return {};
    }
    QString characters(QStringView text, bool) override {
        m_tree.foundCharacters(text.toString());
        return {};
    }
    QString endElement() override {
        m_tree.didEndElement();
        return {};
    }

private:
    umCmdXMLParser& m_tree;
};

}  // namespace

bool umCmdXMLParser::parse(const QByteArray& document) {
    TreeBuilder builder(*this);
    xmlread::Options options;
    options.bounds.depth = kMaxDepth;
    options.bounds.elements = kMaxElements;
    const QString why = xmlread::read(document, options, builder);
    if (!why.isEmpty()) {
        corelog::write(QStringLiteral("UPD: manifest refused: %1").arg(why.left(200)));
        return false;
    }
    return true;
}

void umCmdXMLParser::didStartElement(const QString& name) {
    auto elem = std::make_unique<umXmlElem>();
    elem->m_key = name;
    elem->m_parent = m_parent;
    // Taken before the move empties elem. The node stays at its address when the vector grows, so
    // the cursor remains valid.
    umXmlElem* raw = elem.get();
    m_parent->m_elems.push_back(std::move(elem));
    m_elem = raw;
    m_parent = raw;
}

void umCmdXMLParser::foundCharacters(const QString& text) {
    if (m_elem == nullptr) {
        return;
    }
    // Marks text as seen even when the run is empty, which getNode() depends on.
    if (m_elem->m_text.isNull()) {
        m_elem->m_text = QStringLiteral("");
    }
    m_elem->m_text += text;
}

void umCmdXMLParser::didEndElement() {
    if (m_elem == nullptr || m_elem->m_parent == nullptr) {
        return;
    }
    // Both cursors go back to the parent, so in <a>x<b/>y</a> the "y" joins a's text as "xy".
    m_parent = m_elem->m_parent;
    m_elem = m_parent;
}

void umCmdXMLParser::dump(const umXmlElem* elem) const {
    if (elem == nullptr) {
        elem = m_root.get();
    }
    corelog::write(elem->m_text.isNull() ? QStringLiteral("<%1>").arg(elem->m_key)
                                         : QStringLiteral("%1=%2").arg(elem->m_key, elem->m_text));
    for (const auto& child : elem->m_elems) {
        dump(child.get());
    }
}
