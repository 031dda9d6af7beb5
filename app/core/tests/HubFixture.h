// A hub started in its own temporary data folder on the fake clock, with every neighbour a recording fake.
#pragma once

#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/tests/HubFakes.h"
#include "app/core/tests/QtPrinters.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>

using namespace std::chrono_literals;

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(" | ").toStdString() << ']';
}

class HubTest : public ::testing::Test {
protected:
    HubTest() {
        qputenv("QORPHONE_DATA_DIR", QFile::encodeName(dir.path() + "/data"));
        Preferences::resetProcessStateForTest();
        corelog::setSink([this](const QString& line) { logLines << line; });
        ImageStore::setFolder(dir.path() + "/images");
        hub.m_loop = &loop;
        hub.redirectStderr = nullptr;
        hub.m_accountsManager = &accounts;
        hub.m_soundManager = &sound;
        hub.m_networkManager = &network;
        hub.m_openedWindows = &windows;
        hub.m_windowOpener = &opener;
        hub.m_layout = &layout;
        hub.m_fwProfileManager = &fw;
        hub.m_chatWindows = &chats;
        hub.m_systemActivity = &activity;
        hub.m_busyIndicator = &busy;
        hub.m_hotKey = &hotKey;
        hub.m_launcher = &launcher;
        hub.makeEngineBridge = [this] {
            auto e = std::make_unique<FakeEngineBridge>(log);
            engine = e.get();
            return e;
        };
        hub.makeLineManager = [this](int) {
            auto l = std::make_unique<FakeLineManager>(log);
            lines = l.get();
            return l;
        };
    }
    ~HubTest() override {
        corelog::setSink(nullptr);
        ImageStore::setFolder(QString());
        qunsetenv("QORPHONE_DATA_DIR");
    }

    // init, start and first show, as the application does; the log starts empty afterwards.
    void startAll() {
        hub.init();
        hub.m_mainView.set(&mainView);
        hub.m_display.set(&display);
        hub.onApplicationDidStart();
        hub.onApplicationFirstShown();
        log.clear();
    }

    QTemporaryDir dir;
    QStringList logLines;
    CallLog log;
    FakeMainLoop loop;
    FakeAccounts accounts{log};
    FakeSound sound{log};
    FakeNetwork network{log};
    FakeOpenedWindows windows{log};
    FakeOpener opener{log};
    FakeLayout layout{log};
    FakeFw fw{log};
    FakeChats chats{log};
    FakeActivity activity{log};
    FakeBusy busy;
    FakeHotKey hotKey{log};
    FakeLauncher launcher;
    FakeMainView mainView{log};
    FakeDisplay display{log};
    FakeSession session_{log};
    FakeEngineBridge* engine = nullptr;
    FakeLineManager* lines = nullptr;
    PhoneEngine hub;  // last: destroyed first
};
