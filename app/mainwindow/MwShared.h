// What the main window's views share: the hub's images and main loop (with stand-ins when no hub runs, as in
// the galleries and tests), the window's activation notice and the characters of the keys the keypad posts.
#pragma once

#include <QString>

#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"

namespace mw {

// The hub's image held in `member`; null without a hub.
inline NSImageHolderPtr hubImage(NSImageHolderPtr PhoneEngine::*member) {
    return theEngine ? theEngine->*member : nullptr;
}

// The hub's main loop, else the process's.
inline MainLoop& hubLoop() {
    return theEngine ? theEngine->loop() : MainLoop::instance();
}

// Posted when the main window becomes active or inactive.
inline const QString kMainWindowActiveChanged = QStringLiteral("kMainWindowActiveChanged");

// Keys the keypad posts to the number entry.
constexpr char16_t kReturnKey = 13;
constexpr char16_t kEscapeKey = 27;
constexpr char16_t kDeleteKey = 127;

}  // namespace mw
