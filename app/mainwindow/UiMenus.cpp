#include "app/mainwindow/UiMenus.h"

namespace ui {

namespace {
const char* const kTag = "qpTag";
}

QAction* addTaggedItem(QMenu* menu, int tag, const QString& title, std::function<void()> onTrigger) {
    QAction* item = menu->addAction(title);
    setTag(item, tag);
    if (onTrigger)
        QObject::connect(item, &QAction::triggered, item, [f = std::move(onTrigger)] { f(); });
    return item;
}

void setTag(QAction* item, int tag) {
    item->setProperty(kTag, tag);
}

int tagOf(const QAction* item) {
    return item ? item->property(kTag).toInt() : 0;
}

QAction* itemWithTag(const QMenu* menu, int tag) {
    if (!menu)
        return nullptr;
    for (QAction* a : menu->actions()) {
        if (tagOf(a) == tag)
            return a;
        if (QAction* inner = itemWithTag(a->menu(), tag))
            return inner;
    }
    return nullptr;
}

void validateMenu(const QMenu* menu, const MenuValidator& validate) {
    if (!menu || !validate)
        return;
    for (QAction* a : menu->actions()) {
        if (int tag = tagOf(a))
            validate(a, tag);
        validateMenu(a->menu(), validate);
    }
}

void installValidation(QMenu* menu, MenuValidator validate) {
    QObject::connect(menu, &QMenu::aboutToShow, menu,
                     [menu, v = std::move(validate)] { validateMenu(menu, v); });
}

}  // namespace ui
