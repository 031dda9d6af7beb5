/*
 * Keeps one process-wide table of replaceable functions and fills it with defaults. The first
 * instance() call runs reset(), and a later reset() overwrites each entry again, dropping
 * replacements. Defaults that need theEngine test it when called, not when installed, so without
 * an engine they do nothing or answer false or a null variant.
 */
#include "app/windows/WindowsEnv.h"

#include <QFileDialog>

#include "app/core/PhoneEngine.h"
#include "app/kelvo/QKHub.h"

WindowsEnv& WindowsEnv::instance() {
    // The default lambdas capture nothing, so none of them points back at the local table once it
    // is returned.
    static WindowsEnv env = [] {
        WindowsEnv e;
        e.reset();
        return e;
    }();
    return env;
}

void WindowsEnv::reset() {
    profiles = [] { return QKHub::instance().fwProfileManager(); };
    chooseFile = [](QWidget* parent, const FileChoice& choice) {
        QStringList patterns;
        for (const QString& t : choice.types)
            patterns << QStringLiteral("*.") + t;
        // Types csv and txt give "*.csv *.txt", one filter matching both; no types give a null
        // filter, which shows all files.
        const QString filter = patterns.isEmpty() ? QString() : patterns.join(u' ');
        return QFileDialog::getOpenFileName(parent, choice.title, choice.startFolder, filter);
    };
    canPlayOnPhone = [] { return theEngine && theEngine->canPlayOnPhone(); };
    webMeetingParams = [] { return theEngine ? theEngine->qkGetWebMeetingParams() : QVariant(); };
    // Only the pointer is cleared; the object it referred to is not deleted here.
    sound = nullptr;
    controlledRestart = [](int mode) {
        if (theEngine)
            theEngine->controlledRestart(mode);
    };
    installHotKey = [] {
        if (theEngine)
            theEngine->installHotKey();
    };
    setScheme = [](int theme) {
        if (theEngine)
            theEngine->setScheme(theme, true);
    };
    quitApp = [](bool relaunch) {
        if (theEngine)
            theEngine->quitApp(relaunch);
    };
    openForwardingRules = [] {
        if (theEngine)
            theEngine->switchToForwardingRulesView();
    };
    openAccounts = [] {
        if (theEngine)
            theEngine->switchToAccountsWindow();
    };
}
