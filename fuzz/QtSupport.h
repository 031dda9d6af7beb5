// One Qt application object for the harnesses whose code needs one (settings, folders, the log).
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace fuzz {

inline void startQt(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
}

inline void writeFile(const QString& path, const uint8_t* data, size_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::abort();
    }
}

inline void writeFile(const QString& path, std::string_view bytes) {
    writeFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace fuzz
