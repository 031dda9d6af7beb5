// XML documents of the shapes that once cost Qt's reader minutes (thousands of attributes or namespace
// declarations on one tag, a DTD's attribute defaults, keys of one hash bucket, long names, many comments and
// processing instructions, deep and wide trees), each in the frame of one kind of document and about a given
// size, beside a plain one of the same frame and size: for the XML reader's tests and its benchmark.
#pragma once

#include <QByteArray>
#include <algorithm>
#include <functional>

#include "app/core/tests/PListShapes.h"

namespace xmlshapes {

// Where a shape's pieces go in one kind of document: the root's name and its own attributes, what opens the
// body and what closes it. A property list's body takes dictionary items.
struct Frame {
    bool plist;
    QByteArray root, rootAttributes, head, tail;
};

inline const Frame kSettings{true, "plist", " version=\"1.0\"", "<dict><key>pref.a</key><string>b</string>",
                             "</dict>"};
inline const Frame kProfile{
    true, "plist", " version=\"1.0\"",
    "<dict><key>account.key</key><string>shape</string><key>account.name</key>"
    "<string>Shape</string><key>account.enabled</key><true/><key>account.user</key>"
    "<string>101</string><key>account.id</key><string>101</string><key>account.password</key>"
    "<string>p</string><key>account.pbxport</key><string>5060</string>"
    "<key>account.pbxlocalip</key><string>192.0.2.5</string>",
    "</dict>"};

// A document of about `size` bytes for `e`: `unit(i)` repeated in the body (or among the root's attributes,
// or in the internal subset) until it is that long.
enum class Where { Body, Attributes, Subset };

inline QByteArray document(const Frame& e, qsizetype size, Where where,
                           const std::function<QByteArray(int)>& unit, const QByteArray& after = {}) {
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const qsizetype fixed = declaration.size() + 2 * e.root.size() + e.rootAttributes.size() + e.head.size() +
                            e.tail.size() + after.size() + 5;
    QByteArray filled;
    filled.reserve(size);
    for (int i = 0; fixed + filled.size() < size; ++i)
        filled += unit(i);
    QByteArray out = declaration;
    if (where == Where::Subset)
        out += "<!DOCTYPE " + e.root + " [" + filled + "]>";
    out +=
        "<" + e.root + e.rootAttributes + (where == Where::Attributes ? filled : QByteArray()) + ">" + e.head;
    if (where == Where::Body)
        out += filled;
    return out + after + e.tail + "</" + e.root + ">";
}

// A dictionary item for a property list, an element for the others.
inline QByteArray item(const Frame& e, const QByteArray& key, const QByteArray& value) {
    return e.plist ? "<key>" + key + "</key>" + value : "<" + key + ">" + value + "</" + key + ">";
}

struct Shape {
    const char* name;
    std::function<QByteArray(const Frame&, qsizetype)> make;
};

inline const Shape kShapes[] = {
    {"plain",
     [](const Frame& e, qsizetype size) {
         // A settings-like document: 64 items whose text fills it.
         const qsizetype each = std::max<qsizetype>(1, (size - 300) / 64 - 40);
         return document(e, size, Where::Body, [&](int i) {
             return item(
                 e, "Setting" + QByteArray::number(i),
                 e.plist ? "<string>" + QByteArray(each, 'v') + "</string>\n" : QByteArray(each, 'v'));
         });
     }},
    {"attributes",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Attributes,
                         [](int i) { return " a" + QByteArray::number(i) + "=\"\""; });
     }},
    {"namespaces",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Attributes, [](int i) {
             return " xmlns:p" + QByteArray::number(i) + "=\"u:" + QByteArray::number(i) + "\"";
         });
     }},
    {"dtd_defaults",
     [](const Frame& e, qsizetype size) {
         QByteArray trues = e.plist ? "<key>t</key><array>" : "<t>";
         trues += plistshapes::repeated("<true/>", 100);
         trues += e.plist ? "</array>" : "</t>";
         return document(
             e, size, Where::Subset,
             [](int i) { return "<!ATTLIST true a" + QByteArray::number(i) + " CDATA \"x\">"; }, trues);
     }},
    {"colliding_keys",
     [](const Frame& e, qsizetype size) {
         // Keys of one bucket of a djb2 table, 64 bytes each.
         const QByteArray dict = plistshapes::collidingKeysDict(int(size / 80), 64);
         QByteArray body = dict.mid(6, dict.size() - 13);  // the items, without <dict>
         return document(e, size, Where::Body, [&](int i) { return i == 0 ? body : QByteArray(" "); });
     }},
    {"long_names",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Body, [&](int i) {
             const QByteArray name = "n" + QByteArray(std::max<qsizetype>(1, size - 400), 'n');
             return i == 0 ? item(e, "long", "<" + name + "/>") : QByteArray(" ");
         });
     }},
    {"comments_pis",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Body, [](int) { return QByteArray("<!-- c --><?p x?>"); });
     }},
    {"deep",
     [](const Frame& e, qsizetype size) {
         const QByteArray open = e.plist ? "<array>" : "<e>", close = e.plist ? "</array>" : "</e>";
         const int levels = int((size - 400) / (open.size() + close.size()));
         return document(e, size, Where::Body, [&](int i) {
             return i == 0 ? item(e, "deep",
                                  plistshapes::repeated(open, levels) + plistshapes::repeated(close, levels))
                           : QByteArray(" ");
         });
     }},
    {"wide",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Body, [&](int i) {
             return e.plist ? "<key>k" + QByteArray::number(i) + "</key><true/>" : QByteArray("<e/>");
         });
     }},
};

}  // namespace xmlshapes
