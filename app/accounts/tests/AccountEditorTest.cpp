/*
 * Drives the account list, the editing pages and the window around them through their own widgets,
 * with a real manager over a temporary folder and a fake host. A typical test saves an account
 * file, lets a page or the list take it up, operates the controls, then compares the widgets, the
 * profile in memory and the file read back. The profiles folder is a static setting of
 * SIPAccountProfile, so a manager must be built before a profile is saved. Expected texts such as
 * T.accounts are text keys behind a T, not wording in some language.
 */
#include "app/accounts/AccountsWindow.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"

#include "app/core/CoreLog.h"
#include "app/core/ModalWindowController.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// Gives each test a fresh folder, host, manager and log; only process-wide settings, the log sink
// and the profiles folder, need undoing by hand.
class EditorTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, yet TearDown() still runs, so it has to cope with
    // a manager that was never built.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        corelog::setSink([this](const QString& line) { log << line; });
        manager = std::make_unique<SIPAccountsManager>(&host, dir.path(), QString());
    }
    void TearDown() override {
        // A window closed by the test goes while its manager is still there, not under a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The manager goes while the sink is still set, so whatever it logs on its way out lands
        // in a living list. The sink holds `this` and must be gone before the fixture is.
        manager.reset();
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
    }
    // Saves an account to a file and returns the handle to it. Tests of the list can drop the
    // handle, since the list loads its own profiles from the files; tests of a single page pass
    // the handle to setProfile() and then see edits directly in it.
    AccountHandle account(const char* name, bool enabled) {
        auto a = std::make_shared<NSAccountProfile>();
        SIPAccountProfile& p = *a->m_profile;
        p.m_name = QString::fromLatin1(name);
        p.m_user = p.m_id = QStringLiteral("101");
        p.m_password = QStringLiteral("pw");
        p.m_pbxlocalip = QStringLiteral("10.0.0.5");
        p.m_enabled = enabled;
        EXPECT_TRUE(p.save2());
        return a;
    }
    // Flattens a pop-up into text and tag pairs in display order, so that one comparison covers
    // labels, tags, order and count.
    static QList<QPair<QString, int>> items(QComboBox* box) {
        QList<QPair<QString, int>> out;
        for (int i = 0; i < box->count(); ++i)
            out.append({box->itemText(i), box->itemData(i).toInt()});
        return out;
    }
    // Picks an entry the way a user does. setCurrentIndex() alone does not emit activated(), which
    // Qt keeps for user action, so it is emitted by hand. A tag that is not in the box gives index
    // -1.
    static void choose(QComboBox* box, int tag) {
        const int index = box->findData(tag);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    // Members are destroyed in reverse order, so the manager goes before the host it points to and
    // the folder it works in.
    QTemporaryDir dir;
    FakeAccountsHost host;
    std::unique_ptr<SIPAccountsManager> manager;
    QStringList log;
};

TEST_F(EditorTest, AdvancedPopUpsCarryTheirTags) {
    AccountAdvancedView page(&host);
    using Items = QList<QPair<QString, int>>;
    EXPECT_EQ(items(page.m_cbNAT), Items({{"T.acc.nat.off", 0}, {"T.acc.nat.on", 1}}));
    EXPECT_EQ(items(page.m_cbDTMF), Items({{"RFC2833", 0}, {"SIPINFO", 1}, {"INBAND", 2}}));
    EXPECT_EQ(items(page.m_cbTransport), Items({{"UDP", 0}, {"TCP", 1}, {"TLS", 2}}));
    EXPECT_EQ(items(page.m_cbRTPMode),
              Items({{"T.acc.rtpmode.normal", 0}, {"T.acc.rtpmode.optional", 1}, {"T.acc.rtpmode.only", 2}}));
    // The tag is the time in seconds, while the label turns to minutes from 60 up: 180 shows as 3
    // minutes.
    EXPECT_EQ(items(page.m_cbKeepAlive), Items({{"T.set.acc.kaliveoff", 0},
                                                {"15 T.time.sec", 15},
                                                {"30 T.time.sec", 30},
                                                {"1 T.time.min", 60},
                                                {"3 T.time.min", 180},
                                                {"5 T.time.min", 300}}));
    EXPECT_EQ(items(page.m_cbRegTimeout), Items({{"1 T.time.min", 60},
                                                 {"2 T.time.min", 120},
                                                 {"5 T.time.min", 300},
                                                 {"10 T.time.min", 600},
                                                 {"30 T.time.min", 1800}}));
}

