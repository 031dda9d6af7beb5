// The language menu on a combo box (the preferences window); the item data holds the tag.
#include <QComboBox>

#include "app/core/TranslationManager.h"

void TranslationManager::fillLanguageCombo(QComboBox* combo) {
    if (!combo) {
        return;
    }
    combo->clear();
    int selected = 0;
    const QVector<MenuItem> items = languageMenu(&selected);
    for (const MenuItem& item : items) {
        if (item.separator) {
            combo->insertSeparator(combo->count());
        } else {
            combo->addItem(item.title, QVariant::fromValue(item.tag));
        }
    }
    combo->setCurrentIndex(selected);
}
