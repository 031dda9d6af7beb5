// What the end-to-end tests run QorPhone with: a virtual X server on a free display, a temporary data
// folder holding a profile imported from a provisioning file, the program itself with the real xcb
// platform, and waits on what it writes into its log. Each test starts and stops its own; nothing is shared.
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <string>

#include "testing/TestTiming.h"

namespace e2e {

using namespace std::chrono_literals;

// Xvfb on the first free display (it picks the number itself).
class XServer {
public:
    ~XServer();
    bool start(QString* error);
    QString display() const { return m_display; }
    // The screen as it is now (the server's frame buffer file), cut to `area` unless empty; null on error.
    QImage frame(QString* error, const QRect& area = {}) const;
    // The same, written as PNG.
    bool screenshot(const QString& pngPath, QString* error, const QRect& area = {}) const;

private:
    bool startOnce(QString* error);

    QProcess m_process;
    QString m_display;
    QTemporaryDir m_fb;
};

// Openbox on an X server's display, as a desktop user has a window manager: it decorates, places and
// focuses the windows the program maps.
class WindowManager {
public:
    ~WindowManager();
    // Starts it and waits until it serves new windows.
    bool start(const QString& display, QString* error);
    // Where it reads its settings from (nothing there: its defaults).
    QString configDir() const { return m_home.filePath(QStringLiteral("config")); }
    // For a failure message: whether it still runs and what it said, the windows it manages and the one
    // it made active, and the X server's window tree.
    std::string state(const QString& display);

private:
    QProcess m_process;
    QTemporaryDir m_home;
};

// How a window manager shows a top-level window: the window's own area on the screen, its frame's extents
// (left, right, top, bottom; all 0 when it has no frame) and the title the frame shows.
struct ManagedWindow {
    QRect client;
    bool framed = false;
    int left = 0, right = 0, top = 0, bottom = 0;
    QString title;
    QRect frame() const { return client.adjusted(-left, -top, right, bottom); }
};
ManagedWindow managedWindow(const QString& display, const QString& window);

// The fake PBX API server as a process of its own, on a free loopback port.
class FakePbx {
public:
    ~FakePbx();
    bool start(const QString& fixture, QString* error);
    // "http://127.0.0.1:PORT" (the API root "/Kelvo" follows it).
    QString baseUrl() const { return m_base; }

private:
    QProcess m_process;
    QString m_base;
};

// Starts an xmessage window on `display` with these arguments; it stays until `window` is killed.
void showMessageWindow(QProcess& window, const QString& display, const QStringList& args);

// Runs xdotool against `display` with these arguments; its standard output, trimmed (null on failure).
QString xdotool(const QString& display, const QStringList& args,
                std::chrono::milliseconds timeout = qp::test::kStepBound);

// A window's place on the screen (empty when xdotool cannot tell). Under a window manager that reparents it,
// the place is its frame's and the size its own: take managedWindow's there.
QRect windowGeometry(const QString& display, const QString& window);

// The first visible top-level window of process `pid` (empty when none shows within `timeout`).
QString visibleWindow(const QString& display, qint64 pid,
                      std::chrono::milliseconds timeout = qp::test::kSessionBound);

// A real mouse click (button 1) at screen point (x, y).
bool click(const QString& display, int x, int y);

// The place of a text in a probe file ("Class name [x,y,w,h]: text"): the line of the widget with this
// object name.
struct ProbeItem {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0;
    QString text;
};
ProbeItem probeItem(const QString& screen, const QString& objectName);
// The same for the first widget of that class showing exactly `text`.
ProbeItem probeText(const QString& screen, const QString& className, const QString& text);
// The first visible row of the item view with this object name (any view when empty) whose cells, joined
// by " | ", contain `text`.
ProbeItem probeRow(const QString& screen, const QString& viewName, const QString& text);

// The probe's lines whose text is a translation key rather than words: it starts with "." and a letter
// (".msg.notregistered"), or holds a dotted key as a word of its own ("Call failed: .sip.408"). A file name
// (".qorconfig") is a word, not a key.
QStringList rawKeys(const QString& screen);

// The secrets of this run: every password, PIN, cookie, nonce, session id and chat text the fixtures and
// the fake PBX (in this process or its own, through the environment variable QP_FAKEPBX_SECRETS) used.
// Each Phone checks at its end that none of them is in a log file the program wrote.
void addSecret(const QString& secret);
QStringList secrets();
// Where secrets show in the log files under `dataDir` ("Logs/sys.log:12: a secret of 6 characters, s3…");
// a secret counts where it stands as a word of its own, not inside a longer run of letters and digits.
QStringList secretsInLogs(const QString& dataDir);

// Polls `done` every 50 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Every thread's backtrace in running process `pid` (gdb attached for a moment).
QString threadBacktraces(qint64 pid);

// QorPhone with its own data folder.
class Phone {
public:
    Phone();
    ~Phone();

