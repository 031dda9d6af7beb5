/*
 * Translates keys through the hub's translation manager, giving back the key while either is
 * missing, and logs user actions with a prefix.
 */
#include "app/mainwindow/MwText.h"

#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/TranslationManager.h"

namespace mw {

QString tr(const QString& key) {
    if (theEngine && theEngine->m_translationManager)
        return theEngine->m_translationManager->translate(key);
    return key;
}

void logUser(const QString& what) {
    corelog::write(QStringLiteral("USR: ") + what);
}

}  // namespace mw
