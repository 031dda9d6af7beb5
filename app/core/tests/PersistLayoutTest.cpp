/*
 * Drives the layout store against a real file in a temporary directory: window frames, list
 * columns and sort order, filters, split sizes and the order of open windows. Tests go one of two
 * ways: they save through the store and read the file or a second store back, or they write a tree
 * to the file, load it and look at what the getters make of it. A file written directly counts
 * only after load(). PersistWindow is given no store, so its calls depend on the fixture having
 * made its own the current one. Log lines are collected as well, because a value of the wrong type
 * is expected to leave one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWidget>

#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/PersistLayout.h"
#include "app/core/PersistWindow.h"
#include "app/core/ToolsWindows.h"
#include "app/core/tests/QtPrinters.h"

namespace {

// Members are destroyed in reverse order, so the store goes before the directory it writes to.
class PersistLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store takes its path from this directory, so nothing else is set up without it.
        ASSERT_TRUE(dir.isValid());
        layout = std::make_unique<PersistLayout>(dir.path());
        PersistLayout::setCurrent(layout.get());
        corelog::setSink([this](const QString& line) { log.append(line); });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and the current store is a plain pointer into
        // it. Both are cleared before the fixture dies, or the next log line or window save would
        // reach freed memory.
        corelog::setSink(nullptr);
        PersistLayout::setCurrent(nullptr);
    }

    QVariantMap readFile() {
        QVariant tree;
        // Reads the file itself, not the store, so it shows only what has been written. A failed
        // read is recorded and gives an empty map.
        EXPECT_TRUE(plist::readFile(layout->path(), &tree));
        return tree.toMap();
    }
    // Changes the file behind the store's back. A failed assertion leaves only this helper, and
    // the calling test goes on.
    void writeFile(const QVariantMap& root) { ASSERT_TRUE(plist::saveFile(layout->path(), root)); }

    // A model with identified columns "a", "b", "c" (and one without identifier at the end).
    static void fillModel(QStandardItemModel* model) {
        model->setColumnCount(4);
        const char* ids[] = {"a", "b", "c", ""};
        for (int c = 0; c < 4; ++c) {
            model->setHeaderData(c, Qt::Horizontal, QString::fromLatin1(ids[c]), tools::kColumnIdRole);
        }
    }
    // Walks the visual positions and maps each to its logical column, so the result is the order
    // on screen. The column without identifier shows up as an empty string.
    static QStringList order(const QHeaderView* header) {
        QStringList ids;
        for (int v = 0; v < header->count(); ++v) {
            ids.append(header->model()
                           ->headerData(header->logicalIndex(v), Qt::Horizontal, tools::kColumnIdRole)
                           .toString());
        }
        return ids;
    }

    QTemporaryDir dir;
    std::unique_ptr<PersistLayout> layout;
    QStringList log;
};

TEST_F(PersistLayoutTest, FreshStoreWritesItsDefaults) {
    // With no file yet, load() reports false and the store stays usable.
    EXPECT_FALSE(layout->load());
    ASSERT_TRUE(layout->save());
    const QVariantMap root = readFile();
    EXPECT_EQ(root.value("StartupMode"), QVariant(true));
    for (const char* key : {"windows", "lists", "filters"}) {
        EXPECT_EQ(root.value(key), QVariant(QVariantMap())) << key;
    }
    // The mode and the three sections are all that a new store writes; there is no "OpenedWindows"
    // until an order has been saved.
    EXPECT_EQ(root.size(), 4);
}

TEST_F(PersistLayoutTest, LoadKeepsTheStoreWhenTheFileIsNoDictionary) {
    // This value is only in memory. It must survive the failed load of a well-formed list whose
    // root is an array.
    layout->saveFloat(1.5, "SwManagerHSplitterWidth");
    QFile file(layout->path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist version=\"1.0\"><array><string>x</string></array></plist>");
    file.close();
    EXPECT_FALSE(layout->load());
    EXPECT_EQ(layout->getFloat("SwManagerHSplitterWidth", 0), 1.5);

    // A load that succeeds replaces the whole store. The missing "windows" section comes back as
    // an empty dictionary, and the width saved above is gone, so the getter returns its default of
    // 2.0.
    writeFile({{"lists", QVariantMap{{"L", QVariantMap()}}}});
    bool told = false;
    layout->onLoaded = [&] { told = true; };
    EXPECT_TRUE(layout->load());
    EXPECT_TRUE(told);
    EXPECT_EQ(layout->tree().value("windows"), QVariant(QVariantMap()));
    EXPECT_EQ(layout->tree().value("lists").toMap().size(), 1);
    EXPECT_EQ(layout->getFloat("SwManagerHSplitterWidth", 2.0), 2.0);
}

TEST_F(PersistLayoutTest, WindowFramesRoundTripAtSinglePrecision) {
    QWidget window;
    window.setGeometry(100, 120, 300, 200);
    PersistWindow persist;
    persist.m_name = "GreetingsWindow";
    persist.save(&window);
    // A frame reaches the file only with the next write.
    EXPECT_FALSE(QFile::exists(layout->path()));
    QTableView view;
    // Saving list data writes the whole store, which takes the waiting frame along. The view has
    // no model and serves only to set off the write.
    layout->saveListData(&view, "ChatWindow");
    EXPECT_TRUE(readFile().value("windows").toMap().contains("GreetingsWindow"));

    // 100.3 has no exact single-precision form and comes back as about 100.300003, so the expected
    // value is the float widened to a double. The whole-number sizes are exact and return
    // unchanged.
    persist.m_frame = QRectF(100.3, 120, 300, 200);
    layout->saveWindowData(&persist);
    ASSERT_TRUE(layout->save());
    // A second store on the same directory can know the frame only from the file.
    PersistLayout reread(dir.path());
    ASSERT_TRUE(reread.load());
    PersistWindow back;
    back.m_name = "GreetingsWindow";
    ASSERT_TRUE(reread.loadWindowData(&back));
    EXPECT_EQ(back.m_frame.x(), static_cast<double>(100.3f));
    EXPECT_EQ(back.m_frame.size(), QSizeF(300, 200));

    PersistWindow unnamed;
    EXPECT_FALSE(reread.loadWindowData(&unnamed));
    EXPECT_FALSE(reread.loadWindowData(nullptr));
}

TEST_F(PersistLayoutTest, ApplyingSavedFrames) {
    // Video layouts and window frames share the "windows" section, so this call can plant a frame
    // without a widget.
    layout->saveVideoLayout("GreetingsWindow", 140, 150, 500, 400, false, 0);
    // The test needs a primary screen that starts at 0,0, has room for the first frame and does
    // not reach this position.
    layout->saveVideoLayout("FarAway", 5000, 6000, 300, 200, false, 0);
    struct Row {
        const char* name;
        bool resizable;
        QRect before;
        bool found;
        QRect after;
    } rows[] = {
        {"GreetingsWindow", true, {10, 10, 200, 100}, true, {140, 150, 500, 400}},
        // A fixed-size window keeps the saved origin and takes its own size.
        {"GreetingsWindow", false, {10, 10, 200, 100}, true, {140, 150, 200, 100}},
        {"Missing", true, {30, 40, 200, 100}, false, {30, 40, 200, 100}},
        // Saved on a screen that is gone: moved onto the primary screen.
        {"FarAway", true, {10, 10, 200, 100}, true, {0, 0, 300, 200}},
    };
    for (const Row& r : rows) {
        QWidget window;
        window.setGeometry(r.before);
        if (!r.resizable) {
            // A fixed size makes minimum and maximum equal, which marks the window as not
            // resizable. The saved 500 by 400 then leaves it at 200 by 100, while the origin still
            // moves to 140,150.
            window.setFixedSize(r.before.size());
        }
        PersistWindow persist;
        persist.m_name = r.name;
        // The result tells whether a frame was stored. For "Missing" it is false and the geometry
        // stays as it was.
        EXPECT_EQ(persist.setWindowFrame(&window), r.found) << r.name;
        EXPECT_EQ(window.geometry(), r.after) << r.name << " resizable " << r.resizable;
    }
}

TEST_F(PersistLayoutTest, MinimisedZoomedOrFullScreenWindowsKeepTheirFrame) {
    layout->saveVideoLayout("SwitchboardWindow", 100, 100, 300, 200, false, 0);
    // Reads through a new PersistWindow each time, so a frame kept in the one being saved cannot
    // hide what the store holds. A name that is not found would give an empty rectangle and fail
    // the comparison.
    const auto stored = [&] {
        PersistWindow p;
        p.m_name = "SwitchboardWindow";
        layout->loadWindowData(&p);
        return p.m_frame.toRect();
    };
    QWidget window;
    // The geometry differs from the stored frame, so a save that should have been ignored would
    // show.
    window.setGeometry(200, 200, 640, 480);
    PersistWindow persist;
    persist.m_name = "SwitchboardWindow";

    // Zoomed is told by the caller's argument, while minimised and full screen are read from the
    // window's own state.
    persist.save(&window, true);  // zoomed
    EXPECT_EQ(stored(), QRect(100, 100, 300, 200));
    window.setWindowState(Qt::WindowMinimized);
    persist.save(&window, false);
    EXPECT_EQ(stored(), QRect(100, 100, 300, 200));
    window.setWindowState(Qt::WindowFullScreen);
    persist.save(&window, false);
    EXPECT_EQ(stored(), QRect(100, 100, 300, 200));
    window.setWindowState(Qt::WindowNoState);
    // The geometry is set again in case the state changes touched it. This save goes through,
    // which shows that the earlier ones were held back by the state alone.
    window.setGeometry(200, 200, 640, 480);
    persist.save(&window, false);
    EXPECT_EQ(stored(), QRect(200, 200, 640, 480));
}

TEST_F(PersistLayoutTest, ListColumnsAndSortRoundTrip) {
    QStandardItemModel model;
    fillModel(&model);
    QTableView view;
    view.setModel(&model);
    QHeaderView* header = view.horizontalHeader();
    header->moveSection(header->visualIndex(2), 0);  // c a b -
    // Sections are resized by logical index, so this widens "a" although it is now second on
    // screen. The sort indicator below is logical too: 1 is "b".
    header->resizeSection(0, 77);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(1, Qt::DescendingOrder);
    layout->saveListData(&view, "ActiveCalls2");

    const QVariantMap entry = readFile().value("lists").toMap().value("ActiveCalls2").toMap();
    EXPECT_EQ(entry.value("sorting").toMap(), (QVariantMap{{"by", "b"}, {"ascending", false}}));
    EXPECT_EQ(entry.value("columns").toList().size(), 3);  // the column without identifier is left out

    // A new model and view start in the order a, b, c, so what is checked below can come only from
    // the store. The defaults passed, "a" ascending, differ from the stored sort and would show if
    // they won.
    QStandardItemModel model2;
    fillModel(&model2);
    QTableView restored;
    restored.setModel(&model2);
    layout->getListData(&restored, "ActiveCalls2", "a", true);
    EXPECT_EQ(order(restored.horizontalHeader()), (QStringList{"c", "a", "b", ""}));
    EXPECT_EQ(restored.horizontalHeader()->sectionSize(0), 77);
    EXPECT_EQ(restored.horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(restored.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(PersistLayoutTest, StoredListsThatDoNotFitTheView) {
    // "zz" is in no model and is passed over. "b" then takes the first place, and the columns not
    // listed follow in model order: b, a, c.
    const QVariantList columns{QVariantMap{{"id", "zz"}, {"cx", 40.0}},
                               QVariantMap{{"id", "b"}, {"cx", 55.0}}};
    struct Row {
        const char* what;
        QVariantMap entry;
        QStringList order;
        QString sortBy;
        bool ascending;
    } rows[] = {
        {"unknown column skipped",
         {{"columns", columns}, {"sorting", QVariantMap()}},
         {"b", "a", "c", ""},
         "a",
         true},
        {"by without ascending",
         {{"columns", columns}, {"sorting", QVariantMap{{"by", "c"}}}},
         {"b", "a", "c", ""},
         "a",
         true},
        {"stored sort",
         {{"sorting", QVariantMap{{"by", "c"}, {"ascending", false}}}},
         {"a", "b", "c", ""},
         "c",
         false},
        {"no entry", {}, {"a", "b", "c", ""}, "a", true},
    };
    for (const Row& r : rows) {
        QVariantMap lists;
        // A row without an entry leaves the list out of the file altogether instead of storing an
        // empty dictionary.
        if (!r.entry.isEmpty()) {
            lists.insert("L", r.entry);
        }
        writeFile({{"lists", lists}});
        // Loading anew for each row replaces the store, so no row sees the list of the one before.
        ASSERT_TRUE(layout->load());
        QStandardItemModel model;
        fillModel(&model);
        QTableView view;
        view.setModel(&model);
        layout->getListData(&view, "L", "a", true);
        const QHeaderView* h = view.horizontalHeader();
        EXPECT_EQ(order(h), r.order) << r.what;
        const int sortColumn = h->sortIndicatorSection();
        EXPECT_EQ(model.headerData(sortColumn, Qt::Horizontal, tools::kColumnIdRole).toString(), r.sortBy)
            << r.what;
        EXPECT_EQ(h->sortIndicatorOrder() == Qt::AscendingOrder, r.ascending) << r.what;
    }
}

TEST_F(PersistLayoutTest, TreeKeepsItsBranchColumnFirst) {
    writeFile({{"lists", QVariantMap{{"Queue", QVariantMap{{"columns", QVariantList{
                                                                           QVariantMap{{"id", "c"}},
                                                                           QVariantMap{{"id", "a"}},
                                                                           QVariantMap{{"id", "b"}},
                                                                       }}}}}}});
    ASSERT_TRUE(layout->load());
    QStandardItemModel model;
    fillModel(&model);
    QTreeView tree;
    tree.setModel(&model);
    // Stored as c, a, b, the columns come back as a, c, b: logical column 0, which carries the
    // branches, is put first and the others keep their stored order.
    layout->getTreeData(&tree, "Queue", "number", true);
    EXPECT_EQ(order(tree.header()), (QStringList{"a", "c", "b", ""}));
    // "number" names no column: the header shows no sort.
    EXPECT_FALSE(tree.header()->isSortIndicatorShown());
}

TEST_F(PersistLayoutTest, WrongTypesCountAsAbsentWithALogLine) {
    writeFile({
        {"windows",
         QVariantMap{{"GreetingsWindow", QVariantMap{{"x", "10"}, {"y", 1.0}, {"cx", 1.0}, {"cy", 1.0}}},
                     {"AboutWindow", QVariantList{1, 2}}}},
        {"lists",
         QVariantMap{
             {"L", QVariantMap{{"columns", QVariantMap{{"id", "a"}}},
                               {"sorting", QVariantMap{{"by", 3}, {"ascending", true}}}}},
             {"M", QVariantMap{{"columns", QVariantList{"a", QVariantMap{{"id", "b"}, {"cx", "9"}}}}}}}},
        {"filters", QVariantList{}},
        {"OpenedWindows", QVariantList{"GreetingsWindow", 5, "AboutWindow"}},
        {"SwManagerVSplitterHeight", "250"},
    });
    ASSERT_TRUE(layout->load());
    // Loading checks only the sections themselves, and "filters" is replaced by an empty
    // dictionary. The wrong types deeper down are kept and logged when a getter meets them, which
    // is what the checks below run through.
    EXPECT_EQ(log.size(), 1);  // "filters"
    EXPECT_EQ(layout->tree().value("filters"), QVariant(QVariantMap()));

    struct Check {
        const char* what;
        std::function<void()> run;
    } checks[] = {
        {"x as a string",
         [&] {
             PersistWindow p;
             p.m_name = "GreetingsWindow";
             // One coordinate of the wrong type voids the whole frame, although the other three
             // are good.
             EXPECT_FALSE(layout->loadWindowData(&p));
         }},
        {"entry as an array",
         [&] {
             PersistWindow p;
             p.m_name = "AboutWindow";
             EXPECT_FALSE(layout->loadWindowData(&p));
         }},
        {"order with a number",
         [&] {
             QStringList names;
             layout->getWndOrderData(&names);
             // Only the number is dropped; the names around it keep their order.
             EXPECT_EQ(names, (QStringList{"GreetingsWindow", "AboutWindow"}));
         }},
        {"split size as a string",
         [&] { EXPECT_EQ(layout->getFloat("SwManagerVSplitterHeight", 3.0), 3.0); }},
        {"columns as a dictionary, sort key as a number",
         [&] {
             QStandardItemModel model;
             fillModel(&model);
             QTableView view;
             view.setModel(&model);
             layout->getListData(&view, "L", "c", true);
             EXPECT_EQ(order(view.horizontalHeader()), (QStringList{"a", "b", "c", ""}));
             // The stored sort key is a number, so the default "c" applies, which is logical
             // column 2.
             EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), 2);
         }},
    };
    for (const Check& c : checks) {
        log.clear();
        c.run();
        // A check may meet more than one wrong value, so the number of lines has only a lower
        // bound.
        EXPECT_GE(log.size(), 1) << c.what;
    }
    // A column entry of the wrong type is skipped, the valid ones still apply; a width as text is left alone.
    log.clear();
    QStandardItemModel model;
    fillModel(&model);
    QTableView view;
    view.setModel(&model);
    // Taken before the restore, since the stored width "9" is text and must not change it.
    const int width = view.horizontalHeader()->sectionSize(1);
    layout->getListData(&view, "M", "a", true);
    EXPECT_EQ(order(view.horizontalHeader()), (QStringList{"b", "a", "c", ""}));
    EXPECT_EQ(view.horizontalHeader()->sectionSize(1), width);
    // One line is for the entry that is a plain string, the other for the width given as text. The
    // sort entry is absent, not wrong, and adds none.
    EXPECT_EQ(log.size(), 2);
}

// Sizes and positions from the file come back within what a widget can be: each is turned into an int.
TEST_F(PersistLayoutTest, HugeNumbersAreBoundedWhereRead) {
    // Qt's largest widget size, 2^24 - 1, which single precision holds exactly, so the comparisons
    // below need no tolerance.
    constexpr double kMax = 16777215;
    // Converting 1e300 or 1e10 to an int is undefined in C++, so the bound has to come before the
    // conversion. 2.0e9 would fit an int and is there to show that the widget limit applies, not
    // the int's.
    const QVariantMap frame{{"x", 1e300}, {"y", -1e300}, {"cx", 1e10}, {"cy", 2.0e9}, {"layout", 1e300}};
    writeFile({{"SwManagerHSplitterWidth", 1e300},
               {"windows", QVariantMap{{"Video", frame}, {"GreetingsWindow", frame}}}});
    ASSERT_TRUE(layout->load());
    EXPECT_EQ(layout->getFloat("SwManagerHSplitterWidth", 0), kMax);
    int x = 0, y = 0, cx = 0, cy = 0, kind = 0;
    layout->loadVideoLayout("Video", &x, &y, &cx, &cy, nullptr, &kind);
    EXPECT_EQ(QList<int>({x, y, cx, cy, kind}),
              QList<int>({int(kMax), -int(kMax), int(kMax), int(kMax), int(kMax)}));
    PersistWindow window;
    window.m_name = "GreetingsWindow";
    // The same numbers are read through the other getter, which has to bound them as well.
    ASSERT_TRUE(layout->loadWindowData(&window));
    EXPECT_EQ(window.m_frame, QRectF(kMax, -kMax, kMax, kMax));
}

TEST_F(PersistLayoutTest, FloatsFiltersVideoLayoutsAndTheWindowOrder) {
    EXPECT_EQ(layout->getFloat("SwQManagerSplitterHeight", 9.0), 9.0);
    layout->saveFloat(250.5, "SwQManagerSplitterHeight");
    EXPECT_EQ(layout->getFloat("SwQManagerSplitterHeight", 9.0), 250.5);

    // A property list cannot hold an invalid variant, yet the save further down must succeed after
    // this call.
    layout->saveFilter(QVariant(), "none");
    layout->saveFilter(QStringList{"x"}, "f");
    EXPECT_FALSE(layout->getFilter("none").isValid());
    EXPECT_EQ(layout->getFilter("f").toStringList(), QStringList{"x"});

    layout->saveVideoLayout("Video", 1, 2, 3, 4, true, 6);
    // The outputs start at values that were not stored, so one left unset would show.
    int x = -1, y = -1, cx = -1, cy = -1, kind = -1;
    bool visible = false;
    layout->loadVideoLayout("Video", &x, &y, &cx, &cy, &visible, &kind);
    EXPECT_EQ(QList<int>({x, y, cx, cy, kind}), QList<int>({1, 2, 3, 4, 6}));
    EXPECT_TRUE(visible);
    int untouched = 42;
    // A missing entry leaves the outputs alone, and null pointers are accepted for those not
    // wanted.
    layout->loadVideoLayout("Missing", &untouched, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(untouched, 42);

    // The store keeps the list itself: a later write carries its current contents.
    QStringList open{"GreetingsWindow"};
    // The list must outlive the writes that follow, because the store reads it at that time. The
    // name put in front after this call still reaches the file.
    layout->saveWndOrderData(&open);
    open.prepend("AccountsWindow");
    layout->saveFloat(1.0, "SwManagerVSplitterHeight");
    ASSERT_TRUE(layout->save());
    EXPECT_EQ(readFile().value("OpenedWindows").toStringList(),
              (QStringList{"AccountsWindow", "GreetingsWindow"}));
    // The old content must be replaced, not added to.
    QStringList names{"stale"};
    layout->getWndOrderData(&names);
    EXPECT_EQ(names, open);
}

}  // namespace
