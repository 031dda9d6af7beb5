// One QorPhone per user and data folder. The first process listens on a private local socket; a later one
// (started by the desktop with a tel: link or a .qorconfig file) hands its arguments over and exits. Main
// thread; the waits in claim() are short and bounded, and happen before the event loop runs.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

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

private:
    void accept();

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};
