#include "app/core/CoreLog.h"

#include "app/core/StartupTrace.h"
#include "base/LogLine.h"

#include <QByteArray>
#include <QStringView>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corelog {
namespace {

std::mutex g_lock;
std::function<void(const QString&)> g_sink;

// The lock held while a line is written, so that a summary of repeats lands right after the line repeated
// (recursive for a sink that logs), and the repeats; never destroyed, as lines come until exit.
struct Repeats {
    std::recursive_mutex lock;
    qp::logline::RepeatFolder folder;
};
Repeats& repeats() {
    static Repeats* r = new Repeats;
    return *r;
}

// The UTF-8 size of `text` without converting it whole.
size_t utf8Size(QStringView text) {
    size_t bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// One bounded line of `line`: only its head is converted, the note tells the whole size in bytes.
std::string bounded(const QString& line, size_t maxBytes = qp::logline::kMaxBytes) {
    const size_t whole = utf8Size(line);
    const QByteArray head = QStringView(line).left(qsizetype(maxBytes) + 1).toUtf8();
    return qp::logline::oneLine(std::string_view(head.constData(), size_t(head.size())), maxBytes, whole);
}

void put(const std::function<void(const QString&)>& sink, const std::string& text) {
    if (sink) {
        sink(QString::fromStdString(text));
    } else if (startup::enabled()) {
        std::fprintf(stderr, "[%.0f ms] %s\n", startup::sinceExecMs(), text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

std::function<void(const QString&)> currentSink() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_sink;
}

void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const char* kind = type == QtDebugMsg      ? "debug"
                       : type == QtInfoMsg     ? "info"
                       : type == QtWarningMsg  ? "warning"
                       : type == QtCriticalMsg ? "critical"
                                               : "fatal";
    // The message cut on its own, so that the line tells its size.
    write(
        QStringLiteral("QT: %1: %2").arg(QLatin1String(kind), quoted(message, qp::logline::kMaxBytes - 32)));
    if (type == QtFatalMsg) {
        flush();
        std::abort();
    }
}

}  // namespace

void write(const QString& line) {
    const std::string text = bounded(line);
    const std::function<void(const QString&)> sink = currentSink();
    if (sink) {
        // A test's sink sees every line, repeats too.
        sink(QString::fromStdString(text));
        return;
    }
    std::lock_guard<std::recursive_mutex> g(repeats().lock);
    std::string summary;
    if (!repeats().folder.admit(text, summary)) {
        return;
    }
    if (!summary.empty()) {
        put(nullptr, summary);
    }
    put(nullptr, text);
}

QString quoted(const QString& text, size_t maxBytes) {
    return QString::fromStdString(bounded(text, maxBytes));
}

void setSink(std::function<void(const QString&)> sink) {
    std::lock_guard<std::mutex> g(g_lock);
    g_sink = std::move(sink);
}

void flush() {
    std::lock_guard<std::recursive_mutex> g(repeats().lock);
    const std::string summary = repeats().folder.flush();
    if (!summary.empty()) {
        put(nullptr, summary);
    }
}

void installQtMessageHandler() {
    qInstallMessageHandler(&qtMessage);
}

}  // namespace corelog
