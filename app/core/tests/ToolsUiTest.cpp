/*
 * Runs the helpers of the tools namespace against real Qt widgets and checks what a caller can
 * observe: returned codes, widget contents, visiting order, which objects survive. Several tests
 * walk a table of rows and print the row's input on failure, so a new case is usually one more
 * row. The widgets need a QApplication that already exists when a test starts. The clipboard, the
 * keyboard focus, the view factories and the log sink belong to the whole process, so a test sets
 * the state it relies on instead of assuming it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/core/ColorSchemeAware.h"
#include "app/core/CoreLog.h"
#include "app/core/NSImageCell2.h"
#include "app/core/ToolsUi.h"
#include "app/core/TranslationManager.h"
#include "app/core/tests/QtPrinters.h"
#include "testing/QtWait.h"

namespace {

// Code 0 means that the event maps to no operation. Some keys count only with Control: F gives 4
// with it and 0 without, W gives 12 or 0. Return gives 1 with or without Shift. Plus needs
// Control, while Equal needs Control and Shift together, the chord that types a plus on a US
// keyboard, so both end at 6.
TEST(ToolsUi, KeyOperationCodes) {
    const auto C = Qt::ControlModifier;
    const auto S = Qt::ShiftModifier;
    const auto N = Qt::NoModifier;
    struct Row {
        int key;
        Qt::KeyboardModifiers mods;
        int op;
    } rows[] = {
        {Qt::Key_Return, N, 1},    {Qt::Key_Return, S, 1}, {Qt::Key_Enter, C, 1}, {Qt::Key_F5, N, 2},
        {Qt::Key_Backspace, N, 3}, {Qt::Key_Delete, S, 3}, {Qt::Key_F, C, 4},     {Qt::Key_F, N, 0},
        {Qt::Key_Escape, N, 5},    {Qt::Key_Plus, C, 6},   {Qt::Key_Plus, N, 0},  {Qt::Key_Equal, C | S, 6},
        {Qt::Key_Equal, C, 0},     {Qt::Key_Space, C, 7},  {Qt::Key_Up, N, 8},    {Qt::Key_Down, N, 9},
        {Qt::Key_Home, N, 10},     {Qt::Key_End, S, 11},   {Qt::Key_W, C, 12},    {Qt::Key_W, N, 0},
        {Qt::Key_A, C, 0},         {Qt::Key_F4, N, 0},
    };
    for (const Row& r : rows) {
        QKeyEvent e(QEvent::KeyPress, r.key, r.mods);
        EXPECT_EQ(tools::getKeyOpFromEvent(&e), r.op) << std::hex << r.key << " mods " << r.mods.toInt();
    }
    // A null event is legal input and reads as no operation.
    EXPECT_EQ(tools::getKeyOpFromEvent(nullptr), 0);
}

// The result is the text with the range replaced, cut to max characters. In the first row "defgh"
// goes in at position 3 of "abc", and the limit of 5 leaves "abcde". With an empty replacement and
// an empty range the limit still applies, so "abc" with max 2 becomes "ab". QPlainTextEdit and
// QTextEdit share no text interface, so each row runs on both.
TEST(ToolsUi, TextViewTruncateReplace) {
    struct Row {
        const char* text;
        unsigned int max;
        int start, length;
        const char* replacement;
        const char* result;
    } rows[] = {
        {"abc", 5, 3, 0, "defgh", "abcde"},
        {"abcdef", 10, 1, 2, "X", "aXdef"},
        {"abc", 2, 0, 0, "", "ab"},
        {"abc", 10, 7, 4, "!", "abc!"},  // a range past the end is clipped
    };
    for (const Row& r : rows) {
        QPlainTextEdit plain(r.text);
        EXPECT_FALSE(tools::textViewTruncateReplace(&plain, r.max, r.start, r.length, r.replacement));
        EXPECT_EQ(plain.toPlainText(), r.result) << r.text;
        QTextEdit rich;
        rich.setPlainText(r.text);
        EXPECT_FALSE(tools::textViewTruncateReplace(&rich, r.max, r.start, r.length, r.replacement));
        EXPECT_EQ(rich.toPlainText(), r.result) << r.text;
    }
}

// Heights depend on the platform's font, so the checks compare measurements with each other
// instead of with fixed numbers. A width of 10000 keeps the sentence on one line and serves as the
// yardstick; a width of 60 forces wrapping.
TEST(ToolsUi, TextMeasuring) {
    const QFont font = QApplication::font();
    const QString line = "The quick brown fox jumps over the lazy dog";
    const float one = tools::heightForStringDrawing(line, font, 10000);
    const float narrow = tools::heightForStringDrawing(line, font, 60);
    EXPECT_GT(one, 0);
    EXPECT_GT(narrow, one * 2);  // wraps onto several lines
    EXPECT_GE(tools::heightForStringDrawing(QString(), font, 100), 0);
    const QSizeF size = tools::sizeForStringDrawing(line, font);
    // The size taken without a width limit has to agree with the one-line height. The cast is
    // there because QSizeF holds doubles and the other helper returns a float.
    EXPECT_FLOAT_EQ(static_cast<float>(size.height()), one);
    EXPECT_GT(size.width(), tools::sizeForStringDrawing("The quick", font).width());
}

// A widget that is also ColorSchemeAware and writes its object name into a list shared by the
// whole tree, so the list ends up holding the visiting order. The list is borrowed and must
// outlive the widgets.
struct Recorder : QWidget, ColorSchemeAware {
    Recorder(const QString& name, QStringList* order, QWidget* parent = nullptr)
        : QWidget(parent), m_order(order) {
        setObjectName(name);
    }
    void onColorSchemeChanged() override {
        m_order->append(objectName());
        if (objectName() == "a") {
            // Only the widget named "a" adds a child, so the new one does not spawn more. If the
            // walk reached it, "late" would show up in the list and fail the comparison.
            new Recorder("late", m_order, this);  // added during the walk: not visited
        }
    }
    QStringList* m_order;
};

// The root lives on the stack and owns the other widgets through Qt parenthood, so they go when it
// does. The list is declared before the root and therefore outlives them all. Siblings are
// expected in order of creation: the subtree of "a" is finished before "p1", and "b" comes last.
TEST(ToolsUi, RedrawWalkIsParentFirstDepthFirst) {
    QStringList order;
    Recorder root("root", &order);
    auto* a = new Recorder("a", &order, &root);
    new Recorder("a1", &order, a);
    auto* plain = new QWidget(&root);  // not aware: skipped, its children still visited
    new Recorder("p1", &order, plain);
    new Recorder("b", &order, &root);
    tools::redrawView(&root);
    EXPECT_EQ(order, (QStringList{"root", "a", "a1", "p1", "b"}));
    // There is nothing to compare here; the call with a null root only has to return.
    tools::redrawView(nullptr);
}

TEST(ToolsUi, ViewsByName) {
    // A QPointer turns null when its object is deleted, which is how the test sees the release of
    // objects it never gets back.
    QPointer<QObject> controller;
    QPointer<QWidget> window;
    tools::registerViewFactory("WindowOnly", [&](QObject*) {
        controller = new QObject;
        window = new QDialog;
        return QList<QObject*>{controller.data(), window.data()};
    });
    EXPECT_EQ(tools::viewFromXIB("WindowOnly", nullptr), nullptr);
    EXPECT_TRUE(controller.isNull());  // the objects not handed out are released
    EXPECT_TRUE(window.isNull());

    QObject owner;
    QObject* seenOwner = nullptr;
    // The list mixes a plain object, a line edit and a button. The plain object is passed over and
    // the first widget, the line edit, is handed out. The owner given to viewFromXIB reaches the
    // factory unchanged.
    tools::registerViewFactory("Panel", [&](QObject* o) {
        seenOwner = o;
        return QList<QObject*>{new QObject, new QLineEdit, new QPushButton};
    });
    std::unique_ptr<QWidget> view(tools::viewFromXIB("Panel", &owner));
    EXPECT_TRUE(qobject_cast<QLineEdit*>(view.get()));
    EXPECT_EQ(seenOwner, &owner);
    EXPECT_EQ(tools::viewFromXIB("Unknown", nullptr), nullptr);
}

TEST(ToolsUi, ListSelectionButtonColourAndImageCell) {
    QStandardItemModel model(4, 2);
    QTableView table;
    table.setModel(&model);
    // The Rows flag widens the selection from the one cell at column 0 to both columns of row 2.
    table.selectionModel()->select(model.index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(tools::listIsRowSelected(&table, 2));
    EXPECT_FALSE(tools::listIsRowSelected(&table, 1));
    EXPECT_FALSE(tools::listIsRowSelected(nullptr, 0));

    QPushButton button("Call");
    tools::buttonSetTextColor(&button, QColor("#25A0DA"));
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor("#25A0DA"));

    // The left edge moves in by 5 (10 to 15) and the width shrinks by 4 (100 to 96), while top and
    // height stay as they were.
    EXPECT_EQ(NSImageCell2::imageRect(QRect(10, 20, 100, 16)), QRect(15, 20, 96, 16));
}

// With true as second argument, blank text is refused and the clipboard keeps its old content;
// with false, the same two spaces are copied. A null string is refused even with false.
TEST(ToolsUi, ClipboardAndSyntheticKeys) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    EXPECT_FALSE(tools::stringCopyToClipboard("  ", true));
    EXPECT_EQ(clipboard->text(), "before");
    EXPECT_TRUE(tools::stringCopyToClipboard("  ", false));
    EXPECT_EQ(clipboard->text(), "  ");
    EXPECT_FALSE(tools::stringCopyToClipboard(QString(), false));

    // Whether the platform gives a window the keyboard at all, asked of Qt alone: our activateWindow is
    // what the rest of the test relies on, and a fault there must not pass for the platform's.
    {
        QWidget probe;
        auto* probeField = new QLineEdit(&probe);
        (new QVBoxLayout(&probe))->addWidget(probeField);
        probe.show();
        probe.activateWindow();
        probeField->setFocus();
        // Focus arrives through the event loop, so it has to be waited for. The skip leaves the
        // test here, after the clipboard checks have run. Otherwise the probe is destroyed at the
        // end of the block and no longer competes for the focus.
        if (!qp::test::processUntil([&] { return QGuiApplication::focusObject() == probeField; })) {
            GTEST_SKIP() << "no keyboard focus on this platform";
        }
    }
    QWidget window;
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    tools::activateWindow(&window);
    field->setFocus();
    // The posted keys name no target and go where the focus is, so going on without it would prove
    // nothing.
    ASSERT_TRUE(qp::test::processUntil([&] { return QGuiApplication::focusObject() == field; }))
        << "the window activateWindow showed has no keyboard";
    tools::postKeyboardClick(u'5', Qt::NoModifier);
    tools::postKeyboardClick(u'*', Qt::NoModifier);
    // Posted events sit in the queue until the loop runs; without this call the field would still
    // be empty.
    QApplication::processEvents();
    EXPECT_EQ(field->text(), "5*");
}

TEST(ToolsUi, LanguageCombo) {
    QTemporaryDir empty;
    // Swallows the log output. It is set before the manager is built because the constructor can
    // already log, and taken out again at the end.
    corelog::setSink([](const QString&) {});
    TranslationManager none(empty.path());
    QComboBox combo;
    none.fillLanguageCombo(&combo);
    ASSERT_EQ(combo.count(), 1);
    // With no language files the combo holds a single entry, whose item data is the tag -2.
    EXPECT_EQ(combo.itemData(0).toLongLong(), -2);
    EXPECT_EQ(combo.currentIndex(), 0);
    corelog::setSink(nullptr);
}

}  // namespace
