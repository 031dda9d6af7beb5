// The search pop-up (dialling the chosen match, Return without a selection, focus loss) and the status
// pop-up (connected and lost states, row order, clicks, Return, Escape, the focus watch).
#include "MainFakes.h"
#include "MwFixture.h"

#include "app/core/ImageStore.h"
#include "app/mainwindow/CompactSearchView.h"
#include "app/mainwindow/CompactStatusView.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/FwProfileManager.h"
#include "app/model/ModelServices.h"
#include "app/model/PickedNumber.h"
#include "testing/TestTiming.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Tests the two pop-ups of a PhoneMainView inside a plain active window, with recorders standing
// where dialling and profile saving would happen. Search tests fill the list with matches, act on
// it by row, key or focus, and read the numbers dialled. Status tests add profiles, switch the
// connection on or off, and compare the rows, the message field and the saves that the hub passes
// on. Closing and the focus watch run on the fake loop, so a test has to advance it before it sees
// the pop-up collapse.
class DialRecorder : public ModelServices {
public:
    QStringList dialled;
    void dial(const std::shared_ptr<PickedNumber>& pick) override {
        // The suffix shows whether a contact came along with the number: "201 (contact)" with one,
        // plain "0788" without.
        dialled << pick->getBridgedNumber() + (pick->pbitem ? " (contact)" : "");
    }
};

// Records the profile saves the hub passes on.
class SavedProfiles : public IFwProfileManager {
public:
    QStringList saves;
    void onEnterIdle() override {}
    void onExitIdle() override {}
    void onSessionClosed() override {}
    QVariant getFwProfileByType(int) const override { return {}; }
    bool isFwProfileSelected(const QVariant&) const override { return false; }
    // Written differently from the saves below, so a test comparing the list also sees which of
    // the two calls was used.
    void selectFwProfile(int id) override { saves << QString("select %1").arg(id); }
    void selectFwProfile2(int id, const QString& message, bool isOverride) override {
        // The flag prints as 0 or 1, giving for example "2 'back at two' override=0".
        saves << QString("%1 '%2' override=%3").arg(id).arg(message).arg(isOverride);
    }
};

}  // namespace

class PopupTest : public MwTest {
protected:
    // The view gets its services, profiles and display before the window is shown, and the window
    // must be active because many tests depend on keyboard focus. The wait uses EXPECT since
    // googletest's ASSERT cannot be used in a constructor. Work queued by showing is run at the
    // end, so tests start from a quiet loop.
    PopupTest() {
        ModelServices::setInstance(&model);
        hub.m_session.set(static_cast<IApiSession*>(&session), &session);
        hub.m_fwProfileManager = &saved;
        view = new PhoneMainView(&top);
        top.resize(279, 620);
        view->setGeometry(top.rect());
        view->setServices(&services);
        view->setProfiles(&profiles);
        view->setDisplay(&panel, &panel);
        view->onFirstShown = [] {};
        top.show();
        top.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&top, qp::test::msecs(qp::test::kStepBound)));
        loop.runPending();
    }
    // Clears the global instance while model still exists, so the next test cannot reach a
    // destroyed recorder.
    ~PopupTest() override { ModelServices::setInstance(nullptr); }

    // Adds a profile whose two names agree. The list and the caller share the object, so a later
    // change through either is seen by both. The key decides the row: "Available" fills row 0 and
    // "Away" row 2, whatever the order of adding.
    FwProfilePtr addProfile(const char* key, const char* name, const char* message) {
        auto p = std::make_shared<FwProfile>();
        p->m_strKey2 = key;
        p->m_strName = name;
        p->m_strAltName = name;
        p->m_strMessage = message;
        profiles.m_profiles.push_back(p);
        return p;
    }
    CompactStatusView* status() const { return view->compactStatus(); }
    CompactSearchView* search() const { return view->compactSearch(); }

    ui::ManualAnimationDriver driver;
    DialRecorder model;
    CallLog log;
    FakeSession session{log};
    SavedProfiles saved;
    FakeServices services;
    FwProfileManager profiles;
    QWidget top;
    // Declared after top and therefore destroyed before it. A child widget destroyed first leaves
    // its parent's list, so top cannot try to delete this member should the view have adopted it.
    FakePanel panel;
    // Owned by top as its child, so nothing here deletes it.
    PhoneMainView* view;
};

