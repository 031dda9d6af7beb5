#include "testing/GalleryRunner.h"

#include "app/core/ImageStore.h"
#include "app/core/NSPhoneApplication.h"
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsDurations.h"
#include "app/core/TranslationManager.h"
#include "testing/TextContrast.h"

#include <QDir>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {

GalleryRunner* g_runner = nullptr;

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
    g_runner = this;
    m_only = QApplication::arguments().mid(1);
    m_check = m_only.removeAll(QStringLiteral("--check")) > 0;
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
    g_runner = nullptr;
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
            const QString path = QStringLiteral("%1/%2-%3.png").arg(m_out, name, scheme ? "light" : "dark");
            m_state = QStringLiteral("%1-%2").arg(name, scheme ? "light" : "dark");
            m_grabs = 0;
            m_statePictures = 0;
            m_expectedPictures = 0;
            const QPixmap shot = render();
            if (m_check && m_grabs == 0)
                m_faults << m_state +
                                QStringLiteral(": not measured (its picture was not taken through grab)");
            if (m_check && m_statePictures < m_expectedPictures)
                m_faults << QStringLiteral("%1: %2 pictures measured, %3 expected")
                                .arg(m_state)
                                .arg(m_statePictures)
                                .arg(m_expectedPictures);
            if (!shot.save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            ++written;
        }
    }
    std::printf("%d pictures in %s\n", written, qPrintable(m_out));
    for (const QString& fault : m_faults)
        std::fprintf(stderr, "%s\n", qPrintable(fault));
    if (m_check)
        std::printf("%d captions and %d pictures measured, %lld faults\n", m_measured, m_pictures,
                    static_cast<long long>(m_faults.size()));
    return m_faults.isEmpty() ? 0 : 1;
}

QPixmap GalleryRunner::grab(QWidget& window) {
    if (!g_runner || !g_runner->m_check)
        return window.grab();
    ++g_runner->m_grabs;
    QImage picture;
    const auto readings = testing_colours::readWindow(window, &picture);
    g_runner->m_measured += int(readings.captions.size());
    g_runner->m_pictures += int(readings.pictures.size());
    g_runner->m_statePictures += int(readings.pictures.size());
    QStringList& faults = g_runner->m_faults;
    const QString& state = g_runner->m_state;
    if (readings.inkedTexts > 0 && readings.captions.empty())
        faults << QStringLiteral("%1: %2 shows %3 texts and none was measured")
                      .arg(state, window.metaObject()->className())
                      .arg(readings.inkedTexts);
    std::vector<testing_colours::CaptionReading> framed = readings.captions;
    framed.insert(framed.end(), readings.disabledButtons.begin(), readings.disabledButtons.end());
    for (const auto& r : framed)
        if (!r.clearOfFrame())
            faults << QStringLiteral("%1: \"%2\" (%3 at %4,%5) %6 px from its button's side, %7 wanted")
                          .arg(state, r.text, r.widget)
                          .arg(r.box.x())
                          .arg(r.box.y())
                          .arg(r.sideRoom)
                          .arg(testing_colours::kCaptionSideRoom);
    for (const auto& r : readings.captions)
        if (!r.passes())
            faults << QStringLiteral("%1: \"%2\" (%3 at %4,%5) %6 on %7: %8 < %9")
                          .arg(state, r.text, r.widget)
                          .arg(r.box.x())
                          .arg(r.box.y())
                          .arg(r.ink.name(), r.ground.name())
                          .arg(r.ratio, 0, 'f', 2)
                          .arg(r.needed, 0, 'f', 1);
    g_runner->m_measured += int(readings.dimmed.size());
    for (const auto& r : readings.dimmed)
        if (!r.passes())
            faults << QStringLiteral(
                          "%1: disabled \"%2\" (%3 at %4,%5) %6 on %7: %8, enabled entries from %9, "
                          "legible from %10")
                          .arg(state, r.text, r.widget)
                          .arg(r.box.x())
                          .arg(r.box.y())
                          .arg(r.ink.name(), r.ground.name())
                          .arg(r.ratio, 0, 'f', 2)
                          .arg(r.below, 0, 'f', 2)
                          .arg(r.needed, 0, 'f', 1);
    for (const auto& r : readings.pictures)
        if (!r.passes())
            faults << QStringLiteral("%1: picture %2 (%3 at %4,%5) on %6: %7 < %8")
                          .arg(state, r.name.isEmpty() ? QStringLiteral("drawn") : r.name, r.widget)
                          .arg(r.box.x())
                          .arg(r.box.y())
                          .arg(r.ground.name())
                          .arg(r.ratio, 0, 'f', 2)
                          .arg(r.needed, 0, 'f', 1);
    return QPixmap::fromImage(picture);
}

QPixmap GalleryRunner::grabWithPopup(QWidget& window, QWidget& popup) {
    const QPixmap under = grab(window);
    const QPixmap over = grab(popup);
    const QPoint at = popup.mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
    const QRect all = QRect(QPoint(0, 0), under.size()) | QRect(at, over.size());
    QPixmap picture(all.size());
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.drawPixmap(-all.topLeft(), under);
    p.drawPixmap(at - all.topLeft(), over);
    return picture;
}

void GalleryRunner::expectPictures(int count) {
    if (g_runner)
        g_runner->m_expectedPictures = count;
}

QWidget* GalleryRunner::shownToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowType() == Qt::ToolTip && w->isVisible())
            return w;
    return nullptr;
}
