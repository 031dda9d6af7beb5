// One QorPhone per user and data folder. The first process listens on a private local socket; a later one
// (started by the desktop with a tel: link or a .qorconfig file) hands its arguments over and exits. Main
// thread; the waits in claim() are short and bounded, and happen before the event loop runs.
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

    // The socket name for this user and data folder.
    static QString defaultName();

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
