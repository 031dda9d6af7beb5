// The busy-lamp panel of the main window (kept hidden there): a toolbar, a page label with previous and
// next arrows, and a page of 12-point lamp cells laid out for the page's height. No busy-lamp text is
// interpreted: its handlers are empty. `BLFView(parent)` is what the main window creates.
//
// Main thread only.
#pragma once

#include "app/core/HubViews.h"

#include <QWidget>
#include <vector>

class QLabel;

// The page of lamp cells: rows = (height - 12) / 12, placed from the top down, rebuilt when the height or
// the width changes.
class BLFPageView : public QWidget {
    Q_OBJECT
public:
    explicit BLFPageView(QWidget* parent = nullptr);
    static int rowsForHeight(int height);
    void resizeButtons();
    const std::vector<QWidget*>& cells() const { return m_buttons; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<QWidget*> m_buttons;
    int m_cxWnd = 0;
};

class BLFView : public QWidget, public IHubView {
    Q_OBJECT
public:
    explicit BLFView(QWidget* parent = nullptr);

    void onGotBLFs(const QVariant&) override {}
    void onConnectionLost() override {}
    void onColorSchemeChanged() override;
    QWidget* hubWindow() override { return window(); }

    BLFPageView* m_blfPage;
    QLabel* m_lbPage;

protected:
    void paintEvent(QPaintEvent* event) override;
};
