// The end-to-end tests' virtual desktop: a private X server (Xvfb) and a window manager on it, its
// screenshots, and the input and window queries made through xdotool. Main thread only.
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>

#include "app/main/tests/E2eHarness.h"
#include "testing/TestTiming.h"

namespace e2e {

namespace {

// What X client `program` printed for `args` on `display`; null when it failed or did not end within
// `timeout`.
QString xClient(const QString& display, const QString& program, const QStringList& args,
                std::chrono::milliseconds timeout) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(int(timeout.count())) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(qp::test::msecs(qp::test::kStepBound));
        return QString();
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return out.isNull() ? QStringLiteral("") : out;
}

}  // namespace

XServer::~XServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(qp::test::msecs(qp::test::kStepBound)))
            m_process.kill();
        m_process.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    }
}

bool XServer::start(QString* error) {
    // Two servers started at once on one machine (another test run's) may reach for the same display; the
    // loser says "server already running" and names none. A server that names no display, for that or any
    // other reason, is ended and started again.
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        if (startOnce(error)) {
            return true;
        }
        if (attempt == kTries) {
            return false;
        }
        fprintf(stderr, "X server, try %d of %d: %s\n", attempt, kTries, qPrintable(*error));
    }
}

bool XServer::startOnce(QString* error) {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        if (!m_process.waitForFinished(qp::test::msecs(qp::test::kSessionBound))) {
            *error = QStringLiteral("the last Xvfb did not end: %1").arg(m_process.errorString());
            return false;
        }
    }
    // -displayfd: the server takes the first free display and writes its number to our pipe. -r: no key
    // repeats, which a loaded run's input tool would otherwise get whenever it is kept from the CPU between a
    // key's press and its release (a typed "127.0.0.1" arrived as "127.00.0.1").
    m_process.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
         QStringLiteral("tcp"), QStringLiteral("-r"), QStringLiteral("-screen"), QStringLiteral("0"),
         QStringLiteral("1280x800x24"), QStringLiteral("-fbdir"), m_fb.path()});
    if (!m_process.waitForStarted(qp::test::msecs(qp::test::kStepBound))) {
        *error = QStringLiteral("Xvfb did not start: %1").arg(m_process.errorString());
        return false;
    }
    // It names its display once it is ready, its keyboard map compiled by a program of its own: a chain of
    // steps, which its own waits for a CPU stretch as they do the test's.
    QByteArray out;
    const pid_t pid = pid_t(m_process.processId());
    qp::test::watchProcess(pid);
    qp::test::Deadline deadline(qp::test::kSessionBound);
    while (!out.contains('\n') && !deadline.expired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(qp::test::msecs(qp::test::kPollStep));
        out += m_process.readAllStandardOutput();
    }
    qp::test::unwatchProcess(pid);
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("Xvfb named no display: %1 %2")
                     .arg(QString::fromUtf8(out), QString::fromUtf8(m_process.readAllStandardError()));
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

WindowManager::~WindowManager() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(qp::test::msecs(qp::test::kStepBound)))
            m_process.kill();
        m_process.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    }
}

bool WindowManager::start(const QString& display, QString* error) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // Its own settings folder: the developer's configuration stays out, and nothing is written there.
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/qorphone-e2e"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Openbox takes the screen (and says so on the root window) before it serves windows; a map request
    // that comes in between waits in its queue until another X event wakes it. Its start-up command runs
    // once it serves them.
    const QString ready = m_home.filePath(QStringLiteral("ready"));
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                                QStringLiteral("touch ") + ready});
    if (!m_process.waitForStarted(qp::test::msecs(qp::test::kStepBound))) {
        *error = QStringLiteral("openbox did not start: %1").arg(m_process.errorString());
        return false;
    }
    const auto failed = [&](const QString& what) {
        *error = QStringLiteral("openbox %1: %2").arg(what, QString::fromUtf8(m_process.readAll()));
        return false;
    };
    if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning || QFile::exists(ready); },
                   qp::test::kSessionBound) ||
        m_process.state() == QProcess::NotRunning)
        return failed(QStringLiteral("did not finish starting"));
    // A window of its own, managed and gone, before the test's: it wakes a queue that holds an earlier
    // window's request, and shows that a new window is served.
    QProcess control;
    showMessageWindow(control, display,
                      {QStringLiteral("-name"), QStringLiteral("qp-wm-control"),
                       QStringLiteral("the window manager serves windows")});
    QString id;
    const auto listed = [&] {
        return xClient(display, QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")}, qp::test::kStepBound)
            .contains(id);
    };
    const bool served = waitUntil(
        [&] {
            if (id.isEmpty()) {
                const QString found =
                    xdotool(display, {QStringLiteral("search"), QStringLiteral("--classname"),
                                      QStringLiteral("qp-wm-control")});
                if (!found.isEmpty())
                    id = QStringLiteral("0x") + QString::number(found.section(u'\n', 0, 0).toULongLong(), 16);
            }
            return !id.isEmpty() && listed();
        },
        qp::test::kSessionBound);
    control.kill();
    control.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    if (!served)
        return failed(QStringLiteral("does not manage a new window"));
    if (!waitUntil([&] { return !listed(); }, qp::test::kSessionBound))
        return failed(QStringLiteral("keeps a closed window"));
    return true;
}

