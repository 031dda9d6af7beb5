/*
 * Runs the phone program and the fake PBX as child processes for the end-to-end tests and judges
 * both by what they leave behind: log files, a text dump of the screen, their output and exit
 * codes. A test fills the phone's data folder first, then starts it, polls its files through
 * waitUntil(), and sends clicks and keys with xdotool at positions taken from the screen dump.
 * Passwords go into one secrets file shared by the whole run, and ~Phone() searches the logs for
 * them. When the phone hangs or crashes, gdb supplies the threads' backtraces for the failure
 * message.
 */
#include "app/main/tests/E2eHarness.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"
#include "app/core/InputCaps.h"
#include "testing/TestTiming.h"

namespace e2e {

namespace {

// The run's secrets file, named in the environment before any fake PBX starts (its processes inherit it).
struct SecretsFile {
    // The folder is a QTemporaryDir, so the file goes with it when the test program exits. The
    // file itself exists only once something is written to it.
    SecretsFile() {
        path = dir.filePath(QStringLiteral("secrets.txt"));
        qputenv("QP_FAKEPBX_SECRETS", path.toUtf8());
    }
    QTemporaryDir dir;
    QString path;
};
SecretsFile& secretsFile() {
    static SecretsFile file;
    return file;
}
// Calling the function during static initialization sets the environment variable before main()
// runs. The function-local static keeps one instance, whichever caller comes first.
const SecretsFile& g_secretsAtStart = secretsFile();

// How much of the SIP log's end a failure message shows: its last messages and the stack's reasons.
constexpr qsizetype kSipLogChars = 4000;

// An underscore or other punctuation is no word character, so a secret next to one still counts as
// standing alone.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber();
}

}  // namespace

// The file holds one secret per line, hence a line break inside one becomes a space. Appending
// keeps what was written to the same file before.
void addSecret(const QString& secret) {
    if (secret.isEmpty())
        return;
    QFile file(secretsFile().path);
    if (file.open(QIODevice::Append))
        file.write(QString(secret).replace(u'\n', u' ').toUtf8() + '\n');
}

// Read anew at each call, so secrets appended since the last one count. A file that does not exist
// yet gives an empty list.
QStringList secrets() {
    QFile file(secretsFile().path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString secret = QString::fromUtf8(line);
        // Shorter ones would match by chance; the fixtures use none.
        if (secret.size() >= 4 && !out.contains(secret))
            out << secret;
    }
    return out;
}

// Looks for every known secret in each line of the files under Logs/ and of those ending in ".log"
// anywhere else in `dataDir`. Each finding names the file, the line counted from 1, and the
// secret's length and first two characters, so the report does not spell the secret out.
QStringList secretsInLogs(const QString& dataDir) {
    const QStringList all = secrets();
    QStringList found;
    const QDir root(dataDir);
    QDirIterator it(dataDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        // Other files in the data folder, such as the saved profiles and settings, are left out:
        // this check is about logs alone.
        if (!relative.startsWith(QLatin1String("Logs/")) && !relative.endsWith(QLatin1String(".log")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (int n = 0; n < lines.size(); ++n) {
            const QString& line = lines[n];
            for (const QString& secret : all) {
                // A rejected match does not end the search: it goes on one character further, as
                // the same line may hold the secret on its own later.
                for (qsizetype at = line.indexOf(secret); at >= 0; at = line.indexOf(secret, at + 1)) {
                    const qsizetype end = at + secret.size();
                    // A match inside a longer word or number is chance. The secret "1234" is
                    // skipped in "51234" and reported in "pin=1234;". An edge counts only when the
                    // secret's own character there is a letter or digit, so "abc!" is still
                    // reported in "abc!x".
                    if ((at > 0 && isWordChar(line[at - 1]) && isWordChar(secret.front())) ||
                        (end < line.size() && isWordChar(line[end]) && isWordChar(secret.back())))
                        continue;
                    found << QStringLiteral("%1:%2: a secret of %3 characters, %4…")
                                 .arg(relative)
                                 .arg(n + 1)
                                 .arg(secret.size())
                                 .arg(secret.left(2));
                    // One finding per secret and line is enough, however often the line repeats
                    // it.
                    break;
                }
            }
        }
    }
    return found;
}

FakePbx::~FakePbx() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    }
}

