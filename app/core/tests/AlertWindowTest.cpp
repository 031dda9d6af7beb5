/*
 * Shows alerts over a real window, presses or closes them, and checks the return code, tag and
 * custom object that reach the target. The fixture supplies the asking window, a view inside it
 * and a target that records each answer. Answers arrive while click() or close() is still running,
 * so they can be read straight after. An alert's deletion is deferred and no event loop runs here,
 * so tests flush the pending deletions by hand before checking that it is gone or showing the
 * next.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/core/AlertWindow.h"

namespace {

// Holds copies of what the alert said when it ended, so the checks can still read them once the
// alert is deleted.
struct Answer {
    int tag;
    qint64 code;
    QVariant object;
};

class RecordingTarget : public AlertTarget {
public:
    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override {
        answers.append({alert->tag(), returnCode, alert->customObj()});
    }
    QList<Answer> answers;
};

class AlertWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        new QVBoxLayout(&window);
        view = new QWidget(&window);
        window.layout()->addWidget(view);
        window.show();
    }
    // Runs before the fixture's members are destroyed, so alerts still awaiting deletion go while
    // the window and the target exist.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Finds an alert only while it is a child of the window, at any depth; null means none is
    // left.
    AlertWindow* shownAlert() { return window.findChild<AlertWindow*>(); }

    QWidget window;
    QWidget* view = nullptr;
    RecordingTarget target;
};

TEST_F(AlertWindowTest, ButtonsAnswerFromOneThousandInOrder) {
    // The code is 1000 plus the button's index in the order added: pressing index 2 of three gives
    // 1002. Closing a two-button alert gives 1001, the same code as its last button.
    struct Row {
        int buttons;
        int pressed;  // -1: closed by the window system
        qint64 code;
    } rows[] = {{1, 0, 1000}, {2, 1, 1001}, {2, 0, 1000}, {3, 2, 1002}, {2, -1, 1001}};
    for (const Row& r : rows) {
        auto* alert = new AlertWindow;
        alert->setTag(7);
        alert->setCustomObj(QStringLiteral("/tmp/file.wav"));
        alert->setText(QStringLiteral("Delete the recording?"));
        QList<QPushButton*> buttons;
        for (int i = 0; i < r.buttons; ++i) {
            buttons.append(alert->addButtonWithTitle(QStringLiteral("B%1").arg(i)));
        }
        alert->showInView(view, &target);
        ASSERT_EQ(shownAlert(), alert);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        if (r.pressed >= 0) {
            buttons[r.pressed]->click();
        } else {
            alert->close();
        }
        // Stops the test here if no answer came, since the lines below index the first element. It
        // also catches an alert that answers twice.
        ASSERT_EQ(target.answers.size(), 1) << r.buttons << " " << r.pressed;
        EXPECT_EQ(target.answers[0].code, r.code);
        EXPECT_EQ(target.answers[0].tag, 7);
        EXPECT_EQ(target.answers[0].object.toString(), "/tmp/file.wav");
        target.answers.clear();
        // Without this the ended alert would still be a child of the window, and shownAlert()
        // would go on finding it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(shownAlert(), nullptr);
    }
}

TEST_F(AlertWindowTest, NoWindowShowsNothingAndNeverAnswers) {
    QWidget loose;  // a view that is in no window
    // The cast gives both list elements the type QWidget*; a bare nullptr would keep the loop's
    // list type from being deduced.
    for (QWidget* where : {static_cast<QWidget*>(nullptr), &loose}) {
        // QPointer turns null when the alert is destroyed, which a raw pointer could not show. The
        // alert must outlive showInView(), because its visibility is read before the flush.
        QPointer<AlertWindow> alert = new AlertWindow;
        alert->addButtonWithTitle(QStringLiteral("OK"));
        alert->showInView(where, &target);
        EXPECT_FALSE(alert->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alert.isNull());
    }
    QPointer<AlertWindow> alert = new AlertWindow;
    alert->showInWindow(nullptr, &target);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull());
    EXPECT_TRUE(target.answers.isEmpty());
}

TEST_F(AlertWindowTest, UntaggedAlertAndItsWindowGoingFirst) {
    auto* alert = new AlertWindow;
    alert->addButtonWithTitle(QStringLiteral("Yes"));
    alert->showInWindow(&window, &target);
    // No default button is chosen here, so the alert must have one of its own by now, or this call
    // would go through null.
    alert->defaultButton()->click();
    ASSERT_EQ(target.answers.size(), 1);
    EXPECT_EQ(target.answers[0].tag, 0);
    EXPECT_EQ(target.answers[0].code, 1000);

    // The alert dies unanswered with the window it is shown on.
    target.answers.clear();
    auto* owner = new QWidget;
    auto* inner = new QWidget(owner);
    owner->show();
    QPointer<AlertWindow> orphan = new AlertWindow;
    orphan->addButtonWithTitle(QStringLiteral("OK"));
    orphan->showInView(inner, &target);
    // Deleting the parent destroys its children at once, so the orphan is checked without flushing
    // deferred deletions.
    delete owner;
    EXPECT_TRUE(orphan.isNull());
    EXPECT_TRUE(target.answers.isEmpty());
}

// An alert opens centred over the window that asks, wherever that window is on the screen.
TEST_F(AlertWindowTest, OpensCentredOverTheAskingWindow) {
    const QRect screen = window.screen()->availableGeometry();
    const QPoint places[] = {screen.topLeft() + QPoint(40, 30), screen.center() - QPoint(100, 50)};
    for (const QPoint& place : places) {
        window.move(place);
        // Lets the move take effect before the alert is placed and the two frames are compared.
        QApplication::processEvents();
        auto* alert = new AlertWindow;
        alert->setText(QStringLiteral("The PBX refused the change."));
        alert->showInView(view, &target);
        ASSERT_TRUE(alert->isVisible());
        const QPoint off = alert->frameGeometry().center() - window.frameGeometry().center();
        // Adds the horizontal and vertical offsets, leaving room for rounding: 2 and 2 pass, 3 and
        // 2 fail.
        EXPECT_LE(off.manhattanLength(), 4)
            << place.x() << "," << place.y() << " off " << off.x() << "," << off.y();
        alert->done(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AlertWindowTest, RendersOffscreen) {
    auto* alert = new AlertWindow;
    alert->setText(QStringLiteral("Delete the selected recording?"));
    alert->setInformativeText(QStringLiteral("The file cannot be restored."));
    alert->addButtonWithTitle(QStringLiteral("Yes"));
    alert->addButtonWithTitle(QStringLiteral("Cancel"));
    alert->showInWindow(&window, &target);
    // grab() paints the widget into a pixmap, so no screen capture is needed. Only the size is
    // checked, not the picture.
    const QImage image = alert->grab().toImage();
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 50);
    // A look at it for people: QP_SCREENSHOT_DIR=/some/folder.
    const QString folder = qEnvironmentVariable("QP_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        image.save(QDir(folder).filePath(QStringLiteral("alert.png")));
    }
    alert->done(0);
}

// The alert's own frame names the window that asks (the program without a title there); a title given stays.
TEST_F(AlertWindowTest, TitledByTheAskingWindowAndWarningUnlessToldOtherwise) {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QorPhone"));
    const struct {
        QString windowTitle;
        QString given;
        QString shown;
    } rows[] = {{QStringLiteral("Accounts"), QString(), QStringLiteral("Accounts")},
                {QString(), QString(), QStringLiteral("QorPhone")},
                {QStringLiteral("Accounts"), QStringLiteral("Certificate"), QStringLiteral("Certificate")}};
    for (const auto& r : rows) {
        window.setWindowTitle(r.windowTitle);
        auto* alert = new AlertWindow;
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
        // Set before showing, because the title is settled by then; an empty string counts as no
        // title given.
        alert->setWindowTitle(r.given);
        alert->showInView(view, &target);
        EXPECT_EQ(alert->windowTitle(), r.shown);
        alert->done(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace

// Plain message boxes (the tab lists' and the chat's questions) are titled as alerts are.
TEST_F(AlertWindowTest, PlainBoxesTakeTheAskingWindowsTitle) {
    QApplication::setApplicationDisplayName(QStringLiteral("QorPhone"));
    struct Case {
        QString windowTitle;
        QString preset;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("Contacts"), QString(), QStringLiteral("Contacts")},
        {QString(), QString(), QStringLiteral("QorPhone")},
        {QStringLiteral("Contacts"), QStringLiteral("Certificate"), QStringLiteral("Certificate")},
    };
    for (const Case& c : cases) {
        window.setWindowTitle(c.windowTitle);
        QMessageBox box;
        box.setWindowTitle(c.preset);
        // The box is never shown: the call alone sets the title, and it must come after the preset
        // to be able to keep it.
        titleAlertByAskingWindow(&box, view);
        EXPECT_EQ(box.windowTitle(), c.expected) << c.windowTitle.toStdString();
    }
}
