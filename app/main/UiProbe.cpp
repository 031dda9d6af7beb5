#include "app/main/UiProbe.h"

#include "app/mainwindow/UiMenus.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextEdit>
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

// A caption drawn by a label inside its key (the panels' keys): it tells whether the key is on.
bool offKeyCaption(const QLabel* label) {
    return qobject_cast<const QAbstractButton*>(label->parentWidget()) && !label->isEnabled();
}

// The rows of an item view that show in its viewport, one line each: "row Class name [x,y,w,h]: a | b".
// It starts at the row under the viewport's top and stops below its bottom, so long lists cost little.
QString rows(const QAbstractItemView* view) {
    QString out;
    const QAbstractItemModel* model = view->model();
    if (!model)
        return out;
    const QRect port = view->viewport()->rect();
    const int columns = model->columnCount();
    const QModelIndex first = view->indexAt(port.topLeft() + QPoint(1, 1));
    for (int r = first.isValid() ? first.row() : 0, n = model->rowCount(); r < n; ++r) {
        QRect area;
        QStringList texts;
        for (int c = 0; c < columns; ++c) {
            const QModelIndex index = model->index(r, c);
            area |= view->visualRect(index);
            // A picture cell reads as its tooltip, as named icons do.
            QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty() && !index.data(Qt::DecorationRole).isNull())
                text = index.data(Qt::ToolTipRole).toString();
            texts << text.replace(u'\n', u' ');
        }
        if (area.top() > port.bottom())
            break;
        if (!area.intersects(port))
            continue;
        const QPoint at = view->viewport()->mapToGlobal(area.topLeft());
        out += QStringLiteral("row %1 %2 [%3,%4,%5,%6]: %7\n")
                   .arg(QString::fromLatin1(view->metaObject()->className()), view->objectName())
                   .arg(at.x())
                   .arg(at.y())
                   .arg(area.width())
                   .arg(area.height())
                   .arg(texts.join(QStringLiteral(" | ")));
    }
    return out;
}

// The items of a menu bar or an open menu, one line each at the item's place, as the menu draws them
// (a key's "&" mark dropped, "&&" as "&"), so that a test can click them and read them.
template <class Menu>
QString items(const Menu* menu) {
    QString out;
    for (QAction* a : menu->actions()) {
        const QRect r = menu->actionGeometry(a);
        if (!a->isVisible() || a->isSeparator() || r.isEmpty())
            continue;
        const QPoint at = menu->mapToGlobal(r.topLeft());
        out += QStringLiteral("%1 %2 [%3,%4,%5,%6]: %7%8\n")
                   .arg(QString::fromLatin1(menu->metaObject()->className()), menu->objectName())
                   .arg(at.x())
                   .arg(at.y())
                   .arg(r.width())
                   .arg(r.height())
                   .arg(ui::shownTitle(a->text()), a->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    return out;
}

}  // namespace

UiProbe* UiProbe::fromEnvironment(QObject* parent) {
    const QString path = qEnvironmentVariable("QORPHONE_UI_PROBE");
    return path.isEmpty() ? nullptr : new UiProbe(path, parent);
}

UiProbe::UiProbe(const QString& path, QObject* parent) : QObject(parent), m_path(path) {
    m_timer.setInterval(kInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start();
}

QString UiProbe::snapshot() {
    // Whether the program is the one the user works in, and its window that takes the keys: some sounds
    // depend on it (a freed line's tweet, a chat window's beep).
    const QWidget* key = QApplication::activeWindow();
    QString out =
        QGuiApplication::applicationState() == Qt::ApplicationActive
            ? QStringLiteral("application active, key window %1: %2\n")
                  .arg(key ? key->objectName() : QStringLiteral("none"), key ? key->windowTitle() : QString())
            : QStringLiteral("application inactive\n");
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        out += QStringLiteral("window %1: %2\n").arg(top->objectName(), top->windowTitle());
        if (auto* m = qobject_cast<QMenu*>(top))
            out += items(m);
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(top))
                continue;
            if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
                out += line(w, l->text() + (offKeyCaption(l) ? QStringLiteral(" (off)") : QString()));
            else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !(b->text() + b->toolTip()).isEmpty())
                out += line(w, (b->text().isEmpty() ? b->toolTip() : b->text()) +  // an icon button: its tip
                                   (b->isEnabled() ? QString() : QStringLiteral(" (off)")));
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                out += line(w, e->text().isEmpty() ? e->placeholderText() : e->text());
            else if (auto* t = qobject_cast<QTextEdit*>(w))
                out += line(w, t->toPlainText());  // a conversation: its text on one line
            else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
                out += line(w, p->toPlainText());  // a composer: what is typed
            else if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_"))
                out += line(w, w->toolTip());  // a named icon or panel: its tooltip
            else if (qobject_cast<QAbstractButton*>(w) && w->property("tag").isValid() &&
                     !w->toolTip().isEmpty())
                out += line(w, w->toolTip());  // a tagged icon button (the toolbar's): its tooltip
            if (auto* v = qobject_cast<QAbstractItemView*>(w))
                out += rows(v);
            if (auto* bar = qobject_cast<QMenuBar*>(w))
                out += items(bar);
        }
    }
    return out;
}

void UiProbe::tick() {
    // The file removed after it was written ends the probe for good: a benchmark reads the screen through
    // it, then measures the program without its cost.
    if (!m_last.isEmpty() && !QFileInfo::exists(m_path)) {
        m_timer.stop();
        m_last = QString();
        return;
    }
    // A widget hidden or shown in the same turn of the loop has only posted its layout's update: lay out
    // first, so that no place written here is one the widget is about to leave.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString now = snapshot();
    if (now == m_last)
        return;
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly) && file.write(now.toUtf8()) >= 0 && file.commit())
        m_last = now;
}