// Port 0 leaves the choice of port to the fake PBX, so runs side by side do not collide. The line
// it prints tells the address it got, and start() returns only once that is known.
bool FakePbx::start(const QString& fixture, QString* error) {
    m_process.start(QStringLiteral(QP_FAKEPBX_BIN),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--fixture"), fixture});
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // Ends at the first full line, at the time limit or when the process ends. Output may arrive
    // in pieces, so they are joined until the line break shows.
    while (!out.contains('\n') && t.elapsed() < qp::test::kSessionBound.count() &&
           m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(qp::test::msecs(qp::test::kPollStep));
        out += m_process.readAllStandardOutput();
    }
    // "fakepbx listening on http://127.0.0.1:PORT/Kelvo"
    const QByteArray line = out.trimmed();
    const qsizetype at = line.indexOf("http");
    const qsizetype root = line.lastIndexOf("/Kelvo");
    if (at < 0 || root < at) {
        *error = QStringLiteral("fakepbx did not start: %1 %2")
                     .arg(QString::fromUtf8(out), QString::fromUtf8(m_process.readAllStandardError()));
        return false;
    }
    m_base = QString::fromUtf8(line.mid(at, root - at));
    return true;
}

namespace {

// The first probe line (widget lines, or item-view row lines when `rows`) that `wanted(class, name, text)`
// accepts.
ProbeItem findLine(const QString& screen, bool rows,
                   const std::function<bool(const QString&, const QString&, const QString&)>& wanted) {
    // Captures 1 and 2 are the class and the object name, which may be empty, 3 to 6 are x, y,
    // width and height, and 7 is the text. "QLabel status [10,-5,80,16]: Ready" gives status at
    // 10,-5. The position may be negative, the size may not. A row line has one more word before
    // the bracket, so this pattern does not take it for a widget.
    static const QRegularExpression widget(
        QStringLiteral(R"(^(\S+) (\S*) \[(-?\d+),(-?\d+),(\d+),(\d+)\]: (.*)$)"));
    static const QRegularExpression row(
        QStringLiteral(R"(^row (\S+) (\S*) \[(-?\d+),(-?\d+),(\d+),(\d+)\]: (.*)$)"));
    ProbeItem item;
    for (const QString& line : screen.split(u'\n')) {
        const QRegularExpressionMatch m = (rows ? row : widget).match(line);
        if (!m.hasMatch() || !wanted(m.captured(1), m.captured(2), m.captured(7)))
            continue;
        item.found = true;
        item.x = m.captured(3).toInt();
        item.y = m.captured(4).toInt();
        item.width = m.captured(5).toInt();
        item.height = m.captured(6).toInt();
        item.text = m.captured(7);
        return item;
    }
    return item;
}

}  // namespace

// Returns the whole probe lines whose text holds something like a dotted key. Text that starts
// with a dot and a letter counts, as in ".title". Further in, a word needs a second dot: "see
// .menu.file now" counts, "open .txt file" does not.
QStringList rawKeys(const QString& screen) {
    static const QRegularExpression text(
        QStringLiteral(R"(^(?:window \S*|(?:row )?\S+ \S* \[[-\d,]+\]): (.*)$)"));
    static const QRegularExpression key(
        QStringLiteral(R"((?:^\.[A-Za-z])|(?:(?:^|\s)\.[A-Za-z][A-Za-z0-9_]*\.[A-Za-z0-9_.]+(?:\s|$)))"));
    QStringList found;
    for (const QString& line : screen.split(u'\n')) {
        const QRegularExpressionMatch m = text.match(line);
        if (m.hasMatch() && key.match(m.captured(1)).hasMatch())
            found << line;
    }
    return found;
}

ProbeItem probeItem(const QString& screen, const QString& objectName) {
    return findLine(screen, false,
                    [&](const QString&, const QString& name, const QString&) { return name == objectName; });
}

// The text must match in full here, while probeRow() accepts a part of it.
ProbeItem probeText(const QString& screen, const QString& className, const QString& text) {
    return findLine(screen, false, [&](const QString& cls, const QString&, const QString& shown) {
        return cls == className && shown == text;
    });
}

// An empty `viewName` accepts a row of any view. `text` need only occur somewhere in the row's
// cells.
ProbeItem probeRow(const QString& screen, const QString& viewName, const QString& text) {
    return findLine(screen, true, [&](const QString&, const QString& name, const QString& cells) {
        return (viewName.isEmpty() || name == viewName) && cells.contains(text);
    });
}

// Returns the last look at the screen, so after a timeout the caller sees `found` unset rather
// than an older position.
ProbeItem waitForRow(const Phone& phone, const QString& text, std::chrono::milliseconds timeout) {
    ProbeItem row;
    waitUntil(
        [&] {
            row = probeRow(phone.screen(), QString(), text);
            return row.found;
        },
        timeout);
    return row;
}

bool waitForTranscript(const Phone& phone, const QString& text, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            // With the multiline option ^ and $ stand at each line's ends and the dot stops at a
            // line break, so every match is one line. `text` therefore has to lie within a single
            // line of the dump.
            static const QRegularExpression transcript(QStringLiteral("^ChatTranscript .*$"),
                                                       QRegularExpression::MultilineOption);
            for (auto it = transcript.globalMatch(phone.screen()); it.hasNext();)
                if (it.next().captured(0).contains(text))
                    return true;
            return false;
        },
        timeout);
}

