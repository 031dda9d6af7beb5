#include "app/mainwindow/UiMenus.h"

namespace ui {

namespace {

const char* const kTag = "qpTag";

// Holds a menu's validator, found by walking up from an item's menu.
class ValidatorHolder : public QObject {
public:
    ValidatorHolder(QObject* parent, MenuValidator v) : QObject(parent), validate(std::move(v)) {
        setObjectName(QStringLiteral("qpMenuValidator"));
    }
    MenuValidator validate;
};

// The validator of the nearest menu above `item` that has one.
const MenuValidator* validatorFor(const QAction* item) {
    for (QObject* o = item->parent(); o; o = o->parent()) {
        if (auto* h =
                o->findChild<ValidatorHolder*>(QStringLiteral("qpMenuValidator"), Qt::FindDirectChildrenOnly))
            return &h->validate;
    }
    return nullptr;
}

}  // namespace

QString menuTitle(const QString& text) {
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

QString shownTitle(const QString& title) {
    QString shown;
    shown.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] != u'&')
            shown += title[i];
        else if (i + 1 < title.size() && title[i + 1] == u'&')
            shown += title[++i];
    }
    return shown;
}

void setTitle(QAction* item, const QString& text) {
    item->setText(menuTitle(text));
}

QAction* addTaggedItem(QMenu* menu, int tag, const QString& title, std::function<void()> onTrigger) {
    QAction* item = menu->addAction(title);
    setTag(item, tag);
    if (onTrigger) {
        // A shortcut triggers without the menu showing: validate first, and act only while enabled.
        QObject::connect(item, &QAction::triggered, item, [item, tag, f = std::move(onTrigger)] {
            if (const MenuValidator* v = validatorFor(item)) {
                (*v)(item, tag);
                const bool allowed = item->isEnabled();
                // Qt ignores the shortcut of a disabled item: keep it live, the answer is asked each time.
                if (!item->shortcut().isEmpty())
                    item->setEnabled(true);
                if (!allowed)
                    return;
            }
            f();
        });
    }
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

void enableShortcuts(const QMenu* menu) {
    if (!menu)
        return;
    for (QAction* a : menu->actions()) {
        if (tagOf(a) && !a->shortcut().isEmpty())
            a->setEnabled(true);
        enableShortcuts(a->menu());
    }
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
    auto* holder = new ValidatorHolder(menu, std::move(validate));
    QObject::connect(menu, &QMenu::aboutToShow, menu,
                     [menu, holder] { validateMenu(menu, holder->validate); });
    // The enabled state only means something while the menu shows; shortcuts must stay live.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] { enableShortcuts(menu); });
}

}  // namespace ui
