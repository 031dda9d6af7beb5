// The switchboard's lists as first shown, in the program's English texts: every column's title painted
// whole, in a larger font as well, the queues' columns all inside the panel at the switchboard's first size,
// and no title looked up that the texts do not hold.
#include <gtest/gtest.h>

#include "app/core/CoreLog.h"
#include "app/core/ToolsDurations.h"
#include "app/core/TranslationManager.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/tests/SwitchboardFakes.h"
#include "testing/FakeMainLoop.h"
#include "testing/TextContrast.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeView>
#include <functional>
#include <memory>

namespace {

struct PanelTitles : ::testing::Test {
    PanelTitles() {
        english.loadTranslation(QStringLiteral("en"));
        tools::setTranslator([this](const QString& key) { return english.translate(key); });
        corelog::setSink([this](const QString& line) { log << line; });
        svc.preferences = &prefs;
    }
    ~PanelTitles() override {
        corelog::setSink(nullptr);
        tools::setTranslator(nullptr);
    }

    // The titles `panel` paints in its header, at `points` and `width`, when first shown.
    QStringList paintedTitles(QWidget& panel, QHeaderView* header, double points, int width) {
        QFont font = panel.font();
        font.setPointSizeF(points);
        panel.setFont(font);
        panel.resize(width, 300);
        panel.show();
        QApplication::processEvents();
        QStringList titles;
        for (const auto& c : testing_colours::readCaptions(panel))
            if (header->geometry().contains(header->parentWidget()->mapFrom(&panel, c.box.center())))
                titles << c.text;
        return titles;
    }

    TranslationManager english{QStringLiteral(QP_SOURCE_DIR "/resources")};
    QStringList log;
    FakeMainLoop loop;
    FakeServices svc;
    Preferences prefs;
};

// Two queues with their agents, as the PBX sends them.
std::vector<QueuePtr> queuesWithAgents() {
    std::vector<QueuePtr> list;
    for (int id : {1, 2}) {
        auto q = std::make_shared<Queue>();
        q->m_id = id;
        q->m_name = id == 1 ? QStringLiteral("Sales queue") : QStringLiteral("Support queue");
        q->m_number = QString::number(799 + id);
        q->m_callsLongestTime = QStringLiteral("00:02:41");
        for (const char* name : {"Clara Dittmann-Oberhauser", "Daniel Eriksen"}) {
            auto a = std::make_shared<::QueueAgent>();
            a->m_id = int(q->m_agents.size()) + 10 * id;
            a->m_queueid = id;
            a->m_number = QString::number(100 + a->m_id);
            a->m_firstName = QString::fromLatin1(name);
            q->m_agents.push_back(a);
        }
        list.push_back(q);
    }
    return list;
}

TEST_F(PanelTitles, EveryTitleIsWholeWhenAListIsFirstShown) {
    const std::vector<QueuePtr> queues = queuesWithAgents();
    struct Panel {
        const char* name;
        int width;          // the panel's at the switchboard's first size
        bool allColumnsIn;  // every column inside it, none behind a scroll bar
        std::function<std::unique_ptr<QWidget>()> make;
        std::function<QHeaderView*(QWidget&)> header;
    } panels[] = {
        {"active calls", 980, false, [] { return std::make_unique<ActiveCallsView>(); },
         [](QWidget& w) { return static_cast<ActiveCallsView&>(w).table()->horizontalHeader(); }},
        {"queues", 730, true,
         [&] {
             auto panel = std::make_unique<QueueCallsView>();
             // Sorted by number, as the program's layout has it: the header shows its arrow.
             panel->tree()->header()->setSortIndicatorShown(true);
             panel->tree()->header()->setSortIndicator(1, Qt::AscendingOrder);
             panel->setQueues(&queues);
             panel->tree()->expandAll();
             return panel;
         },
         [](QWidget& w) { return static_cast<QueueCallsView&>(w).tree()->header(); }},
    };
    for (const Panel& p : panels)
        for (double points : {9.0, 12.0}) {
            SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(points));
            log.clear();
            std::unique_ptr<QWidget> panel = p.make();
            QHeaderView* header = p.header(*panel);
            const QStringList titles = paintedTitles(*panel, header, points, p.width);
            for (int c = 0; c < header->count(); ++c)
                std::fprintf(stderr, "SEC %d pos %d size %d hint %d width %d\n", c,
                             header->sectionViewportPosition(c), header->sectionSize(c),
                             header->sectionSizeHint(c), header->width());
            int named = 0;
            for (int c = 0; c < header->count(); ++c) {
                const QString title = header->model()->headerData(c, Qt::Horizontal).toString();
                if (title.isEmpty() || header->isSectionHidden(c))
                    continue;
                ++named;
                // In the larger font a column may lie past the edge, to scroll to, but what shows is whole.
                const bool shown =
                    header->sectionViewportPosition(c) + header->sectionSize(c) <= header->width();
                if (points > 9 && !shown)
                    continue;
                EXPECT_TRUE(titles.contains(title))
                    << title.toStdString() << " painted as " << titles.join(QLatin1Char('|')).toStdString();
                if (p.allColumnsIn && points == 9) {
                    EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), header->width())
                        << title.toStdString() << " ends past the panel's edge";
                }
            }
            EXPECT_GT(named, 5);
            EXPECT_TRUE(log.filter(QStringLiteral("not translated")).isEmpty())
                << log.filter(QStringLiteral("not translated")).join(QLatin1Char('\n')).toStdString();
        }
}

}  // namespace