// A stored value that the pop-up does not offer is shown as a fallback entry, but must survive a
// visit to the page. Only an entry the user activates may reach the profile.
TEST_F(EditorTest, AdvancedPageShowsFallbacksButWritesOnlyChoices) {
    AccountHandle a = account("A", true);
    SIPAccountProfile& p = *a->m_profile;
    // None of these three values is among the tags: keep-alive 45 shows as 0 (off), registration
    // 90 as 120 and transport 7 as 0 (UDP). The fallback is thus not simply the first entry, as
    // 120 is the second.
    p.m_keepalive = 45;
    p.m_regtimeout = 90;
    p.m_transport = 7;
    AccountAdvancedView page(&host);
    page.setProfile(a);
    EXPECT_EQ(page.m_cbKeepAlive->currentData().toInt(), 0);
    EXPECT_EQ(page.m_cbRegTimeout->currentData().toInt(), 120);
    EXPECT_EQ(page.m_cbTransport->currentData().toInt(), 0);
    // Leaving the page must not read the boxes back wholesale, or 45, 90 and 7 would turn into 0,
    // 120 and 0.
    page.getResultProfile();
    // Visiting the page changes nothing the user did not choose.
    EXPECT_EQ(p.m_keepalive, 45);
    EXPECT_EQ(p.m_regtimeout, 90);
    EXPECT_EQ(p.m_transport, 7);

    choose(page.m_cbTransport, 2);
    EXPECT_EQ(p.m_transport, 2);  // at once, before the page is left
    choose(page.m_cbKeepAlive, 300);
    choose(page.m_cbNAT, 0);
    EXPECT_EQ(p.m_keepalive, 300);
    EXPECT_FALSE(p.m_usenat);
    page.getResultProfile();
    // Read back into a separate profile, so that the check covers the file and not just the object
    // the page edits.
    SIPAccountProfile saved;
    ASSERT_TRUE(saved.loadFromFile(p.m_path, false));
    EXPECT_EQ(saved.m_transport, 2);
    EXPECT_EQ(saved.m_keepalive, 300);
}

TEST_F(EditorTest, TunnelAndProxyControls) {
    AccountHandle a = account("A", true);
    AccountAdvancedView page(&host);
    page.setProfile(a);
    EXPECT_FALSE(page.m_edTunnelPass->isEnabled());
    EXPECT_FALSE(page.m_lbTunnelPass->isEnabled());
    EXPECT_FALSE(page.m_ckProvLink->isEnabled());  // no provisioning link
    // click() toggles the box and emits clicked() as the user's mouse would; the tunnel box must
    // enable its own fields and leave the proxy field off.
    page.m_ckTunnel->click();
    EXPECT_TRUE(page.m_edTunnelPass->isEnabled());
    EXPECT_TRUE(page.m_edTunnelPort->isEnabled());
    EXPECT_TRUE(page.m_lbTunnelPort->isEnabled());
    EXPECT_FALSE(page.m_edProxy->isEnabled());
    page.m_ckProxy->click();
    EXPECT_TRUE(page.m_edProxy->isEnabled());

    // The link is changed only in memory; calling setProfile() again makes the page look at it
    // anew.
    a->m_profile->m_prvurl = QStringLiteral("https://pbx/p");
    page.setProfile(a);
    EXPECT_TRUE(page.m_ckProvLink->isEnabled());
}

