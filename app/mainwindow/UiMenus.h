// Menu items known by a tag (a number per menu: the same tag may mean different items in different menus)
// and validated just before the menu shows, by a function that sets each item's title, enabled state and
// check mark. Main thread only.
#pragma once

#include <QAction>
#include <QMenu>
#include <functional>

namespace ui {

using MenuValidator = std::function<void(QAction* item, int tag)>;

// A menu title shown as written: a single "&" marks the next letter as the item's key and is not drawn
// ("Installing & Configuring" would read "Installing _Configuring"), so every "&" is doubled.
QString menuTitle(const QString& text);
// The title as the menu draws it: "&&" shows one "&", a single "&" nothing.
QString shownTitle(const QString& title);
// The item's title set to `text`, shown as written.
void setTitle(QAction* item, const QString& text);

// A new item with that tag; `onTrigger` runs when it is chosen. Chosen by its shortcut (without the menu
// showing) it is validated first and acts only when validation leaves it enabled.
QAction* addTaggedItem(QMenu* menu, int tag, const QString& title, std::function<void()> onTrigger = {});
void setTag(QAction* item, int tag);
// 0 for an item without a tag.
int tagOf(const QAction* item);
// The first item with that tag, searching submenus too; nullptr when none.
QAction* itemWithTag(const QMenu* menu, int tag);

// Runs `validate` for every tagged item of the menu and its submenus.
void validateMenu(const QMenu* menu, const MenuValidator& validate);
// Tagged items with a shortcut enabled again (Qt ignores a disabled item's shortcut).
void enableShortcuts(const QMenu* menu);
// Validates the menu each time it is about to show; when it hides, items with shortcuts are enabled again
// so that their shortcuts stay live (they are validated when triggered).
void installValidation(QMenu* menu, MenuValidator validate);

}  // namespace ui
