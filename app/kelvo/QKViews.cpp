/*
 * Creates the single shared slot table on first use, all slots null.
 */
#include "app/kelvo/QKViews.h"

QKViewSlots& QKViewSlots::instance() {
    static QKViewSlots views;
    return views;
}
