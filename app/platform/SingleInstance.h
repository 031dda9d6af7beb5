// One QorPhone per user and data folder. The first process listens on a private local socket; a later one
// (started by the desktop with a tel: link or a .qorconfig file) hands its arguments over and exits. Main
// thread; the waits in claim() are short and bounded, and happen before the event loop runs.
//
// The socket lives in a folder only this user can enter: the runtime folder ($XDG_RUNTIME_DIR) when it is
// ours and closed to others, else a folder of our own in the temporary folder, made 0700 and checked. A
// folder that fails the check (another user's, open to others, a link) is never used: the program then
// runs alone and logs why. Both ends also ask the kernel who the other is (SO_PEERCRED): nothing is handed
// to, or taken from, a process of another user.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class SingleInstance : public QObject {
public:
    explicit SingleInstance(QString name);
    ~SingleInstance() override;

    // The socket's path for this user and data folder.
    static QString defaultName();
    // Why `folder` may not hold the socket (another user's, open to others, not a folder); empty when it
    // may.
    static QString folderProblem(const QString& folder);

    // True when this process is the first one (it listens from now on, or runs alone when it cannot);
    // false when another one runs and has been handed `args`.
    bool claim(const QStringList& args);

    // Arguments handed over by a later process, on the main thread.
    std::function<void(const QStringList&)> onArguments;

    // The longest launch message taken (the arguments of one launch).
    static constexpr qint64 kMaxMessage = 64 * 1024;
    // A launch message, after its 32-bit big-endian length: the arguments as a Qt data stream.
    static QByteArray writeMessage(const QStringList& args);
    // The arguments of a launch message; nullopt when it is not one.
    static std::optional<QStringList> readMessage(const QByteArray& message);

private:
    void accept();

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};