// ---------------------------------------------------------------- search pop-up

TEST_F(PopupTest, ChosenMatchCallsTheExtensionOrDialsTheNumber) {
    auto ann = ContactPhonebookItem::create();
    ann->firstname = "Ann";
    ann->setExtension("201");
    // Two matches share Ann's contact, one by extension and one by mobile number, and Bob's has
    // none. Both of Ann's must hand the contact on, while Bob's dials the bare number.
    std::vector<SearchMatch> matches{{"Ann 201", "201", ann, true, false},
                                     {"Ann 0612345 (mobile)", "0612345", ann, false, false},
                                     {"Bob 0788", "0788", nullptr, false, false}};
    view->showCompactSearch("0", matches);
    ASSERT_EQ(search()->list()->rowCount(), 3);
    for (int row : {0, 1, 2}) {
        search()->list()->selectRow(row);
        EXPECT_TRUE(search()->openSelected());
    }
    EXPECT_EQ(model.dialled, (QStringList{"201 (contact)", "0612345 (contact)", "0788"}));
}

TEST_F(PopupTest, KeysTheListDoesNotTakeGoOnToTheMainView) {
    // Watches the main view for keys that the list leaves unhandled, which Qt then passes on to
    // the parents. Returning false lets the view still receive them.
    struct KeyCatcher : QObject {
        QStringList keys;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress)
                keys << QKeySequence(static_cast<QKeyEvent*>(e)->key()).toString();
            return false;
        }
    } catcher;
    std::vector<SearchMatch> matches{{"Bob 0788", "0788", nullptr, false, false},
                                     {"Bob 0789", "0789", nullptr, false, false}};
    view->showCompactSearch("07", matches);
    view->installEventFilter(&catcher);
    // With no row selected, Return has nothing to dial and must travel on like the digits.
    search()->list()->clearSelection();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_8, Qt::Key_Backspace, Qt::Key_Down})
        QTest::keyClick(search()->list(), key);
    EXPECT_TRUE(model.dialled.isEmpty());
    EXPECT_EQ(catcher.keys, (QStringList{"Return", "8", "Backspace"})) << "arrows move in the list";

    search()->list()->selectRow(1);
    QTest::keyClick(search()->list(), Qt::Key_Return);
    EXPECT_EQ(model.dialled, QStringList{"0789"});
    // Still three keys: with a row selected the list used up Return itself, so it both dialled and
    // stopped there.
    EXPECT_EQ(catcher.keys.size(), 3);
}

TEST_F(PopupTest, SearchListLosingTheFocusClosesThePopup) {
    std::vector<SearchMatch> matches{{"Bob 0788", "0788", nullptr, false, false}};
    view->showCompactSearch("07", matches);
    ASSERT_TRUE(search()->list()->hasFocus());
    // The focus change is delivered at once, so the pop-up must be closed and its matches dropped
    // without any advance of the loop.
    panel.setFocus();
    EXPECT_FALSE(search()->isVisible());
    EXPECT_TRUE(search()->matches().empty());
}

// ---------------------------------------------------------------- status pop-up

TEST_F(PopupTest, LostConnectionGreysEverything) {
    addProfile("Available", "Desk", "at my desk");
    status()->onConnectionOn();
    EXPECT_EQ(status()->rows()[0].label->text(), "Desk");
    // Copies of one pixmap share a cache key, so equal keys mean the same picture without
    // comparing pixels.
    EXPECT_EQ(status()->rows()[0].image->image().cacheKey(), hub.m_imgAvailable24x24.cacheKey());
    status()->onConnectionLost();
    for (const auto& row : status()->rows()) {
        EXPECT_FALSE(row.label->isEnabled());
        EXPECT_FALSE(row.image->isEnabled());
        EXPECT_EQ(row.image->image().cacheKey(), hub.m_imgDisconected24x24.cacheKey());
        // Two null pixmaps would also have equal keys; this makes the comparison above mean
        // something.
        EXPECT_FALSE(row.image->image().isNull());
    }
    // The profile's name "Desk" gives way to the row's own text, seen here as its translation key.
    EXPECT_EQ(status()->rows()[0].label->text(), ".pfws.available");
    EXPECT_FALSE(status()->messageField()->isEnabled());
    EXPECT_TRUE(status()->messageField()->text().isEmpty());
    EXPECT_EQ(status()->lastProfile(), -1);
    // Return without any known selection saves nothing.
    status()->saveStatus();
    EXPECT_TRUE(saved.saves.isEmpty());
}

