// What the configuration windows take from their surroundings besides the API session: the forwarding-profile
// manager, the file chooser, the hub's "can the phone play" test and the sound devices of the preferences.
// Each entry has a working default (the API client's hub, a QFileDialog, the hub); tests replace entries and
// call reset() afterwards. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QWidget;

class FwProfileManager;
class WindowsSoundDevices;

// One open-file question.
struct FileChoice {
    QString title;
    QString startFolder;
    QStringList types;  // file suffixes without the dot; empty: any file
};

struct WindowsEnv {
    static WindowsEnv& instance();
    void reset();

    std::function<FwProfileManager*()> profiles;
    // The chosen file's path, or an empty string when the user cancelled.
    std::function<QString(QWidget* parent, const FileChoice& choice)> chooseFile;
    std::function<bool()> canPlayOnPhone;
    // The PBX's web-meeting parameters ("mcus", "bitrate", "bitrate_default"); a null variant: none.
    std::function<QVariant()> webMeetingParams;
    // The sound manager's devices and volumes; null: the audio lists stay empty.
    WindowsSoundDevices* sound = nullptr;
    // The hub's operations the preferences window calls.
    std::function<void(int mode)> controlledRestart;
    std::function<void()> installHotKey;
    std::function<void(int theme)> setScheme;
    std::function<void(bool relaunch)> quitApp;
    std::function<void()> openForwardingRules;
    std::function<void()> openAccounts;
};
