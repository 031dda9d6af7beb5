// The frame every gallery program shares: an offscreen application (unless QT_QPA_PLATFORM says otherwise)
// with the main loop, the images from the source tree, the command line "--out <folder> [state ...]", and
// the rendering of each named state in the dark and the light scheme to <folder>/<state>-<scheme>.png, with
// the English texts from the source tree, so that no picture shows a raw translation key. With "--check"
// it also measures every caption and meaningful picture of every picture against what it is drawn on
// (testing/TextContrast.h) and fails when any is too faint or a window shows text and none is measured; the
// states take their pictures through grab() for that. Main thread only; one per program.
#pragma once

#include "app/core/QtMainLoop.h"

#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class PhoneEngine;
class TranslationManager;

class GalleryRunner {
public:
    using States = std::map<QString, std::function<QPixmap()>>;

    GalleryRunner(int& argc, char** argv);
    ~GalleryRunner();

    // Gives the hub its two colour schemes and its translation table.
    static void prepare(PhoneEngine& hub);
    // Renders the states named on the command line (all without names) in both schemes; `onScheme` runs
    // after the hub switched to each (0 dark, 1 light). The program's exit status.
    int run(PhoneEngine& hub, const States& states, const std::function<void(int)>& onScheme = {});

    // The picture of `window` for the state being rendered; under "--check" its captions are measured too.
    // A state may take several (a window and its open menu): each is measured.
    static QPixmap grab(QWidget& window);
    // The picture of `window` with `popup` (an open menu, combo-box list or tooltip, a window of its own)
    // drawn over it where it shows; both are measured.
    static QPixmap grabWithPopup(QWidget& window, QWidget& popup);
    // The tooltip on show, or nullptr.
    static QWidget* shownToolTip();
    // Under "--check", the state being rendered fails unless its grabs measure at least `count` pictures: a
    // state made to show pictures (every status on its rows) that came out empty is a fault, not a pass.
    static void expectPictures(int count);

private:
    std::unique_ptr<QApplication> m_app;
    // The texts of the tools' translator, which may be asked before a hub exists and after it is gone.
    std::unique_ptr<TranslationManager> m_texts;
    QtMainLoop m_loop;
    QString m_out = QStringLiteral(".");
    QStringList m_only;
    bool m_check = false;
    // The state being rendered, how many pictures it took and the faults its captions showed.
    QString m_state;
    int m_grabs = 0;
    int m_measured = 0;
    int m_pictures = 0;
    int m_statePictures = 0;
    int m_expectedPictures = 0;
    QStringList m_faults;
};