// `find` runs again at every try, so an item that appears late or moves is clicked where the
// latest dump shows it. A true result ends the wait, so the click goes out once; it is repeated
// only when xdotool reports failure.
bool clickOn(const QString& display, const std::function<ProbeItem()>& find, int repeat) {
    return waitUntil(
        [&] {
            const ProbeItem item = find();
            if (!item.found)
                return false;
            // At most 60 pixels in from the left edge: an item 80 wide is clicked at x + 40, one
            // 400 wide at x + 60. In a wide item the click thus lands near its start and not in
            // empty space further right.
            const int cx = item.x + std::min(item.width, 120) / 2, cy = item.y + item.height / 2;
            return !xdotool(display, {QStringLiteral("mousemove"), QString::number(cx), QString::number(cy),
                                      QStringLiteral("click"), QStringLiteral("--repeat"),
                                      QString::number(repeat), QStringLiteral("1")})
                        .isNull();
        },
        qp::test::kStepBound);
}

// Takes a row found earlier and does not look again, so the view must not have scrolled or changed
// since. Nothing tells the caller whether xdotool succeeded.
void clickRow(const QString& display, const ProbeItem& row, int button, int repeat) {
    xdotool(display, {QStringLiteral("mousemove"), QString::number(row.x + std::min(row.width, 160) / 2),
                      QString::number(row.y + row.height / 2)});
    // The delay, in milliseconds, spaces the repeated clicks. With `repeat` 2 the pair has to stay
    // within the program's double-click interval.
    xdotool(display, {QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                      QStringLiteral("--delay"), QStringLiteral("120"), QString::number(button)});
}

// Looks at the screen once and does not wait: false means that no such button is in the dump now
// or that the click failed. The tooltip is compared by its beginning, so text after it does not
// matter.
bool clickToolbarButton(const QString& display, const Phone& phone, const QString& tooltip) {
    static const QRegularExpression button(
        QStringLiteral("^FancyButton \\S* ?\\[(-?\\d+),(-?\\d+),(\\d+),(\\d+)\\]: (.*)$"),
        QRegularExpression::MultilineOption);
    for (auto it = button.globalMatch(phone.screen()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(5).startsWith(tooltip))
            return click(display, m.captured(1).toInt() + m.captured(3).toInt() / 2,
                         m.captured(2).toInt() + m.captured(4).toInt() / 2);
    }
    return false;
}