// The pop-up's pictures are the scheme's forms of the statuses (pale on the dark panel, deep on the light
// one): a scheme change gives every row its own again, or the offline one while the connection is lost.
TEST_F(PopupTest, StatusPicturesFollowTheScheme) {
    addProfile("Available", "Desk", "at my desk");
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "connection lost");
        connected ? status()->onConnectionOn() : status()->onConnectionLost();
        // The fixture starts in scheme 0, so going to 1 first makes every step a real change, and
        // the loop ends back in 0 for the next round and for the last check.
        for (int scheme : {1, 0}) {
            setScheme(scheme);
            status()->onColorSchemeChanged();
            // Fetched after setScheme(), because the hub's pictures change with the scheme; one
            // read earlier would be compared with the wrong form.
            const QPixmap expected = connected ? hub.m_imgAvailable24x24 : hub.m_imgDisconected24x24;
            EXPECT_EQ(status()->rows()[0].image->image().cacheKey(), expected.cacheKey())
                << "scheme " << scheme;
        }
    }
    EXPECT_NE(hub.m_imgAvailable24x24.cacheKey(), ImageStore::named("Available24x24@2x").cacheKey())
        << "the dark scheme's form is the pale one";
}

// The display hands the profile in force on through the hub's slot, as a QVariant: the pop-up must take it
// there, not in an overload the slot never calls.
TEST_F(PopupTest, ProfileNewsThroughTheHubSlotWakeTheRowsUp) {
    addProfile("Available", "Desk", "at my desk");
    const FwProfilePtr away = addProfile("Away", "Lunch", "back at two");
    view->showCompactStatus();
    // Greys the rows first, so that finding them enabled below can only be the work of the slot.
    status()->onConnectionLost();
    // Makes sure that the hub's slot really leads to this pop-up, as the calls below go through
    // it.
    ASSERT_EQ(hub.m_compactStatusView.get(), static_cast<IHubView*>(status()));

    hub.m_compactStatusView->onQKGotFwProfile(QVariant::fromValue(away));
    for (const auto& row : status()->rows())
        EXPECT_TRUE(row.label->isEnabled());
    EXPECT_TRUE(status()->messageField()->isEnabled());
    EXPECT_EQ(status()->rows()[2].label->text(), "Lunch");

    // A click on "Away" saves that profile at once.
    QTest::mouseClick(status()->rows()[2].label, Qt::LeftButton);
    loop.advance(100ms);
    EXPECT_EQ(saved.saves, QStringList{"2 'back at two' override=0"});

    // No profile: the connection is gone and everything greys again.
    hub.m_compactStatusView->onQKGotFwProfile(QVariant());
    EXPECT_FALSE(status()->rows()[0].label->isEnabled());
    EXPECT_FALSE(status()->messageField()->isEnabled());

    // New custom parameters (a renamed profile) are read again.
    hub.m_compactStatusView->onQKGotFwProfile(QVariant::fromValue(away));
    // Only the alternative name changes, so the new label also shows which of the two names a row
    // displays. The row keeps the old text until the slot is called.
    profiles.m_profiles[0]->m_strAltName = "Desk 2";
    hub.m_compactStatusView->onQKGotFwCustomParams(QVariant::fromValue(away));
    EXPECT_EQ(status()->rows()[0].label->text(), "Desk 2");
}

