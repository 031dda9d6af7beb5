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

// A document of about `size` bytes for `e`: `unit(i, out)` appending its piece to `out`, repeated in the body
// (or among the root's attributes, or in the internal subset) until it is that long. The pieces go straight
// into the one buffer: a piece of its own for each of a million units made the fixtures most of a test's time
// in the data-race build.
enum class Where { Body, Attributes, Subset };

inline QByteArray document(const Frame& e, qsizetype size, Where where,
                           const std::function<void(int, QByteArray&)>& unit, const QByteArray& after = {}) {
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const qsizetype fixed = declaration.size() + 2 * e.root.size() + e.rootAttributes.size() + e.head.size() +
                            e.tail.size() + after.size() + 5;
    const QByteArray subset = "<!DOCTYPE " + e.root + " [";
    QByteArray out;
    out.reserve(size + subset.size() + 256);
    out += declaration;
    if (where == Where::Subset)
        out += subset;
    else
        out += "<" + e.root + e.rootAttributes;
    if (where == Where::Body)
        out += ">" + e.head;
    // The filler's length is what is measured against `size`, wherever it goes.
    const qsizetype start = out.size();
    for (int i = 0; fixed + (out.size() - start) < size; ++i)
        unit(i, out);
    if (where == Where::Subset)
        out += "]><" + e.root + e.rootAttributes + ">" + e.head;
    else if (where == Where::Attributes)
        out += ">" + e.head;
    out += after;
    out += e.tail;
    out += "</" + e.root + ">";
    return out;
}

// `i` in decimal, appended without a piece of its own.
inline void appendNumber(QByteArray& out, int i) {
    char digits[12];
    qsizetype n = 0;
    unsigned v = unsigned(i);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        out += digits[--n];
}

// A dictionary item for a property list, an element for the others, appended to `out`; `value` writes its
// value straight after the key, so a value of megabytes is not copied on its way.
inline void appendItem(QByteArray& out, const Frame& e, const QByteArray& key,
                       const std::function<void(QByteArray&)>& value) {
    out += e.plist ? "<key>" + key + "</key>" : "<" + key + ">";
    value(out);
    if (!e.plist)
        out += "</" + key + ">";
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
         return document(e, size, Where::Body, [&](int i, QByteArray& out) {
             appendItem(out, e, "Setting" + QByteArray::number(i), [&](QByteArray& value) {
                 if (e.plist)
                     value += "<string>";
                 value.append(each, 'v');
                 if (e.plist)
                     value += "</string>\n";
             });
         });
     }},
    {"attributes",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Attributes, [](int i, QByteArray& out) {
             out += " a";
             appendNumber(out, i);
             out += "=\"\"";
         });
     }},
    {"namespaces",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Attributes, [](int i, QByteArray& out) {
             out += " xmlns:p";
             appendNumber(out, i);
             out += "=\"u:";
             appendNumber(out, i);
             out += '"';
         });
     }},
    {"dtd_defaults",
     [](const Frame& e, qsizetype size) {
         QByteArray trues = e.plist ? "<key>t</key><array>" : "<t>";
         trues += plistshapes::repeated("<true/>", 100);
         trues += e.plist ? "</array>" : "</t>";
         return document(
             e, size, Where::Subset,
             [](int i, QByteArray& out) {
                 out += "<!ATTLIST true a";
                 appendNumber(out, i);
                 out += " CDATA \"x\">";
             },
             trues);
     }},
    {"colliding_keys",
     [](const Frame& e, qsizetype size) {
         // Keys of one bucket of a djb2 table, 64 bytes each.
         const QByteArray dict = plistshapes::collidingKeysDict(int(size / 80), 64);
         const QByteArrayView body = QByteArrayView(dict).sliced(6, dict.size() - 13);  // without <dict>
         return document(e, size, Where::Body, [&](int i, QByteArray& out) {
             if (i == 0)
                 out.append(body);
             else
                 out += ' ';
         });
     }},
    {"long_names",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Body, [&](int i, QByteArray& out) {
             if (i > 0) {
                 out += ' ';
                 return;
             }
             appendItem(out, e, "long", [&](QByteArray& value) {
                 value += '<';
                 value.append(1 + std::max<qsizetype>(1, size - 400), 'n');
                 value += "/>";
             });
         });
     }},
    {"comments_pis",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Body, [](int, QByteArray& out) { out += "<!-- c --><?p x?>"; });
     }},
    {"deep",
     [](const Frame& e, qsizetype size) {
         const QByteArray open = e.plist ? "<array>" : "<e>", close = e.plist ? "</array>" : "</e>";
         const int levels = int((size - 400) / (open.size() + close.size()));
         return document(e, size, Where::Body, [&](int i, QByteArray& out) {
             if (i > 0) {
                 out += ' ';
                 return;
             }
             appendItem(out, e, "deep", [&](QByteArray& value) {
                 for (int l = 0; l < levels; ++l)
                     value += open;
                 for (int l = 0; l < levels; ++l)
                     value += close;
             });
         });
     }},
    {"wide",
     [](const Frame& e, qsizetype size) {
         return document(e, size, Where::Body, [&](int i, QByteArray& out) {
             if (!e.plist) {
                 out += "<e/>";
                 return;
             }
             out += "<key>k";
             appendNumber(out, i);
             out += "</key><true/>";
         });
     }},
};

}  // namespace xmlshapes
