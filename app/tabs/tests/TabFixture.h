// The fixture the tab tests build their tabs on: the fake clock, the model services, session, hub and file
// player, wired into the tabs' dependencies (the player only for the tabs that play), with the alerts and the
// menus the tabs show recorded instead of opened.
#pragma once

#include "app/tabs/tests/TabFakes.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>

#include <vector>

class TabTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelServices::setInstance(&services);
        deps.session = &session;
        deps.hub = &hub;
        deps.alertSink = [this](const TabAlert& a) { alerts.push_back(a); };
        deps.menuSink = [this](QMenu*) { ++menus; };
    }
    void TearDown() override { ModelServices::setInstance(nullptr); }

    FakeMainLoop loop;
    FakeTabModelServices services;
    FakeTabSession session;
    FakeTabHub hub;
    FakePlayer player;
    TabDeps deps;
    std::vector<TabAlert> alerts;
    int menus = 0;
};