TEST_F(EditorTest, CodecRowsAndMoves) {
    // The decoder passes keys that start with a dot, so .codec.mono comes back as T.codec.mono.
    auto t = [](const QString& k) { return QStringLiteral("T") + k; };
    // The parts are name, rate and channels: 1 reads as mono, 2 as stereo, and another count stays
    // a number, as 6 does. With only two parts, as in H263/34, there is nothing to show and the
    // result is empty.
    EXPECT_EQ(decodeCodecInfo(u"PCMU/8000/1"_qs, t), u"8000 Hz, T.codec.mono");
    EXPECT_EQ(decodeCodecInfo(u"L16/44100/2"_qs, t), u"44100 Hz, T.codec.stereo");
    EXPECT_EQ(decodeCodecInfo(u"X/8000/6"_qs, t), u"8000 Hz, 6");
    EXPECT_EQ(decodeCodecInfo(u"H263/34"_qs, t), QString());

    AccountHandle a = account("A", true);
    AccountCodecsView audio(&host, false);
    audio.setProfile(a);
    // iLBC is never offered (the engine has none): not listed, yet kept in the profile.
    ASSERT_EQ(audio.m_list->count(), 6);
    for (int row = 0; row < audio.m_list->count(); ++row)
        EXPECT_FALSE(audio.m_list->item(row)->text().contains(u"iLBC")) << row;
    // Seven in the profile against six rows: iLBC sits last, at index 6, so here rows 0 to 5 match
    // profile indexes 0 to 5.
    ASSERT_EQ(a->m_profile->m_audioCodecs.size(), 7);
    EXPECT_EQ(audio.m_list->item(2)->text(), u"PCMU (8000 Hz, T.codec.mono)");
    // Moves without a selection or past the top must do nothing; G729 still being first proves
    // both.
    audio.moveSelected(-1);  // nothing selected
    audio.m_list->setCurrentRow(0);
    audio.moveSelected(-1);  // already first
    EXPECT_EQ(a->m_profile->m_audioCodecs[0].toMap()[u"xml"_qs], u"G729"_qs);
    // PCMU goes from row 2 to row 1 in the profile as well, and the selection follows it, so that
    // repeated clicks keep moving the same codec.
    audio.m_list->setCurrentRow(2);
    audio.m_btnUp->click();
    EXPECT_EQ(a->m_profile->m_audioCodecs[1].toMap()[u"xml"_qs], u"PCMU"_qs);
    EXPECT_EQ(audio.m_list->currentRow(), 1);
    audio.m_list->setCurrentRow(5);
    audio.m_btnDown->click();  // last listed: iLBC, not listed, is not a place to move to
    EXPECT_EQ(audio.m_list->currentRow(), 5);
    EXPECT_EQ(a->m_profile->m_audioCodecs[6].toMap()[u"xml"_qs], u"iLBC"_qs);

    AccountCodecsView video(&host, true);
    video.setProfile(a);
    // With no rate or channels to show, the row is the bare name without brackets.
    EXPECT_EQ(video.m_list->item(0)->text(), u"H263");
}

// A name of blanks only counts as empty. The old name stays in the file and returns to the field,
// while the other edits on the page are still saved.
TEST_F(EditorTest, AnEmptyNameIsRefused) {
    AccountHandle a = account("Keep me", true);
    AccountsDetailsView page(&host, manager.get());
    page.setProfile(a);
    EXPECT_EQ(page.m_edPass->echoMode(), QLineEdit::Password);
    page.m_edName->setText(u"  "_qs);
    page.m_edDisplayName->setText(u"Shown"_qs);
    page.getResultProfile();
    SIPAccountProfile saved;
    ASSERT_TRUE(saved.loadFromFile(a->m_profile->m_path, false));
    EXPECT_EQ(saved.m_name, u"Keep me");
    EXPECT_EQ(saved.m_display, u"Shown");
    EXPECT_EQ(page.m_edName->text(), u"Keep me");
}

TEST_F(EditorTest, ListRowsToggleAndDelete) {
    account("Alpha", true);
    account("Beta", false);
    AccountsListView list(&host, manager.get());
    list.reload();
    ASSERT_EQ(list.m_list->rowCount(), 2);
    QStringList rows;
    for (int r = 0; r < 2; ++r)
        rows << QStringLiteral("%1|%2|%3")
                    .arg(list.m_list->item(r, 0)->text())
                    .arg(list.m_list->item(r, 0)->checkState() == Qt::Checked)
                    .arg(list.m_list->item(r, 1)->text());
    // Sorted because the row order follows the files, not the order in which the accounts were
    // made; for the same reason Beta's row is looked up below.
    rows.sort();
    EXPECT_EQ(rows, QStringList({"Alpha|1|101@10.0.0.5", "Beta|0|101@10.0.0.5"}));

    // Checking the other account makes it the only active one.
    const int beta = list.m_list->item(0, 0)->text() == u"Beta" ? 0 : 1;
    // Changing the check state from code notifies the list just as a click on the box does.
    list.m_list->item(beta, 0)->setCheckState(Qt::Checked);
    int enabled = 0;
    // Beta weighs 1 and any other account 100, so a sum of 1 means Beta alone: 101 would be both,
    // 100 only Alpha, 0 none.
    for (const auto& p : manager->enumFromDisk())
        enabled += p.m_enabled ? (p.m_name == u"Beta" ? 1 : 100) : 0;
    EXPECT_EQ(enabled, 1);

    // Deleting asks first: any answer but the first button keeps the file.
    list.m_list->selectRow(0);
    // The answer is fed straight to the handler, with no dialog shown. The path of the file to
    // delete travels in the alert's custom object.
    AlertWindow answer;
    answer.setCustomObj(list.m_profiles[0]->m_profile->m_path);
    list.alertDidEnd(&answer, AlertWindow::kFirstButton + 1);
    EXPECT_EQ(manager->profileFiles().size(), 2);
    list.alertDidEnd(&answer, AlertWindow::kFirstButton);
    EXPECT_EQ(manager->profileFiles().size(), 1);
    EXPECT_EQ(list.m_list->rowCount(), 1);

    // With an empty folder there is no row to act on, and each action has to report that by
    // returning false.
    QTemporaryDir none;
    SIPAccountsManager noFiles(&host, none.path(), QString());
    AccountsListView nothing(&host, &noFiles);
    nothing.reload();
    EXPECT_FALSE(nothing.toggleActiveProfile());
    EXPECT_FALSE(nothing.editSelectedProfile());
    EXPECT_FALSE(nothing.deleteSelectedProfile());
}

