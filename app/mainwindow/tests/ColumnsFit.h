// The layout check shared by the list tests: in a list shown at its width, every column ends inside the
// table's viewport (the lists have no horizontal scroll bar), every title fits its column (whole or cut with
// an ellipsis), no cell of the named columns (names, dates, durations) is cut short, and any cell that is
// cut has its whole text as tooltip. Main thread only.
#pragma once

#include "app/core/ToolsWindows.h"
#include "app/mainwindow/ListViewBase.h"

#include <gtest/gtest.h>
#include <QHeaderView>
#include <QScrollBar>

inline void expectColumnsFit(const ListViewBase& list, const QStringList& wholeColumns) {
    const QTableView* table = list.m_list;
    const QHeaderView* header = table->horizontalHeader();
    const QAbstractItemModel* model = table->model();
    ASSERT_GT(model->rowCount(), 0);
    const int viewport = table->viewport()->width();
    EXPECT_LE(table->viewport()->mapTo(&list, QPoint(viewport, 0)).x(), list.width());
    for (int c = 0; c < header->count(); ++c) {
        const QString id = model->headerData(c, Qt::Horizontal, tools::kColumnIdRole).toString();
        SCOPED_TRACE(id.toStdString());
        EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), viewport)
            << "a column ends past the window's edge";
        EXPECT_GT(header->sectionSize(c), 0);
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(header->fontMetrics().horizontalAdvance(title), header->sectionSize(c))
            << "title clipped: " << title.toStdString();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex cell = model->index(r, c);
            if (!ListViewBase::isCellShortened(table, cell))
                continue;
            EXPECT_FALSE(wholeColumns.contains(id)) << "cut: " << cell.data().toString().toStdString()
                                                    << " in " << header->sectionSize(c) << " px";
            EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), cell.data().toString())
                << "a cut cell's tooltip";
        }
    }
}
