#include "app/main/UiProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QWidget>

namespace {

QString line(const QWidget* w, const QString& text) {
    const QString t = QString(text).replace(u'\n', u' ');
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1 %2 [%3,%4,%5,%6]: %7\n")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
        .arg(at.x())
        .arg(at.y())
        .arg(w->width())
        .arg(w->height())
        .arg(t);
}

}  // namespace

UiProbe* UiProbe::fromEnvironment(QObject* parent) {
    const QString path = qEnvironmentVariable("QORPHONE_UI_PROBE");
    return path.isEmpty() ? nullptr : new UiProbe(path, parent);
}

UiProbe::UiProbe(const QString& path, QObject* parent) : QObject(parent), m_path(path) {
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start();
}

QString UiProbe::snapshot() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        out += QStringLiteral("window %1: %2\n").arg(top->objectName(), top->windowTitle());
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(top))
                continue;
            if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
                out += line(w, l->text());
            else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
                out += line(w, b->text());
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                out += line(w, e->text().isEmpty() ? e->placeholderText() : e->text());
            else if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_"))
                out += line(w, w->toolTip());  // a named icon or panel: its tooltip
        }
    }
    return out;
}

void UiProbe::tick() {
    const QString now = snapshot();
    if (now == m_last)
        return;
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly) && file.write(now.toUtf8()) >= 0 && file.commit())
        m_last = now;
}
