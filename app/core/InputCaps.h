// The largest outside data QorPhone takes, in one place. Every file handed in from outside (a .qorconfig,
// a certificate, a CSV list, a ring tone, a picture, a settings or profile file, a translation) and every
// download (an account file, an update manifest or image) is held to one of these caps: a file is refused
// before it is read when it is larger, a download is aborted as soon as it announces or passes its cap
// (ReplyCap.h). Each cap is the largest real file of its kind with a wide margin, so that only a broken
// or hostile input meets it.
//
// readFile() checks the size first and then reads at most cap + 1 bytes, so a file that grows while it
// is read is refused too; it takes regular files only (a pipe or a device would never end). It runs on
// any thread; readFileAsync() runs it on Qt's thread pool so that the window's thread never waits for a
// disk, and hands the result back on the application's thread.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>
#include <functional>

namespace caps {

// A provisioning file (.qorconfig, from the desktop or downloaded): about 2 KB.
inline constexpr qint64 kProvisioningFile = qint64{256} << 10;
// One PEM certificate: a few KB.
inline constexpr qint64 kCertificateFile = qint64{64} << 10;
// The update manifest: a few hundred bytes.
inline constexpr qint64 kUpdateManifest = qint64{1} << 20;
// An update image: tens of MB.
inline constexpr qint64 kUpdateImage = qint64{512} << 20;
// One answer of the PBX's API (a phonebook, a page of history, a recording): a few MB.
inline constexpr qint64 kApiBody = qint64{64} << 20;
// A property list of ours (settings, a profile, the window layout): tens of KB.
inline constexpr qint64 kPropertyList = qint64{8} << 20;
// A translation table: under 100 KB.
inline constexpr qint64 kStringsFile = qint64{16} << 20;
// A greeting uploaded to the PBX (WAV): the PBX takes at most 2 MB.
inline constexpr qint64 kGreetingFile = qint64{2} << 20;
// A conference's participant list (CSV): a few KB.
inline constexpr qint64 kCsvImport = qint64{4} << 20;
// A ring tone or played sound (WAV): under a minute of CD-quality sound.
inline constexpr qint64 kToneFile = qint64{64} << 20;
// A background picture or an avatar: a photograph of a few MB.
inline constexpr qint64 kPicture = qint64{32} << 20;
// A system text file read for settings (/etc/resolv.conf): a few hundred bytes.
inline constexpr qint64 kSystemTextFile = qint64{64} << 10;

struct ReadResult {
    enum class Status { Ok, Unreadable, NotAFile, TooLarge };
    Status status = Status::Unreadable;
    QByteArray data;  // the whole file when Ok, else empty
    QString error;    // why it was refused, for a log line: "larger than 262144 bytes"
    bool ok() const { return status == Status::Ok; }
};

// The whole regular file at `path` when it holds at most `cap` bytes.
ReadResult readFile(const QString& path, qint64 cap);

// readFile() on Qt's thread pool; `done` runs on the application's thread through its event loop (at once,
// on the calling thread, when there is no application object). The caller guards its own lifetime in `done`.
void readFileAsync(const QString& path, qint64 cap, std::function<void(const ReadResult&)> done);

// The same for a reading that does more than readFile() (several files, a picture decoded): `read()` runs
// on Qt's thread pool and must touch nothing of the caller's; `done(result)` as above. Both are copyable.
template <class Read, class Done>
void readAsync(Read read, Done done) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        done(read());
        return;
    }
    // The application object drains the pool before it goes, so `app` outlives the task.
    QThreadPool::globalInstance()->start([read = std::move(read), done = std::move(done), app]() mutable {
        QMetaObject::invokeMethod(
            app, [done = std::move(done), result = read()]() mutable { done(result); }, Qt::QueuedConnection);
    });
}

// "256 KB", "512 MB": a cap as the user reads it.
QString shownSize(qint64 cap);

}  // namespace caps
