// Measures the account editor's pixels in both colour schemes: the list's header in the scheme's header
// colours, and unchecked boxes (in the list and on the advanced page) that stand out from what is around
// them. A window or header that misses the scheme, or an indicator drawn in the panel's own colours, fails.
#include "app/accounts/AccountsWindow.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"
#include "app/core/PhoneEngine.h"
#include "app/core/PhoneStyle.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include "testing/Contrast.h"

#include <QImage>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cmath>

namespace {

using testing_colours::contrast;

int distance(QColor a, QColor b) {
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The pixel of `area` that stands out most from `around`.
QColor mostDistinct(const QImage& img, const QRect& area, QColor around) {
    QColor best = around;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (contrast(img.pixelColor(x, y), around) > contrast(best, around))
                best = img.pixelColor(x, y);
    return best;
}

class AccountsColoursTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        hub.m_loop = &loop;
        hub.m_schemeDark = COLORSCHEME::dark();
        hub.m_schemeLight = COLORSCHEME::light();
        // The program's style, as the application object installs it.
        previousStyle = QApplication::style()->name();
        QApplication::setStyle(new PhoneStyle);
        manager = std::make_unique<SIPAccountsManager>(&host, dir.path(), QString());
        for (bool on : {true, false}) {
            SIPAccountProfile p;
            p.m_name = on ? QStringLiteral("On") : QStringLiteral("Off");
            p.m_user = p.m_id = QStringLiteral("101");
            p.m_pbxlocalip = QStringLiteral("10.0.0.5");
            p.m_enabled = on;
            ASSERT_TRUE(p.save2());
        }
    }
    void TearDown() override {
        manager.reset();
        SIPAccountProfile::setProfilesFolder(QString());
        QApplication::setStyle(previousStyle);
    }

    QTemporaryDir dir;
    FakeMainLoop loop;
    PhoneEngine hub;
    FakeAccountsHost host;
    std::unique_ptr<SIPAccountsManager> manager;
    QString previousStyle;
};

TEST_F(AccountsColoursTest, HeaderAndUncheckedBoxesFollowTheScheme) {
    for (int scheme : {0, 1}) {
        SCOPED_TRACE(scheme ? "light" : "dark");
        hub.setScheme(scheme, false);
        AccountsWindow w(&host, manager.get());
        w.onInitDialog(nullptr, QVariant());
        w.resize(460, 360);
        w.show();
        QTableWidget* list = w.m_accountsView->m_list;
        ASSERT_EQ(list->rowCount(), 2);
        const QImage img = w.grab().toImage();
        const QColor panel = img.pixelColor(2, 2);
        EXPECT_EQ(panel, hub.m_clrPanelBackground);

        // The header's first title: filled with the header colour, its letters in the header text colour.
        QHeaderView* header = list->horizontalHeader();
        const QRect title(header->mapTo(&w, QPoint(header->sectionViewportPosition(0), 0)),
                          QSize(header->sectionSize(0), header->height()));
        const QColor fill = img.pixelColor(title.center().x(), title.top() + 3);
        EXPECT_EQ(fill, hub.m_clrHeaderBackground) << qPrintable(fill.name());
        const QColor ink = mostDistinct(img, title.adjusted(4, 3, -4, -3), fill);
        EXPECT_LE(distance(ink, hub.m_clrHeaderText), 48)
            << "title drawn in " << qPrintable(ink.name()) << " on " << qPrintable(fill.name());

        // The unchecked account's box, against its row: a control needs 3:1. The box lies in the cell's
        // first 20 points, before the name.
        const QRect cell(list->viewport()->mapTo(&w, list->visualRect(list->model()->index(1, 0)).topLeft()),
                         list->visualRect(list->model()->index(1, 0)).size());
        const QColor row = img.pixelColor(cell.right() - 2, cell.center().y());
        const QColor box = mostDistinct(img, QRect(cell.topLeft(), QSize(20, cell.height())), row);
        EXPECT_GE(contrast(box, row), 3.0)
            << "box " << qPrintable(box.name()) << " on " << qPrintable(row.name());

        // A check box on the panel: the advanced page's unchecked proxy box (switched to while hidden, so
        // that the page does not slide in).
        w.hide();
        w.showDetailsPage(w.m_accountsView->m_profiles[0]);
        w.showAdvancedPage();
        w.show();
        QCheckBox* proxy = w.m_advancedView->m_ckProxy;
        ASSERT_FALSE(proxy->isChecked());
        QStyleOptionButton option;
        option.initFrom(proxy);
        const QRect indicator = proxy->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, proxy);
        const QImage page = w.grab().toImage();
        const QColor frame =
            mostDistinct(page, QRect(proxy->mapTo(&w, indicator.topLeft()), indicator.size()), panel);
        EXPECT_GE(contrast(frame, panel), 3.0)
            << "box " << qPrintable(frame.name()) << " on " << qPrintable(panel.name());
        w.hide();
    }
}

}  // namespace