ManagedWindow managedWindow(const QString& display, const QString& window) {
    ManagedWindow out;
    // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5"
    const QStringList extents =
        xClient(display, QStringLiteral("xprop"),
                {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}, qp::test::kStepBound)
            .section(u'=', 1)
            .split(u',', Qt::SkipEmptyParts);
    if (extents.size() == 4) {
        out.left = extents[0].trimmed().toInt();
        out.right = extents[1].trimmed().toInt();
        out.top = extents[2].trimmed().toInt();
        out.bottom = extents[3].trimmed().toInt();
        out.framed = out.left + out.right + out.top + out.bottom > 0;
    }
    // "  Absolute upper-left X:  1" … "  Height: 600": the window's own area in root coordinates.
    const QString info =
        xClient(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, qp::test::kStepBound);
    if (!info.isEmpty()) {
        QMap<QString, int> v;
        for (const QString& line : info.split(u'\n'))
            v.insert(line.section(u':', 0, 0).trimmed(), line.section(u':', 1).trimmed().toInt());
        out.client = QRect(v.value(QStringLiteral("Absolute upper-left X")),
                           v.value(QStringLiteral("Absolute upper-left Y")), v.value(QStringLiteral("Width")),
                           v.value(QStringLiteral("Height")));
    }
    out.title = xdotool(display, {QStringLiteral("getwindowname"), window});
    return out;
}

namespace {

// One 32-bit field of an XWD header, in the byte order the file was written in.
quint32 field(const uchar* data, int index, bool bigEndian) {
    const uchar* p = data + 4 * index;
    return bigEndian ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                     : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

int shiftOf(quint32 mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

QImage XServer::frame(QString* error, const QRect& area) const {
    // Mapped, not read: a wait that reads a few buttons many times a second copies only their pixels.
    QFile file(m_fb.filePath(QStringLiteral("Xvfb_screen0")));
    const qint64 size = file.size();
    const uchar* data = file.open(QIODevice::ReadOnly) && size >= 100 ? file.map(0, size) : nullptr;
    if (!data) {
        *error = QStringLiteral("no frame buffer file");
        return {};
    }
    const bool be = field(data, 1, true) == 7;  // file_version
    const quint32 headerSize = field(data, 0, be), width = field(data, 4, be), height = field(data, 5, be);
    const quint32 byteOrder = field(data, 7, be), bpp = field(data, 11, be), stride = field(data, 12, be);
    const quint32 red = field(data, 14, be), green = field(data, 15, be), blue = field(data, 16, be);
    const quint32 colours = field(data, 19, be);
    const qint64 offset = qint64(headerSize) + qint64(colours) * 12;
    if (bpp != 32 || offset + qint64(stride) * height > size) {
        *error = QStringLiteral("unexpected frame buffer layout (%1 bits per pixel)").arg(bpp);
        return {};
    }
    const QRect screen(0, 0, int(width), int(height));
    const QRect cut = area.isEmpty() ? screen : area.intersected(screen);
    QImage image(cut.size(), QImage::Format_RGB32);
    const uchar* pixels = data + offset;
    const int rs = shiftOf(red), gs = shiftOf(green), bs = shiftOf(blue);
    for (int y = 0; y < cut.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uchar* row = pixels + qint64(cut.top() + y) * stride + 4 * qint64(cut.left());
        for (int x = 0; x < cut.width(); ++x) {
            const uchar* p = row + 4 * x;
            const quint32 v = byteOrder == 0
                                  ? quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0]
                                  : quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
            out[x] = qRgb(int((v & red) >> rs), int((v & green) >> gs), int((v & blue) >> bs));
        }
    }
    return image;
}

bool XServer::screenshot(const QString& pngPath, QString* error, const QRect& area) const {
    const QImage image = frame(error, area);
    if (image.isNull())
        return false;
    if (!image.save(pngPath)) {
        *error = QStringLiteral("cannot write %1").arg(pngPath);
        return false;
    }
    return true;
}

void showMessageWindow(QProcess& window, const QString& display, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    window.setProcessEnvironment(env);
    window.start(QStringLiteral("xmessage"), args);
}

QString xdotool(const QString& display, const QStringList& args, std::chrono::milliseconds timeout) {
    return xClient(display, QStringLiteral("xdotool"), args, timeout);
}

std::string WindowManager::state(const QString& display) {
    std::string out = "window manager: ";
    if (m_process.state() == QProcess::NotRunning) {
        out += m_process.exitStatus() == QProcess::CrashExit
                   ? "ended by a signal"
                   : "ended with " + std::to_string(m_process.exitCode());
    } else {
        out += "running";
    }
    out += "\n" + QString::fromUtf8(m_process.readAll()).right(2000).toStdString();
    const auto said = [&](const QString& program, const QStringList& args) {
        const QString text = xClient(display, program, args, qp::test::kStepBound);
        return "\n" + (text.isNull() ? program + QStringLiteral(": no answer") : text).toStdString();
    };
    return out +
           said(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST"),
                                          QStringLiteral("_NET_ACTIVE_WINDOW")}) +
           said(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
}

QRect windowGeometry(const QString& display, const QString& window) {
    const QString out =
        xdotool(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QMap<QString, int> v;
    for (const QString& line : out.split(u'\n'))
        v.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
    return QRect(v.value(QStringLiteral("X")), v.value(QStringLiteral("Y")), v.value(QStringLiteral("WIDTH")),
                 v.value(QStringLiteral("HEIGHT")));
}

QString visibleWindow(const QString& display, qint64 pid, std::chrono::milliseconds timeout) {
    return xdotool(display,
                   {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(pid)},
                   timeout)
        .section(u'\n', 0, 0);
}

bool click(const QString& display, int x, int y) {
    return !xdotool(display, {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                              QStringLiteral("click"), QStringLiteral("1")})
                .isNull();
}

}  // namespace e2e
