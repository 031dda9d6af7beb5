// qorphone-gallery-switchboard: renders the switchboard's windows and panels with demo data to PNG files, in
// the dark and the light scheme. Runs offscreen: qorphone-gallery-switchboard --out <folder> [state ...];
// without states it renders all.
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/QtMainLoop.h"
#include "app/core/StringsFile.h"
#include "app/core/ToolsDurations.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/SwitchboardBridge.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/BLFView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwManagerView.h"
#include "app/switchboard/SwUserView.h"
#include "app/switchboard/SwitchboardServices.h"
#include "app/switchboard/SwitchboardSettingsWindow.h"
#include "app/switchboard/SwitchboardWindow.h"
#include "app/switchboard/WallboardView.h"
#include "testing/GalleryRunner.h"
#include "testing/GalleryStatuses.h"

#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <cstdio>
#include <functional>
#include <map>

namespace {

class GalleryServices : public SwitchboardServices {
public:
    Preferences m_prefs;
    SwitchboardLists lists;
    int schemeValue = 0;
    QKSession* session() const override { return nullptr; }
    bool hasSession() const override { return true; }
    QString extension() const override { return QStringLiteral("100"); }
    void requestActiveCalls() override {}
    void requestQueueCalls() override {}
    void requestPresence() override {}
    std::shared_ptr<ContactPhonebookItem> lookupNumber(const QString&) const override { return nullptr; }
    Preferences* prefs() const override { return const_cast<Preferences*>(&m_prefs); }
    void savePrefs() override {}
    PersistLayout* layout() const override { return nullptr; }
    int scheme() const override { return schemeValue; }
    SwitchboardLists* switchboardLists() const override { return const_cast<SwitchboardLists*>(&lists); }
};

struct Demo {
    std::vector<ActiveCallPtr> legs;
    std::vector<BridgePtr> bridges;
    std::vector<QueuePtr> queues;