// The list's buttons act on the chosen account: with none chosen they are off, not silently idle.
TEST_F(EditorTest, ListButtonsNeedAChosenAccount) {
    AccountsListView list(&host, manager.get());
    // Collects the texts of the enabled buttons, so an empty result means that all four are off.
    const auto enabled = [&list] {
        QStringList on;
        for (QPushButton* b : {list.m_btnEdit, list.m_btnRemove, list.m_btnReregister, list.m_btnRequestWM})
            if (b->isEnabled())
                on << b->text();
        return on;
    };
    list.reload();
    EXPECT_EQ(enabled(), QStringList()) << "an empty list";

    account("Alpha", true);
    list.reload();
    EXPECT_EQ(enabled().size(), 4) << "the first row is chosen at loading";
    list.m_list->clearSelection();
    EXPECT_EQ(enabled(), QStringList());
    list.m_list->selectRow(0);
    EXPECT_EQ(enabled().size(), 4);

    // The last account deleted: nothing left to act on.
    AlertWindow answer;
    // The path is taken from the list before the deletion, which reloads the rows by itself: no
    // reload() call follows.
    answer.setCustomObj(list.m_profiles[0]->m_profile->m_path);
    list.alertDidEnd(&answer, AlertWindow::kFirstButton);
    EXPECT_EQ(list.m_list->rowCount(), 0);
    EXPECT_EQ(enabled(), QStringList());
}

// One way of editing between opening and closing the window. `activeAtOpening` is saved as the
// profile's enabled flag, `edit` may be null for no change, and `what` names the case when a check
// fails.
struct RestartCase {
    const char* what;
    bool activeAtOpening;
    std::function<void(AccountsWindow&, SIPAccountsManager&)> edit;
    bool restart;
};

// Closing asks for a restart when the account was changed in a way that matters to the connection
// or calls, when none was active at opening, or when the user wants to register again. A new name
// alone does not.
TEST_F(EditorTest, RestartDecisionOnClose) {
    const RestartCase cases[] = {
        {"unchanged", true, nullptr, false},
        {"no account at opening", false, nullptr, true},
        {"name only", true,
         [](AccountsWindow& w, SIPAccountsManager&) { w.m_detailsView->m_edName->setText(u"Renamed"_qs); },
         false},
        {"password", true,
         [](AccountsWindow& w, SIPAccountsManager&) { w.m_detailsView->m_edPass->setText(u"other"_qs); },
         true},
        {"codec order", true,
         [](AccountsWindow& w, SIPAccountsManager&) {
             // Row 1 moved up swaps the first two codecs; the set stays the same, so order alone
             // must count as a change.
             w.m_audioCodecsView->m_list->setCurrentRow(1);
             w.m_audioCodecsView->moveSelected(-1);
         },
         true},
        {"re-register", true, [](AccountsWindow& w, SIPAccountsManager&) { w.m_bWantReregister = true; },
         true},
        {"active account unchecked", true,
         [](AccountsWindow&, SIPAccountsManager& m) {
             // An empty path with `enable` false names no file to activate and leaves no account
             // active.
             m.activateAccountFilenameByFilename(QString(), false);
         },
         true},
    };
    for (const RestartCase& c : cases) {
        // Each case has its own folder, host and manager, so edits do not leak into the next. The
        // window is declared last and therefore goes first.
        QTemporaryDir folder;
        FakeAccountsHost h;
        SIPAccountsManager m(&h, folder.path(), QString());
        SIPAccountProfile p;
        p.m_name = QStringLiteral("A");
        p.m_user = p.m_id = p.m_password = QStringLiteral("101");
        p.m_pbxlocalip = QStringLiteral("10.0.0.5");
        p.m_enabled = c.activeAtOpening;
        ASSERT_TRUE(p.save2());
        AccountsWindow w(&h, &m);
        // Run by hand because the window is not opened through the controller here; it fills the
        // list that the next steps rely on.
        w.onInitDialog(nullptr, QVariant());
        EXPECT_EQ(w.windowTitle(), u"T.accounts");
        ASSERT_EQ(w.m_accountsView->m_profiles.size(), 1u);
        w.showDetailsPage(w.m_accountsView->m_profiles[0]);
        EXPECT_EQ(w.windowTitle(), u"T.grp.account") << c.what;
        if (c.edit)
            c.edit(w, m);
        // The edits above only set widget texts, so the pages must hand their values back to the
        // profile before the comparison can see them.
        EXPECT_EQ(w.handBackAndDecideRestart(), c.restart) << c.what;
    }
}

