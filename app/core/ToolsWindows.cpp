/*
 * Retitles a list view's columns from a table, pairing each column with a row by the identifier
 * the model keeps under kColumnIdRole, so column order plays no part.
 */
#include "app/core/ToolsWindows.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>

#include "app/core/ToolsDurations.h"

namespace tools {

void listTranslateColumns(QAbstractItemView* view, const COLTRANSL* table) {
    if (view == nullptr || table == nullptr || view->model() == nullptr) {
        return;
    }
    QAbstractItemModel* model = view->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        const QString id = model->headerData(column, Qt::Horizontal, kColumnIdRole).toString();
        if (id.isEmpty()) {
            continue;
        }
        // A row lacking just one string does not end the table: without identifier it is skipped,
        // without key it still matches.
        for (const COLTRANSL* row = table; row->m_id != nullptr || row->m_key != nullptr; ++row) {
            if (row->m_id == nullptr || id != QLatin1String(row->m_id)) {
                continue;
            }
            const QString title =
                row->m_key != nullptr ? translate(QLatin1String(row->m_key)) : QStringLiteral("");
            model->setHeaderData(column, Qt::Horizontal, title, Qt::DisplayRole);
            break;
        }
    }
}

}  // namespace tools