// The ASSERT macros return from this helper only, so the caller has to check for a fatal failure
// itself before it goes on. `window` is set only after the log reports the registration.
void startRegistered(Phone& phone, const QString& display, QString* window,
                     const std::function<std::string()>& diagnostics) {
    QString error;
    ASSERT_TRUE(phone.start(display, &error)) << error.toStdString();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    *window = visibleWindow(display, phone.pid());
    ASSERT_FALSE(window->isEmpty()) << diagnostics();
}

// The probe gives the caption's label, and the button is above it: the click goes 40 pixels over
// the label's top edge, so a caption at y 300 is clicked at y 260.
bool clickPanelButton(const QString& display, const Phone& phone, const QString& caption) {
    return waitUntil(
        [&] {
            const ProbeItem b = probeText(phone.screen(), QStringLiteral("FancyLabel"), caption);
            return b.found && click(display, b.x + b.width / 2, b.y - 40);
        },
        qp::test::kStepBound);
}

bool clickPickUp(const QString& display, const Phone& phone) {
    return clickOn(display, [&] {
        // Both items come from one dump, so their positions belong together.
        const QString screen = phone.screen();
        const ProbeItem view = probeItem(screen, QStringLiteral("PhoneMainView"));
        ProbeItem key = probeText(screen, QStringLiteral("FancyLabel"), QStringLiteral("Pick up"));
        // The caption alone is not enough: the label must also start within 2 pixels of the main
        // view's left edge. With the view at x 100 a label at 101 is taken and one at 400 is not.
        // Clearing `found` makes clickOn() try again.
        key.found = key.found && view.found && std::abs(key.x - view.x) <= 2;
        return key;
    });
}

bool waitForItem(const Phone& phone, const QString& objectName, const QString& text,
                 std::chrono::milliseconds timeout) {
    return waitUntil([&] { return probeItem(phone.screen(), objectName).text == text; }, timeout);
}

// Types one character at a time and waits until the field shows all text so far: for "12" it waits
// for "1", then for "12". A slow program thus gets no key before it has handled the last one. The
// field is expected to be empty at the start, and a prefix that does not show in time does not
// stop the typing.
void typeNumber(const QString& display, const Phone& phone, const QString& window, const QString& text) {
    const QString field = QStringLiteral("displayNumber");
    const ProbeItem number = probeItem(phone.screen(), field);
    if (number.found)
        click(display, number.x + number.width / 2, number.y + number.height / 2);
    // Without focus on the phone's window the keys would go to whichever window has it.
    xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    for (qsizetype i = 1; i <= text.size(); ++i) {
        xdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"),
                          text.mid(i - 1, 1)});
        waitForItem(phone, field, text.left(i), qp::test::kStepBound);
    }
}