TEST_F(EditorTest, PageTitlesFollowTheSlides) {
    account("A", true);
    AccountsWindow w(&host, manager.get());
    w.onInitDialog(nullptr, QVariant());
    QStringList titles;
    // Drops what opening the window logged, so that only saves made by the slides are counted.
    log.clear();
    w.showDetailsPage(w.m_accountsView->m_profiles[0]);
    titles << w.windowTitle();
    w.m_detailsView->m_btnAdvanced->click();
    titles << w.windowTitle();
    w.m_advancedView->m_btnBack->click();
    titles << w.windowTitle();
    w.m_detailsView->m_btnBack->click();
    titles << w.windowTitle();
    EXPECT_EQ(titles, QStringList({"T.grp.account", "T.prefs.lb.advanced", "T.grp.account", "T.accounts"}));
    // Four slides, but just two saves. The filter text must match the logged line letter for
    // letter.
    EXPECT_EQ(log.filter(u"ACC: account sucessfully saved"_qs).size(), 2);

    // One welcome-mail request until it is answered.
    int sent = 0;
    // Replaces the real request; returning true says that it was started. The second click is
    // swallowed while the first is pending, and the failure report opens the way for another,
    // which makes two.
    w.requestWelcomeMail = [&] {
        ++sent;
        return true;
    };
    w.m_accountsView->m_btnRequestWM->click();
    w.m_accountsView->m_btnRequestWM->click();
    EXPECT_EQ(sent, 1);
    w.onRequestWelcomeMailFailed(u"busy"_qs);
    w.m_accountsView->m_btnRequestWM->click();
    EXPECT_EQ(sent, 2);
}

TEST_F(EditorTest, OpensThroughTheWindowController) {
    account("A", true);
    registerAccountsWindow(&host, manager.get());
    ModalWindow* w = ModalWindowController::doModeless(QStringLiteral("AccountsWindow"), QVariant());
    ASSERT_NE(w, nullptr);
    auto* accounts = qobject_cast<AccountsWindow*>(w);
    ASSERT_NE(accounts, nullptr);
    EXPECT_EQ(accounts->m_accountsView->m_profiles.size(), 1u);
    EXPECT_EQ(w->windowTitle(), u"T.accounts");
    w->closeImmediately();
    // The fake host records the calls it gets, so an empty list shows that closing asked nothing
    // of it.
    EXPECT_TRUE(host.calls.isEmpty());  // the same account, unchanged: no restart
    // The registration outlives the test, but the host and manager given to it do not, so it must
    // be withdrawn here.
    ModalWindowController::unregisterWindow(QStringLiteral("AccountsWindow"));
}

// Draws the details page without showing the window. QP_ACCOUNTS_PNG may name a file to keep the
// picture in; when it is unset, the test only checks that drawing yields an image.
TEST_F(EditorTest, RenderDetailsPage) {
    AccountHandle a = account("Alice Example", true);
    AccountsWindow w(&host, manager.get());
    w.onInitDialog(nullptr, QVariant());
    w.resize(460, 420);
    w.showDetailsPage(w.m_accountsView->m_profiles[0]);
    const QString out = qEnvironmentVariable("QP_ACCOUNTS_PNG");
    if (!out.isEmpty())
        w.grab().save(out);
    EXPECT_FALSE(w.grab().isNull());
}

}  // namespace
