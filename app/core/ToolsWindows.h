// Tools of the window framework: the column identifier role of list views and the translation of their
// column titles.
#pragma once

#include <Qt>

class QAbstractItemView;

namespace tools {

// Header data role under which a list model names its columns ("ext", "name"...); the layout store and the
// title translation find columns by it.
constexpr int kColumnIdRole = Qt::UserRole + 0x515;

// One row of a column-title table; a table ends with a row whose two strings are both null.
struct COLTRANSL {
    const char* m_id;
    const char* m_key;
};

// Sets each identified column's title to the translation (tools::translate) of the first row with its
// identifier; a row without key gives an empty title. Columns without a row keep their titles.
void listTranslateColumns(QAbstractItemView* view, const COLTRANSL* table);

}  // namespace tools
