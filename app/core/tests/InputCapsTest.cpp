#include "app/core/InputCaps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include "testing/QtWait.h"

namespace {

constexpr qint64 kCap = 1000;

QString write(const QTemporaryDir& dir, const char* name, qint64 size) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write(QByteArray(size, 'a')), size);
    return path;
}

// What is taken and what is refused, and that a refusal holds nothing of the file.
TEST(InputCaps, ReadsAWholeFileUpToItsCapAndRefusesTheRest) {
    QTemporaryDir dir;
    const QString sparse = dir.filePath(QStringLiteral("sparse"));
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64{1} << 30));  // no disk used
    }
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    using S = caps::ReadResult::Status;
    const struct {
        const char* what;
        QString path;
        S status;
        qint64 size;
    } cases[] = {
        {"empty", write(dir, "empty", 0), S::Ok, 0},
        {"at the cap", write(dir, "at", kCap), S::Ok, kCap},
        {"one byte past", write(dir, "past", kCap + 1), S::TooLarge, 0},
        {"a sparse gigabyte", sparse, S::TooLarge, 0},
        {"a pipe nobody writes", pipe, S::NotAFile, 0},
        {"a folder", dir.path(), S::NotAFile, 0},
        {"a device without end", QStringLiteral("/dev/zero"), S::NotAFile, 0},
        {"missing", dir.filePath(QStringLiteral("none")), S::Unreadable, 0},
    };
    for (const auto& c : cases) {
        const caps::ReadResult r = caps::readFile(c.path, kCap);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.data.size(), c.size) << c.what;
        EXPECT_EQ(r.error.isEmpty(), c.status == S::Ok) << c.what << ": " << r.error.toStdString();
    }
}

// A file whose size says little (the kernel's own files say 0) is still held to the cap as it is read.
TEST(InputCaps, HoldsToTheCapAFileLargerThanItsSizeSays) {
    const caps::ReadResult r = caps::readFile(QStringLiteral("/proc/self/maps"), 16);
    EXPECT_EQ(r.status, caps::ReadResult::Status::TooLarge);
    EXPECT_TRUE(r.data.isEmpty());
}

// The read runs off the calling thread; its result comes back through this thread's event loop.
TEST(InputCaps, ReadsOffTheCallingThreadAndAnswersOnIt) {
    QTemporaryDir dir;
    const QString path = write(dir, "file", 10);
    std::optional<caps::ReadResult> got;
    QThread* answeredOn = nullptr;
    caps::readFileAsync(path, kCap, [&](const caps::ReadResult& r) {
        got = r;
        answeredOn = QThread::currentThread();
    });
    EXPECT_FALSE(got) << "answered before the event loop ran";
    ASSERT_TRUE(qp::test::processUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->data, QByteArray(10, 'a'));
    EXPECT_EQ(answeredOn, QThread::currentThread());
}

}  // namespace