    QString dataDir() const { return m_data.path(); }
    // Imports the provisioning file at `fixture` with each "@KEY@" replaced, as the program's own import
    // does.
    bool importProfile(const QString& fixture, const QList<QPair<QString, QString>>& values, QString* error);
    // Writes a file into the data folder before the start (settings, for instance).
    bool writeDataFile(const QString& name, const QByteArray& content);
    // Chooses colour scheme `theme` (pref.theme: 0 dark, 1 light) in the settings before the start.
    bool writeTheme(int theme);
    bool start(const QString& display, QString* error);
    // A later start of the program with `args`, as the desktop makes it for a link or a file: it hands them
    // to the running one and exits. Its exit code, or -1 when it did not end within the bound.
    int handOver(const QStringList& args);
    // Asks the program to quit (SIGTERM, handled like Quit) and waits for it; kills it after the wait. 0 when
    // it exited with 0; else -1, and how it ended (its status; the signal that ended it with every thread's
    // backtrace from its core; or every thread's backtrace when it did not end) goes to standard error and
    // into diagnostics().
    int stop(std::chrono::milliseconds wait = qp::test::kStepBound);
    // The same while this process serves one of the program's peers (the fake PBX): it waits handling
    // events, where a blocking wait would starve the peer.
    int stopServing();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }

    // The program's log (Logs/sys.log) and the SIP log.
    QString log() const;
    QString sipLog() const;
    bool waitForLog(const QString& text, std::chrono::milliseconds timeout);
    QString output();
    // What the windows show (the program's UI probe file); empty before the first write.
    QString screen() const;
    bool waitForScreen(const QString& text, std::chrono::milliseconds timeout);
    // For a failure message: whether the program still runs, its screen, the last `logChars` of its log and
    // the end of its SIP log (the stack's own reasons); the first time while it runs, every thread's
    // backtrace too (where it stands when it made no progress).
    std::string diagnostics(qsizetype logChars) const;
    // How it ended, once stop() found it did not exit with 0 (empty before and otherwise).
    QString ending() const { return m_ending; }

private:
    // Every thread's backtrace at a crash, from the core the program left in its working folder.
    QString coreBacktraces() const;

    QTemporaryDir m_data;
    QTemporaryDir m_cores;  // the program's working folder
    QProcess m_process;
    QString m_output;
    QString m_ending;     // how it ended, when not by exiting with 0
    pid_t m_watched = 0;  // for the tests' waits (testing/TestTiming.h)
    bool m_started = false;
    mutable bool m_backtraced = false;  // diagnostics() gave the threads' backtraces once
};

// The shown row of a tab list (any view) that contains `text`, once the phone's screen shows it.
ProbeItem waitForRow(const Phone& phone, const QString& text, std::chrono::milliseconds timeout);

// Whether a chat window's transcript shows `text` within `timeout`.
bool waitForTranscript(const Phone& phone, const QString& text, std::chrono::milliseconds timeout);

// Clicks what `find` finds, `repeat` times, once it shows: near the left of a wide item (a list row may reach
// past its window).
bool clickOn(const QString& display, const std::function<ProbeItem()>& find, int repeat = 1);

// A click of mouse `button` (1 left, 3 right), `repeat` times, on a list row's first cells: a row of wide
// columns reaches past the narrow window, where a click lands outside it.
void clickRow(const QString& display, const ProbeItem& row, int button = 1, int repeat = 1);

// A real click on the main window's toolbar button whose tooltip begins with `tooltip` (it may go on, as
// "Voicemails (1 new)" does), where the probe shows it; false when none shows.
bool clickToolbarButton(const QString& display, const Phone& phone, const QString& tooltip);

// Starts `phone` on the X `display` and waits until it is registered and its main window shows; `window`
// gets the window's id, `diagnostics` tells a failure. Each step asserts: call it under
// ASSERT_NO_FATAL_FAILURE.
void startRegistered(Phone& phone, const QString& display, QString* window,
                     const std::function<std::string()>& diagnostics);

// Clicks the in-call panel's button above its caption, where the probe puts the caption, once it shows.
bool clickPanelButton(const QString& display, const Phone& phone, const QString& caption);

// Clicks the wide pick-up key of a call ringing in, once the call panel has slid in: the panel comes from
// the right as the call rings, and a click at where the probe saw the key on its way lands beside it.
bool clickPickUp(const QString& display, const Phone& phone);

// Waits until the widget with this object name shows exactly `text`.
bool waitForItem(const Phone& phone, const QString& objectName, const QString& text,
                 std::chrono::milliseconds timeout);

// Types `text` into the display's number field of the main `window` with real keys: a click on the field
// where it shows, then one character at a time, each once the one before shows (under load a character
// typed with another key mapping can overtake the ones before it).
void typeNumber(const QString& display, const Phone& phone, const QString& window, const QString& text);

}  // namespace e2e
