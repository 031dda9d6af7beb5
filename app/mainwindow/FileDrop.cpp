/*
 * Sorts a dragged file by its suffix and hands a dropped one to the hub as a certificate, a
 * profile or a background picture. The moving drag and the final drop both ask draggedFile, so
 * what is accepted on the way is also what is taken on release. Each event ends either accepted as
 * a copy or ignored.
 */
#include "app/mainwindow/FileDrop.h"

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace filedrop {

namespace {

enum class DropKind { None, Certificate, Profile, Picture };

DropKind dropKind(const QString& path) {
    // Exact, case-sensitive suffixes.
    auto ends = [&path](const char* suffix) {
        // The dot is part of the match: "a.png" counts as a picture, "apng" and "a.PNG" do not.
        return path.endsWith(QLatin1Char('.') + QLatin1String(suffix));
    };
    if (ends("crt") || ends("cer"))
        return DropKind::Certificate;
    if (ends("qorconfig"))
        return DropKind::Profile;
    if (ends("png") || ends("jpg") || ends("bmp"))
        return DropKind::Picture;
    return DropKind::None;
}

}  // namespace

QString draggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    // Two files at once are refused as a whole, and a web address has no local path to hand on.
    if (urls.size() != 1 || !urls[0].isLocalFile())
        return {};
    const QString path = urls[0].toLocalFile();
    return dropKind(path) == DropKind::None ? QString() : path;
}

void acceptDrag(QDragMoveEvent* event) {
    if (draggedFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void takeDrop(QDropEvent* event) {
    const QString path = draggedFile(event->mimeData());
    // A refused drag gives an empty path, which has no suffix and so lands in None.
    switch (dropKind(path)) {
        case DropKind::Certificate:
            corelog::write(QStringLiteral("APP: dragged certificate file [%1]").arg(path));
            if (theEngine)
                theEngine->onAppGotCertificate(path);
            break;
        case DropKind::Profile:
            corelog::write(QStringLiteral("APP: dragged profile file [%1]").arg(path));
            if (theEngine)
                theEngine->onAppGotFile(path);
            break;
        case DropKind::Picture:
            corelog::write(QStringLiteral("APP: dragged background file [%1]").arg(path));
            if (theEngine && theEngine->m_prefs)
                theEngine->m_prefs->setBackgroundImage(path, true);
            break;
        case DropKind::None:
            event->ignore();
            return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace filedrop