TEST_F(PopupTest, SyncTakesNamesAndTheSelectedProfilesMessage) {
    addProfile("Available", "Desk", "at my desk");
    profiles.m_currentProfile = addProfile("Away", "Lunch", "back at two");
    status()->onConnectionOn();
    // In row order. Only rows 0 and 2 have a profile here; the other three fall back to their
    // translation keys.
    const QStringList expected{"Desk", ".pfws.available2", "Lunch", ".pre.dnd", ".pfws.oooffice2"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status()->rows()[size_t(i)].label->text(), expected[i]);
    EXPECT_EQ(status()->messageField()->text(), "back at two");
    // For "Away" the row and the saved profile number are both 2, but they differ elsewhere: row 0
    // saves as 1 and row 4 as 5. Do not use one for the other.
    EXPECT_EQ(status()->lastProfile(), 2);
    EXPECT_TRUE(status()->rows()[2].chosen);
}

TEST_F(PopupTest, ClicksReturnAndEscape) {
    addProfile("Available", "Desk", "at my desk");
    profiles.m_currentProfile = addProfile("Away", "Lunch", "back at two");
    // Set before the connection comes on, and then found in the pop-up by isOverride(). It reaches
    // the save made with Return, but not those made by choosing another row.
    services.override_ = true;
    view->showCompactStatus();
    status()->onConnectionOn();
    EXPECT_TRUE(status()->isOverride());

    // The selected row again: nothing saved, the edited message stays.
    status()->messageField()->setText("back at three");
    status()->performProfileClick(2);
    EXPECT_TRUE(saved.saves.isEmpty());
    EXPECT_EQ(status()->messageField()->text(), "back at three");

    // Return saves the selected profile with the edited message and the session's override flag.
    QTest::keyClick(status()->messageField(), Qt::Key_Return);
    EXPECT_EQ(saved.saves, QStringList{"2 'back at three' override=1"});
    // The save is there at once, but the pop-up collapses only after the loop has moved on.
    loop.advance(100ms);
    EXPECT_FALSE(status()->isExpanded());

    // Another row: its stored message, saved at once, no override; a row without a profile saves empty.
    view->showCompactStatus();
    status()->performProfileClick(0);
    status()->performProfileClick(4);
    // The first entry, saved by Return, is skipped. Row 0 brings its own message in place of the
    // edited one, and row 4, having no profile, sends an empty message under number 5.
    EXPECT_EQ(saved.saves.mid(1), (QStringList{"1 'at my desk' override=0", "5 '' override=0"}));
    EXPECT_EQ(status()->rows()[4].label->text(), ".pfws.oooffice2");

    // Escape closes without saving.
    saved.saves.clear();
    status()->messageField()->setFocus();
    // An edit that differs from the stored message, so an unwanted save on Escape would leave an
    // entry in the list.
    status()->messageField()->setText("gone");
    QTest::keyClick(status()->messageField(), Qt::Key_Escape);
    loop.advance(100ms);
    EXPECT_FALSE(status()->isExpanded());
    EXPECT_TRUE(saved.saves.isEmpty());
}

TEST_F(PopupTest, FocusMovingElsewhereClosesTheStatusPopupAfterItsNextDrawing) {
    view->showCompactStatus();
    // Drawing is what sets off the focus check, so the pop-up is drawn once with the focus still
    // inside to show that it then stays open.
    status()->grab();
    loop.advance(100ms);
    EXPECT_TRUE(status()->isExpanded()) << "the message field has the focus";
    panel.setFocus();
    // Draws immediately, where update() would only ask for it later. The check comes within the
    // first 100 ms and the closing within the next 100, so the pop-up is open at 100 ms and closed
    // at 200.
    status()->repaint();
    loop.advance(100ms);
    EXPECT_TRUE(status()->isExpanded()) << "closing waits 0.1 s more";
    loop.advance(100ms);
    EXPECT_FALSE(status()->isExpanded());
}

TEST_F(PopupTest, StatusPopupSwallowsClicks) {
    view->showCompactStatus();
    int pressed = 0;
    // Sits on the main view and counts presses without stopping them. A press that the pop-up left
    // unaccepted would be passed up to its parents and raise the count.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* n) : n(n) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel)
                ++*n;
            return false;
        }
    } counter(&pressed);
    view->installEventFilter(&counter);
    // The point is in the pop-up's own coordinates.
    QTest::mouseClick(status(), Qt::LeftButton, {}, QPoint(200, 130));
    EXPECT_EQ(pressed, 0);
}
