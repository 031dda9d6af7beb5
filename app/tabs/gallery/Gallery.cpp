// qorphone-gallery-tabs: renders each tab list with fixture data, dark and light, to PNG files for review.
// Runs offscreen: qorphone-gallery-tabs --out <folder> [state ...]; without states it renders all.
#include "app/core/ColorScheme.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/QtMainLoop.h"
#include "app/kelvo/NSVoicemail.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/model/BridgesMap.h"
#include "app/model/NSBridge.h"
#include "app/model/UICallHistoryChunk.h"
#include "app/tabs/StartupContactsView.h"
#include "app/tabs/StartupPresenceView.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/StartupRecordingsView.h"
#include "app/tabs/StartupScheduledConferencesView.h"
#include "app/tabs/StartupVoicemailsView.h"
#include "app/tabs/StartupWebclientConferencesView.h"
#include "app/tabs/tests/TabFakes.h"
#include "testing/GalleryRunner.h"
#include "testing/GalleryStatuses.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <cstdio>
#include <functional>
#include <map>

namespace {

struct Kit {
    FakeTabSession session;
    FakeTabHub hub;
    FakePlayer player;
    TabDeps deps;
    Kit() {
        deps.session = &session;
        deps.hub = &hub;
        deps.player = &player;
        deps.alertSink = [](const TabAlert&) {};
    }
};

// `shown` runs once the tab is on screen with its rows (to select some).
QPixmap shoot(TabListBase& tab, const std::function<void()>& shown = {}, int height = 300) {
    // The main window's default width, where a column too wide shows.
    tab.resize(int(PhoneMainWindow::kMainPanelWidth), height);
    tab.onColorSchemeChanged();
    tab.reloadTable();
    tab.show();
    QCursor::setPos(2000, 2000);  // no button under the pointer
    QApplication::processEvents();
    if (shown) {
        shown();
        QApplication::processEvents();
    }
    QPixmap p = GalleryRunner::grab(tab);
    tab.hide();
    return p;
}

QPixmap presenceStatuses(Kit& kit, bool focused) {
    StartupPresenceView tab(kit.deps);
    tab.configure();
    auto local = std::make_shared<NSBridge>();
    local->m_bLocal = true;
    gallery::statusGroup(local, 1, QStringLiteral("Sales"), 201, 1);
    gallery::statusGroup(local, 2, QStringLiteral("Support"), 301, 101);
    gallery::listBridge(kit.hub.sw, local);
    kit.hub.unregistered = true;  // the offline member too
    BridgesMap map;
    map.mergeBridge(local);
    tab.onQKGotBridges2(&map);
    const int rows = int(gallery::kStatusSamples.size());
    GalleryRunner::expectPictures(2 * rows);  // a status picture on every member's row
    QPixmap shot = shoot(
        tab,
        [&] {
            QItemSelectionModel* selection = tab.m_list->selectionModel();
            selection->clear();
            for (int row = 1; row <= rows; ++row)  // the first group's members, below its header
                selection->select(tab.m_list->model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
            if (focused) {
                tab.activateWindow();
                tab.m_list->setFocus();
            } else {
                tab.m_list->clearFocus();  // a shown window hands its list the focus by itself
            }
        },
        (2 * rows + 3) * tab.m_list->verticalHeader()->defaultSectionSize());
    kit.hub.unregistered = false;
    return shot;
}

}  // namespace

int main(int argc, char** argv) {
    GalleryRunner gallery(argc, argv);
    PhoneEngine hub;
    GalleryRunner::prepare(hub);
    FakeTabModelServices services;
    ModelServices::setInstance(&services);
    Kit kit;

    using Render = std::function<QPixmap()>;
    const std::map<QString, Render> states = {
        {"contacts",
         [&] {
             StartupContactsView tab(kit.deps);
             tab.configure();
             const auto book = samplePhonebook();
             tab.onQKGotFullContacts(&book);
             tab.m_list->selectRow(1);
             return shoot(tab);
         }},
        {"presence",
         [&] {
             StartupPresenceView tab(kit.deps);
             tab.configure();
             BridgesMap map;
             fillBridges(map, kit.hub.sw);
             tab.onQKGotBridges2(&map);
             return shoot(tab);
         }},
        // Every status picture on a selected row (the first group) and on a plain one (the second), with
        // the list focused, as it is while the user moves through it, and not.
        {"presence-statuses", [&] { return presenceStatuses(kit, true); }},
        {"presence-statuses-unfocused", [&] { return presenceStatuses(kit, false); }},
        {"recents",
         [&] {
             StartupRecentsView tab(kit.deps);
             tab.configure();
             tab.assignMTCookie(7);
             tab.onCallHistoryChanged(historyChunk(7, 12));
             return shoot(tab);
         }},
        {"voicemails",
         [&] {
             StartupVoicemailsView tab(kit.deps);
             tab.configure();
             tab.onQKGotVoicemails(sampleVoicemails());
             tab.m_list->selectRow(0);
             tab.onQKGotVoicemailFile({"/tmp/vm.wav", tab.voicemailAt(0)->m_playerid});
             return shoot(tab);
         }},
        {"recordings",
         [&] {
             StartupRecordingsView tab(kit.deps);
             tab.configure();
             tab.onQKGotRecordings(sampleRecordingNames(), "201");
             return shoot(tab);
         }},
        {"conferences",
         [&] {
             StartupScheduledConferencesView tab(kit.deps);
             tab.configure();
             tab.onQKGotConferences(sampleConferences(false));
             return shoot(tab);
         }},
        {"conferences-private",
         [&] {
             StartupScheduledConferencesView tab(kit.deps);
             tab.configure();
             tab.onQKGotConferences(sampleConferences(true));
             return shoot(tab);
         }},
        {"webclient",
         [&] {
             kit.session.links = {
                 {2, "https://pbx.example/webclient/#/schedulemeeting/conferences/editor/new/1"},
                 {1, "https://pbx.example/webclient/#/schedulemeeting/conferences/list"}};
             StartupWebclientConferencesView tab(kit.deps);
             tab.configure();
             tab.onGotWebclientLinks();
             return shoot(tab);
         }},
    };
    const int status = gallery.run(hub, states);
    ModelServices::setInstance(nullptr);
    return status;
}
