#include "testing/GalleryRunner.h"

#include "app/core/ImageStore.h"
#include "app/core/NSPhoneApplication.h"
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsDurations.h"
#include "app/core/TranslationManager.h"

#include <QDir>
#include <cstdio>

namespace {

std::unique_ptr<TranslationManager> englishTexts() {
    auto texts = std::make_unique<TranslationManager>(QStringLiteral(QP_SOURCE_DIR "/resources"));
    texts->loadTranslation(QStringLiteral("en"));
    return texts;
}

// The application object the program runs with, so that the pictures show its style.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<NSPhoneApplication>(argc, argv);
}

}  // namespace

GalleryRunner::GalleryRunner(int& argc, char** argv) : m_app(makeApplication(argc, argv)) {
    MainLoop::setInstance(&m_loop);
    m_only = QApplication::arguments().mid(1);
    const auto o = m_only.indexOf(QStringLiteral("--out"));
    if (o >= 0 && o + 1 < m_only.size()) {
        m_out = m_only[o + 1];
        m_only.remove(o, 2);
    }
    QDir().mkpath(m_out);
    ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
    m_texts = englishTexts();
    tools::setTranslator([texts = m_texts.get()](const QString& key) { return texts->translate(key); });
}

GalleryRunner::~GalleryRunner() {
    tools::setTranslator(nullptr);
    MainLoop::setInstance(nullptr);
}

void GalleryRunner::prepare(PhoneEngine& hub) {
    hub.m_schemeDark = COLORSCHEME::dark();
    hub.m_schemeLight = COLORSCHEME::light();
    hub.m_translationManager = englishTexts();
}

int GalleryRunner::run(PhoneEngine& hub, const States& states, const std::function<void(int)>& onScheme) {
    int written = 0;
    for (int scheme : {0, 1}) {
        hub.setScheme(scheme, false);
        if (onScheme)
            onScheme(scheme);
        for (const auto& [name, render] : states) {
            if (!m_only.isEmpty() && !m_only.contains(name))
                continue;
            const QPixmap shot = render();
            const QString path = QStringLiteral("%1/%2-%3.png").arg(m_out, name, scheme ? "light" : "dark");
            if (!shot.save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            ++written;
        }
    }
    std::printf("%d pictures in %s\n", written, qPrintable(m_out));
    return 0;
}
