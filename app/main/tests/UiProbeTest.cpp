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
    ASSERT_TRUE(waitUntil([&] { return readAll(path).contains(QStringLiteral(": first text")); }, 5000))
        << readAll(path).toStdString();
    label->setText(QStringLiteral("second text"));
    ASSERT_TRUE(waitUntil([&] { return readAll(path).contains(QStringLiteral(": second text")); }, 5000));

    ASSERT_TRUE(QFile::remove(path));
    label->setText(QStringLiteral("third text"));
    // Four of its ticks with a changed screen: a probe still running would have written it.
    waitUntil([] { return false; }, 1000);
    EXPECT_FALSE(QFileInfo::exists(path)) << readAll(path).toStdString();
}

}  // namespace
