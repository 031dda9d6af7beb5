/*
 * Reads a whole regular file into memory under a byte cap, on the calling thread or through
 * readAsync(). The size from fstat() refuses early and sizes the first buffer, but the count kept
 * while reading has the last word. Each failing path sets `error` and hands back empty `data`.
 */
#include "app/core/InputCaps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace caps {

ReadResult readFile(const QString& path, qint64 cap) {
    ReadResult r;
    // Non-blocking: opening a pipe that nobody writes would wait for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.error = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    struct stat st {};
    // The open descriptor is asked, not the path, so the file that is checked is the file that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = ReadResult::Status::NotAFile;
        r.error = QStringLiteral("not a regular file");
        return r;
    }
    const auto tooLarge = [&r, cap] {
        r.status = ReadResult::Status::TooLarge;
        r.data.clear();
        r.error = QStringLiteral("larger than %1 bytes").arg(cap);
    };
    if (st.st_size > cap) {
        ::close(fd);
        tooLarge();
        return r;
    }
    // The size may change under us: read until the end, but never past cap + 1.
    r.data.resize(qsizetype(std::max<qint64>(st.st_size, 0)) + 1);
    qint64 have = 0;
    for (;;) {
        // An unchanged 10-byte file gets 11 bytes of buffer, so the read that finds the end needs
        // no growth. With a cap of 100 a growing file gets 11, 22, 44, 88, then 101; a full 101
        // has already been refused below, so read() is never given a length of zero, which would
        // look like the end.
        if (have == r.data.size())
            r.data.resize(qsizetype(std::min<qint64>(cap + 1, r.data.size() * 2)));
        const ssize_t n = ::read(fd, r.data.data() + have, size_t(r.data.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.error = QString::fromLocal8Bit(std::strerror(errno));
            r.data.clear();
            ::close(fd);
            return r;
        }
        if (n == 0)
            break;
        have += n;
        if (have > cap) {
            ::close(fd);
            tooLarge();
            return r;
        }
    }
    ::close(fd);
    r.data.truncate(qsizetype(have));
    r.status = ReadResult::Status::Ok;
    return r;
}

void readFileAsync(const QString& path, qint64 cap, std::function<void(const ReadResult&)> done) {
    readAsync([path, cap] { return readFile(path, cap); }, std::move(done));
}

QString shownSize(qint64 cap) {
    // Only exact multiples take the larger unit: 65536 gives "64 KB", 1572864 gives "1536 KB" and
    // 1500 gives "1500 bytes".
    if (cap >= (qint64{1} << 20) && cap % (qint64{1} << 20) == 0)
        return QStringLiteral("%1 MB").arg(cap >> 20);
    if (cap >= 1024 && cap % 1024 == 0)
        return QStringLiteral("%1 KB").arg(cap >> 10);
    return QStringLiteral("%1 bytes").arg(cap);
}

}  // namespace caps