    Demo(SwitchboardLists& lists) {
        const char* names[] = {"Ann Lee", "Bob Marsh", "Cleo Park", "Dan Ott", "Eva Roth", "Finn Sand",
                               "Gil Tan", "Hana Uhl",  "Ivo Vogt",  "Jo West", "Kai Yell", "Lina Zorn"};
        auto local = std::make_shared<NSBridge>();
        local->m_bLocal = true;
        auto entry = std::make_shared<SwitchboardBridge>();
        entry->m_name = QStringLiteral("Main office");
        lists.m_swBridgesActive = {entry};
        int n = 0;
        for (const char* groupName : {"Reception", "Sales"}) {
            auto group = PresenceGroup::create();
            group->groupid = n;
            group->name = groupName;
            group->bridge = local;
            auto sg = std::make_shared<SwitchboardGroup>();
            sg->m_groupid = n;
            sg->m_name = groupName;
            entry->m_groups.push_back(sg);
            for (int i = 0; i < 6; ++i, ++n) {
                auto c = ContactPhonebookItem::create();
                c->contactid = n;
                const QStringList parts = QString::fromLatin1(names[n % 12]).split(' ');
                c->firstname = parts[0];
                c->lastname = parts[1];
                c->bIsCompanyExtension = true;
                c->setExtension(QString::number(201 + n));
                c->setBridge(local);
                auto item = std::make_shared<PresenceItem>();
                item->pbitem = c;
                item->contactid = n;
                item->bRegistered = true;
                item->bBusy = n < 2;  // Ann and Bob are in the call with each other below
                item->fwcurstatus = n % 3 ? QStringLiteral("Available") : QStringLiteral("Away");
                item->currentProfileInternalName = item->fwcurstatus;
                item->computeImage();
                item->group = group;
                group->items.push_back(item);
            }
            local->m_groups.push_back(group);
        }
        bridges = {local};
        struct L {
            int id, call, state;
            bool in;
            const char *owner, *ownerName, *other, *otherName;
            int kind;
        } specs[] = {{1, 10, 3, false, "201", "Ann Lee", "202", "Bob Marsh", 1},
                     {2, 10, 3, true, "202", "Bob Marsh", "201", "Ann Lee", 1},
                     {3, 11, 1, true, "204", "Dan Ott", "5550123", "", 128},
                     {4, 12, 3, false, "800", "Support", "5550199", "Acme Ltd", 2},
                     {5, 13, 2, false, "206", "Finn Sand", "700", "Park 1", 64}};
        for (const L& s : specs) {
            auto l = std::make_shared<ActiveCall>();
            l->m_id = s.id;
            l->m_callid = s.call;
            l->m_state = s.state;
            l->m_bIncoming = s.in;
            l->m_ownernumber = s.owner;
            l->m_ownername = s.ownerName;
            l->m_othernumber = s.other;
            l->m_othername = s.otherName;
            l->m_dnOther = s.kind;
            l->m_start = QStringLiteral("10:%1").arg(12 + s.id);
            l->m_datecomparestart = s.id;
            if (s.state == 3) {
                l->m_answered = QStringLiteral("10:%1").arg(13 + s.id);
                l->m_datecompareanswered = s.id;
                l->m_dtAnswered = QDateTime::currentDateTime().addSecs(-95 * s.id);
            }
            legs.push_back(l);
        }
        for (int q = 0; q < 2; ++q) {
            auto queue = std::make_shared<Queue>();
            queue->m_id = q;
            queue->m_number = QString::number(800 + q);
            queue->m_name = q ? QStringLiteral("Sales line") : QStringLiteral("Support");
            queue->m_nCallsWaiting = 2 - q;
            queue->m_nCallsServiced = 31 + q;
            queue->m_nCallsAbandoned = 3;
            queue->m_callsAbandoned = QStringLiteral("3");
            queue->m_nCallsServicing = 2;
            queue->m_callsServicing = QStringLiteral("2");
            queue->m_nCallsTotalWaitingTime = 900;
            queue->m_nTotalTalkTime = 5400;
            queue->m_callsLongestTime = QStringLiteral("00:02:10");
            queue->m_bSLABreach = q == 0;
            for (int a = 0; a < 3; ++a) {
                auto agent = std::make_shared<::QueueAgent>();
                agent->m_id = a;
                agent->m_queueid = q;
                agent->m_number = QString::number(201 + a);
                const QStringList parts = QString::fromLatin1(names[a]).split(' ');
                agent->m_firstName = parts[0];
                agent->m_lastName = parts[1];
                agent->m_bAvailable = a != 2;
                agent->m_nCallsServicing = a == 1 ? 1 : 0;
                agent->m_bCanManage = true;
                agent->m_nCallsServiced = 10 + a;
                agent->m_tTalkTime = 1200 * (a + 1);
                queue->m_agents.push_back(agent);
            }
            queues.push_back(queue);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    GalleryRunner gallery(argc, argv);
    PhoneEngine hub;
    GalleryRunner::prepare(hub);
    GalleryServices svc;
    SwitchboardServices::setInstance(&svc);
    Demo demo(svc.lists);

    auto manager = [&] {
        auto* w = new SwitchboardWindow;
        w->onInitDialog(nullptr, QVariant(-1));
        w->resize(1100, 700);
        w->show();
        auto* layout = static_cast<SwManagerView*>(w->m_currentView);
        layout->m_activeCallsView->setLegs(&demo.legs);
        layout->m_presenceView->setBridges(&demo.bridges);
        layout->m_queuesView->setQueues(&demo.queues);
        layout->m_queuesView->tree()->expandAll();
        layout->m_splitter->setSizes({260, 440});
        layout->m_activeCallsView->table()->selectRow(1);
        // The first queue's agents selected in the focused tree: their status pictures (available, busy,
        // logged out) on the focused selection.
        QTreeView* agents = layout->m_queuesView->tree();
        const QModelIndex queue = agents->model()->index(0, 0);
        for (int row = 0; row < agents->model()->rowCount(queue); ++row)  // as ctrl-clicks would
            agents->selectionModel()->setCurrentIndex(
                agents->model()->index(row, 0, queue),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        agents->setFocus();
        QApplication::processEvents();
        layout->m_presenceView->setVisibleColumns(
            size_t(layout->m_presenceView->grid()->viewport()->width() / SwUserCellDelegate::kWidth));
        QApplication::processEvents();
        QPixmap shot = GalleryRunner::grab(*w);
        w->onWindowWillClose();
        delete w;
        return shot;
    };
    // Every status picture in a selected cell (the first group's column) and in a plain one (the second's).
    auto statuses = [&] {
        auto local = std::make_shared<NSBridge>();
        local->m_bLocal = true;
        const PresenceGroupPtr chosen = gallery::statusGroup(local, 10, QStringLiteral("Sales"), 201, 100);
        gallery::statusGroup(local, 11, QStringLiteral("Support"), 301, 200);
        const SwitchboardLists lists = svc.lists;
        gallery::listBridge(svc.lists, local);
        svc.m_prefs.setM_bswShowUnregisteredExtensions(true);  // the offline member too
        std::vector<BridgePtr> shown{local};
        SwUserView view;
        view.resize(2 * SwUserCellDelegate::kWidth + 40, 10 * SwUserCellDelegate::kHeight);
        view.setBridges(&shown);
        view.show();
        QApplication::processEvents();
        view.setVisibleColumns(2);
        QItemSelection selection;
        const auto& cells = view.model()->cells();
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i] && !cells[i]->bIsGroupHeader && cells[i]->group.lock() == chosen)
                selection.select(view.model()->index(int(i)), view.model()->index(int(i)));
        view.grid()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        view.grid()->setFocus();
        QApplication::processEvents();
        GalleryRunner::expectPictures(int(2 * gallery::kStatusSamples.size()));  // one in every member's cell
        QPixmap shot = GalleryRunner::grab(view);
        svc.m_prefs.setM_bswShowUnregisteredExtensions(false);
        svc.lists = lists;
        return shot;
    };
    auto lost = [&] {
        ActiveCallsView calls;
        calls.resize(800, 200);
        calls.setLegs(&demo.legs);
        calls.onConnectionLost();
        calls.show();
        QApplication::processEvents();
        return GalleryRunner::grab(calls);
    };
    auto settings = [&] {
        SwitchboardSettingsWindow w;
        w.onInitDialog(nullptr, QVariant());
        w.resize(420, 640);
        w.show();
        QApplication::processEvents();
        QPixmap shot = GalleryRunner::grab(w);
        w.onWindowWillClose();
        return shot;
    };
    auto wallboard = [&] {
        WallboardView w;
        w.resize(900, 520);
        w.setQueues(&demo.queues);
        w.show();
        QApplication::processEvents();
        return GalleryRunner::grab(w);
    };
    auto blf = [&] {
        BLFView w;
        w.resize(200, 160);
        w.show();
        QApplication::processEvents();
        return GalleryRunner::grab(w);
    };
    const std::map<QString, std::function<QPixmap()>> states = {
        {"manager", manager},       {"extensions-statuses", statuses},
        {"activecalls-lost", lost}, {"switchboard-settings", settings},
        {"wallboard", wallboard},   {"blf", blf}};
    const int status = gallery.run(hub, states, [&](int scheme) { svc.schemeValue = scheme; });
    SwitchboardServices::setInstance(nullptr);
    return status;
}
