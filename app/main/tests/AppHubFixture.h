// The program's hub and its services on a temporary data folder, without a sound server: the set-up the
// assembly tests share. Everything runs on the test's thread, on the fake main loop.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "app/accounts/SIPAccountsManager.h"
#include "app/core/ImageStore.h"
#include "app/core/InputCaps.h"
#include "app/core/PhoneEngine.h"
#include "app/lines/PhoneLineManager.h"
#include "app/main/AppServices.h"
#include "testing/FakeMainLoop.h"

struct AppHubFixture : ::testing::Test {
    AppHubFixture() {
        qputenv("QORPHONE_DATA_DIR", dir.path().toUtf8());
        qputenv("PULSE_SERVER", "unix:/nonexistent");
        ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
        hub.m_loop = &loop;
        hub.redirectStderr = nullptr;
        hub.init();
        app = std::make_unique<AppServices>(hub);
    }
    ~AppHubFixture() override {
        hub.shutdown();
        app.reset();
        ImageStore::setFolder(QString());
        qunsetenv("QORPHONE_DATA_DIR");
        qunsetenv("PULSE_SERVER");
    }
    void makeLines() {
        hub.m_sipEngine = hub.makeEngineBridge();
        hub.m_lineManager = hub.makeLineManager(PhoneLineManager::kLines);
    }
    // The active account after importing a provisioning file.
    SIPAccountProfile* importAccount(const QString& path) {
        app->accounts().importDocument(path, caps::readFile(path, caps::kProvisioningFile));
        app->accounts().loadAccounts();
        return app->accounts().getCurrentActiveAccount();
    }

    QTemporaryDir dir;
    FakeMainLoop loop;
    PhoneEngine hub;
    std::unique_ptr<AppServices> app;
};
