// The UI probe: it writes what a window shows and follows its changes, and it stops for good once its file
// is removed (bench/gui_startup.sh checks the screen through it, then measures without it).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include "app/main/UiProbe.h"
#include "testing/TestTiming.h"

namespace {

template <class P>
bool waitUntil(P pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return pred();
}

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(UiProbe, FollowsTheScreenUntilItsFileIsRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("screen.txt"));
    QWidget top;
    top.setWindowTitle(QStringLiteral("probed"));
    auto* label = new QLabel(QStringLiteral("first text"), &top);
    top.show();
    UiProbe probe(path);
    ASSERT_TRUE(waitUntil([&] { return readAll(path).contains(QStringLiteral(": first text")); },
                          qp::test::msecs(qp::test::kStepBound)))
        << readAll(path).toStdString();
    label->setText(QStringLiteral("second text"));
    ASSERT_TRUE(waitUntil([&] { return readAll(path).contains(QStringLiteral(": second text")); },
                          qp::test::msecs(qp::test::kStepBound)));

    ASSERT_TRUE(QFile::remove(path));
    label->setText(QStringLiteral("third text"));
    // Four of its ticks (it looks every 250 ms) with a changed screen: a probe still running would have
    // written it.
    constexpr std::chrono::milliseconds kProbeTick(250);
    waitUntil([] { return false; }, qp::test::msecs(4 * kProbeTick + qp::test::kQuietWindow));
    EXPECT_FALSE(QFileInfo::exists(path)) << readAll(path).toStdString();
}

}  // namespace