// The condition is checked before the deadline, so it is tried at least once even with a zero
// timeout, and once more after the last sleep. It may run many times and should have no effect
// until it returns true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    qp::test::Deadline deadline(timeout);
    while (!done()) {
        if (deadline.expired())
            return false;
        // QProcess learns of a child's output and end through this process's events; a condition
        // such as running() would not change without them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

Phone::Phone() {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

Phone::~Phone() {
    // The program has to end first: only then are its logs complete for the search below.
    stop(qp::test::kStepBound);
    if (m_watched)
        qp::test::unwatchProcess(m_watched);
    // Every end-to-end case holds the rule at its end: no secret of the run in any log the program wrote.
    if (m_started) {
        for (const QString& finding : secretsInLogs(m_data.path()))
            ADD_FAILURE() << "secret in a log: " << finding.toStdString();
    }
}

// Fills the "@key@" places of the fixture with `values`, imports the result into the data folder
// and checks that an account became active. It belongs before start(), which points the program at
// the same folder.
bool Phone::importProfile(const QString& fixture, const QList<QPair<QString, QString>>& values,
                          QString* error) {
    QFile in(fixture);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(fixture);
        return false;
    }
    QString text = QString::fromUtf8(in.readAll());
    for (const auto& [key, value] : values)
        text.replace(u'@' + key + u'@', value);
    const QString path = m_data.filePath(QStringLiteral("import.qorconfig"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // Closing flushes the text to disk before the import reads the file by its path.
    out.close();
    const QString profiles = m_data.filePath(QStringLiteral("Profiles"));
    QDir().mkpath(profiles);
    QDir().mkpath(m_data.filePath(QStringLiteral("Certificates")));
    FakeAccountsHost host;
    SIPAccountsManager accounts(&host, profiles, m_data.filePath(QStringLiteral("Certificates")));
    accounts.importDocument(path, caps::readFile(path, caps::kProvisioningFile));
    // The filled-in copy is only a step on the way, so it does not stay among the program's files.
    QFile::remove(path);
    accounts.loadAccounts();
    if (!accounts.hasActiveAccounts()) {
        *error = QStringLiteral("the imported profile is not active");
        return false;
    }
    // The account's passwords join the run's secrets before the phone runs, so the search in
    // ~Phone() covers them.
    if (const SIPAccountProfile* account = accounts.getCurrentActiveAccount()) {
        addSecret(account->m_password);
        addSecret(account->m_tunnelPass);
    }
    return true;
}

// Replaces the file if it exists and returns false on a short write. A folder in `name` must exist
// already, as none is created.
bool Phone::writeDataFile(const QString& name, const QByteArray& content) {
    QFile f(m_data.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Writes the whole settings file, so settings written there earlier are lost.
bool Phone::writeTheme(int theme) {
    return writeDataFile(
        QStringLiteral("settings.xml"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>pref.theme</key><integer>%1</integer></dict></plist>\n")
            .arg(theme)
            .toUtf8());
}

bool Phone::start(const QString& display, QString* error) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORPHONE_DATA_DIR"), m_data.path());
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QORPHONE_SIP_BIND"), QStringLiteral("127.0.0.1"));
    // The program's screen dump goes to this file, which screen() reads.
    env.insert(QStringLiteral("QORPHONE_UI_PROBE"), m_data.filePath(QStringLiteral("screen.txt")));
    // No desktop session of the developer's reaches in: no keyring, no tray, no other instance.
    // A bus address that cannot answer: nothing is started for it either.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/qorphone-e2e"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_data.path());
    m_process.setProcessEnvironment(env);
    // A crash leaves its core where the kernel's usual pattern ("core") puts it, in the working folder:
    // stop() reads every thread's backtrace from it.
    m_process.setWorkingDirectory(m_cores.path());
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed. It
    // raises the soft core limit to the hard one; a hard limit of 0 still means no core file.
    m_process.setChildProcessModifier([] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
    });
    m_process.start(QStringLiteral(QP_QORPHONE_BIN), {});
    m_started = true;
    if (!m_process.waitForStarted(qp::test::msecs(qp::test::kStepBound))) {
        *error = QStringLiteral("qorphone did not start: %1").arg(m_process.errorString());
        return false;
    }
    // The waits on it discount the time it is kept waiting for a CPU.
    m_watched = pid_t(m_process.processId());
    qp::test::watchProcess(m_watched);
    return true;
}

// Starts the program a second time with the first one's environment, and so with its data folder;
// start() must have set that up before. Returns the exit code, or -1 when it crashed, did not
// start or did not end in time.
int Phone::handOver(const QStringList& args) {
    QProcess later;
    later.setProcessEnvironment(m_process.processEnvironment());
    later.setProcessChannelMode(QProcess::MergedChannels);
    later.start(QStringLiteral(QP_QORPHONE_BIN), args);
    if (!later.waitForFinished(qp::test::msecs(qp::test::kSessionBound))) {
        later.kill();
        later.waitForFinished(qp::test::msecs(qp::test::kStepBound));
        return -1;
    }
    return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
}

// Returns 0 for a normal exit with status 0, and -1 for a forced end, a crash or another status.
// It may be called again: `m_ending` keeps the reason of a bad end, so later calls return -1
// without printing it twice.
int Phone::stop(std::chrono::milliseconds wait) {
    if (m_process.state() != QProcess::NotRunning) {
        // Kept now, as processId() is 0 once the process has ended.
        const qint64 pid = m_process.processId();
        ::kill(pid_t(pid), SIGTERM);
        qp::test::Deadline deadline(wait);
        // waitForFinished() can return early, so the loop goes on with the time left until the
        // process ends or the deadline passes.
        while (m_process.state() != QProcess::NotRunning &&
               !m_process.waitForFinished(qp::test::msecs(deadline.left())) && !deadline.expired()) {
        }
        if (m_process.state() != QProcess::NotRunning) {
            // Where each thread stands tells a wait that never ends from a slow one.
            m_ending = QStringLiteral("did not end within %1 ms of SIGTERM; its threads:\n%2")
                           .arg(wait.count())
                           .arg(threadBacktraces(pid));
            // The kill comes after the backtraces, which need the process alive. With `m_ending`
            // already set, a later stop() does not report this signal as a crash of the program's
            // own.
            m_process.kill();
            m_process.waitForFinished(qp::test::msecs(qp::test::kStepBound));
            std::fprintf(stderr, "qorphone %s\n", m_ending.toLocal8Bit().constData());
            return -1;
        }
    }
    if (!m_started || !m_ending.isEmpty())
        return m_ending.isEmpty() ? m_process.exitCode() : -1;
    // Moves what is left in the pipe to `m_output`, whose end the message below prints.
    output();
    if (m_process.exitStatus() != QProcess::NormalExit) {
        // Qt keeps the signal's number as the exit code of a crashed process.
        m_ending = QStringLiteral("ended by signal %1 (%2); its threads when it ended:\n%3")
                       .arg(m_process.exitCode())
                       .arg(QString::fromLocal8Bit(strsignal(m_process.exitCode())))
                       .arg(coreBacktraces());
    } else if (m_process.exitCode() != 0) {
        m_ending = QStringLiteral("exited with status %1").arg(m_process.exitCode());
    } else {
        return 0;
    }
    std::fprintf(stderr, "qorphone %s; its last output:\n%s\n", m_ending.toLocal8Bit().constData(),
                 m_output.right(4000).toLocal8Bit().constData());
    return -1;
}

namespace {

// Every thread's backtrace from gdb started with `target` (a process to attach to, or a program and its
// core).
QString gdbBacktraces(const QStringList& target) {
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    // -batch makes gdb quit after the command, and -nx keeps the user's own gdb settings from
    // changing the output.
    gdb.start(QStringLiteral("gdb"),
              target + QStringList{QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                                   QStringLiteral("thread apply all bt")});
    if (!gdb.waitForFinished(qp::test::msecs(qp::test::kSessionBound))) {
        gdb.kill();
        gdb.waitForFinished(qp::test::msecs(qp::test::kStepBound));
        return QStringLiteral("(gdb did not finish: %1)").arg(gdb.errorString());
    }
    // Only the threads' frames: gdb's chatter about symbols and the attach stays out.
    QStringList frames;
    // "Thread 1 ..." and "#0 ..." stay, a line like "[New LWP 12]" goes. Empty lines are kept to
    // separate the threads.
    for (const QString& line : QString::fromLocal8Bit(gdb.readAll()).split(u'\n')) {
        if (line.startsWith(QLatin1String("Thread ")) || line.startsWith(u'#') || line.isEmpty())
            frames << line;
    }
    return frames.join(u'\n').trimmed();
}

}  // namespace

// gdb attaches to the process, which stands still until gdb lets go of it.
QString threadBacktraces(qint64 pid) {
    return gdbBacktraces({QStringLiteral("-p"), QString::number(pid)});
}

QString Phone::coreBacktraces() const {
    // Sorted by time with the newest first, so `first()` below is the latest crash.
    const QFileInfoList cores =
        QDir(m_cores.path())
            .entryInfoList({QStringLiteral("core"), QStringLiteral("core.*")}, QDir::Files, QDir::Time);
    // The kernel's pattern may send cores to another folder or to a program; showing it tells
    // where to look.
    if (cores.isEmpty()) {
        QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
        return QStringLiteral("(no core file in its working folder; the kernel's core pattern: %1)")
            .arg(pattern.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(pattern.readAll()).trimmed()
                                                   : QStringLiteral("unreadable"));
    }
    return gdbBacktraces({QStringLiteral(QP_QORPHONE_BIN), cores.first().filePath()});
}

int Phone::stopServing() {
    if (running()) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        // Unlike stop(), this wait keeps this process's event loop turning, so whatever the test
        // serves from it can still answer the phone while it shuts down. A phone that outlasts the
        // wait gets a second SIGTERM and then the kill from stop().
        waitUntil([&] { return !running(); }, qp::test::kSessionBound);
    }
    return stop();
}

// A log that cannot be read yet looks the same as an empty one, which lets the waits start before
// the program has created it.
QString Phone::log() const {
    QFile f(m_data.filePath(QStringLiteral("Logs/sys.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString Phone::sipLog() const {
    QFile f(m_data.filePath(QStringLiteral("Logs/sip.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool Phone::waitForLog(const QString& text, std::chrono::milliseconds timeout) {
    // The wait also ends when the phone does, so a crash does not cost the whole timeout. The log
    // is then read once more: text written just before the end still counts.
    if (waitUntil([&] { return log().contains(text) || !running(); }, timeout) && log().contains(text)) {
        return true;
    }
    // Why not, as far as the log tells: the program's end, or the network it saw (loopback alone keeps
    // every account but one on this machine from starting).
    QStringList why{running() ? QStringLiteral("the phone still runs") : QStringLiteral("the phone ended")};
    for (const QString& line : log().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("network is")) || line.contains(QLatin1String("no network"))) {
            why << line.trimmed();
        }
    }
    ADD_FAILURE() << "no \"" << text.toStdString() << "\" in the phone's log after " << timeout.count()
                  << " ms: " << why.join(QLatin1String("; ")).toStdString();
    return false;
}

QString Phone::screen() const {
    QFile f(m_data.filePath(QStringLiteral("screen.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Like waitForLog() it gives up when the phone ends, but it records no test failure; that is left
// to the caller.
bool Phone::waitForScreen(const QString& text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return screen().contains(text) || !running(); }, timeout) &&
           screen().contains(text);
}

std::string Phone::diagnostics(qsizetype logChars) const {
    const std::string ended = m_ending.isEmpty() ? "\n--- the phone is not running ---"
                                                 : "\n--- the phone " + m_ending.toStdString() + " ---";
    std::string threads;
    // gdb is slow and halts the phone, so only the first call on a running phone takes the
    // backtraces. Later ones show the screen and the logs alone.
    if (running() && !m_backtraced) {
        m_backtraced = true;
        threads = "\n--- threads ---\n" + threadBacktraces(pid()).toStdString();
    }
    return std::string(running() ? "" : ended) + "\n--- screen ---\n" + screen().toStdString() +
           "\n--- log ---\n" + log().right(logChars).toStdString() + "\n--- SIP log ---\n" +
           sipLog().right(kSipLogChars).toStdString() + threads;
}

// Reading empties the process's buffer, so everything is collected in `m_output`. Output read past
// this method would be lacking from later messages.
QString Phone::output() {
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

}  // namespace e2e
