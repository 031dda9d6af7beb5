// The display panel: what a number resolves to, the owner line's call states, the line status and the timer.
#include "app/core/ImageStore.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/RecentNotices.h"
#include "app/mainwindow/UiMenus.h"
#include "app/mainwindow/tests/DisplayFixture.h"
#include "app/model/NSBridge.h"
#include "testing/Contrast.h"

#include <QListView>

namespace {

struct Resolution {
    const char* what;
    QString number;
    std::function<ContactPtr()> contact;  // the lookup's answer, or none
    QString remoteName, remoteExt;        // of the owner line, in a call
    QString name, company, group;
    bool known;
};

}  // namespace

TEST_F(DisplayTest, ResolvesTheNumberShown) {
    std::vector<BridgePtr> bridges;  // a contact holds its bridge weakly
    auto bridged = [&bridges](bool local) {
        auto c = contact("Ann", "Lee");
        auto b = bridges.emplace_back(std::make_shared<NSBridge>());
        b->m_bLocal = local;
        b->m_name = "Paris";
        c->setBridge(b);
        return c;
    };
    const Resolution cases[] = {
        {"file playback", "PlayFile", nullptr, "", "", "", mw::tr(".playfile.info"), "", true},
        {"barge-in", "Barge In", nullptr, "", "", "", mw::tr(".bargein.info"), "", true},
        {"contact with a company", "201", [] { return contact("Ann", "Lee", "Acme"); }, "", "", "Ann Lee",
         "Acme", "", true},
        {"company of a remote bridge", "201", [&] { return bridged(false); }, "", "", "Ann Lee", "Paris", "",
         true},
        {"the local PBX is no company", "201", [&] { return bridged(true); }, "", "", "Ann Lee", "", "",
         true},
        // Not known: the line's remote name (none while idle) takes the name's place.
        {"deleted extension", "201",
         [] {
             auto c = contact("Ann", "Lee");
             c->bExtensionDeleted = true;
             return c;
         },
         "", "", "", "", "", false},
        {"matched in another form, with its source", "0170123",
         [] {
             auto c = contact("Ann", "Lee", "Acme");
             c->setStrMatchNumber("+49170123");
             c->setStrMatchSource("Mobile");
             return c;
         },
         "", "", "Ann Lee", "Acme", "(Mobile)", true},
        {"source fills an empty company", "0170123",
         [] {
             auto c = contact("Ann", "Lee");
             c->setStrMatchSource("Mobile");
             return c;
         },
         "", "", "Ann Lee", "(Mobile)", "", true},
        {"unknown caller named by the call", "301", nullptr, "Bob Stone", "301x", "Bob Stone", "", "", false},
        {"remote name equal to its extension", "301", nullptr, "301", "301", "", "", "", false},
        {"a contact and the caller's own name", "201", [] { return contact("Ann", "Lee"); }, "Reception",
         "201", "Ann Lee", "Reception", "", true},
    };
    for (const Resolution& c : cases) {
        SCOPED_TRACE(c.what);
        session.contact = c.contact ? QVariant::fromValue(c.contact()) : QVariant();
        line.remoteNameText = c.remoteName;
        line.remote = c.remoteExt;
        line.status = c.remoteName.isEmpty() ? 0 : 2;
        line.typing = c.remoteName.isEmpty();
        display->setOwnerLine(&line);
        EXPECT_EQ(display->setUserNumber(c.number, true), c.known);
        EXPECT_EQ(display->m_lbUserName->text(), c.name);
        EXPECT_EQ(display->m_lbCompany->text(), c.company);
        EXPECT_EQ(display->m_lbGroup->text(), c.group);
        EXPECT_EQ(line.resolvedName, c.name);
    }
}

// A long company shrinks only to the readable size, then is cut with an ellipsis and shows whole in its
// tooltip (it used to shrink to 6 points); a short one keeps its size and has no tooltip.
TEST_F(DisplayTest, ALongCompanyStaysReadableAndIsCutWithItsFullNameInTheTooltip) {
    const QString longName = "Northern Regional Wholesale Distribution and Logistics Company Limited";
    session.contact = QVariant::fromValue(contact("Ann", "Lee", longName));
    display->setOwnerLine(&line);
    display->setUserNumber("201", true);
    FancyLabel* company = display->m_lbCompany;
    EXPECT_GE(mw::fontSize(company->font()), CompactDisplayView::kReadableFloor);
    EXPECT_TRUE(company->text().endsWith(QChar(0x2026))) << company->text().toStdString();
    EXPECT_LE(company->fontMetrics().horizontalAdvance(company->text()), company->width());
    EXPECT_EQ(company->toolTip(), longName);
    EXPECT_EQ(company->fullText(), longName);

    session.contact = QVariant::fromValue(contact("Ann", "Lee", "Acme"));
    display->setUserNumber("201", true);
    EXPECT_EQ(company->text(), "Acme");
    EXPECT_EQ(mw::fontSize(company->font()), 11);
    EXPECT_TRUE(company->toolTip().isEmpty());
}

TEST_F(DisplayTest, TypingShowsTheNumberAndAsksForMatchesNotTheName) {
    idleLine();
    knowContact(contact("Ann", "Lee"));
    host.calls.clear();
    display->setUserNumber("201", true);
    EXPECT_EQ(host.calls, QStringList({"search [201] 1", "numberChanged empty=0 known=1"}));
    EXPECT_TRUE(display->m_lbUserName->isHidden()) << "typing hides the call's labels";
    EXPECT_FALSE(display->m_compactNumberFrame->isHidden());
    EXPECT_TRUE(display->m_edUserPlaceholder->isHidden());
    EXPECT_TRUE(display->m_imgPuppet->image().isNull());

    display->setUserNumber("", false);
    EXPECT_TRUE(display->drawsLogo());
    EXPECT_FALSE(display->m_edUserPlaceholder->isHidden()) << "the logo look shows the hint";
}

TEST_F(DisplayTest, PictureAlphaInACall) {
    knowContact(contact("Ann", "Lee"));
    lineState(2, "201");
    EXPECT_DOUBLE_EQ(display->m_imgPuppet->opacity(), hub.m_fAnonymousPictureAlpha)
        << "no picture: the default";
    auto withPhoto = contact("Ann", "Lee");
    QImage photo(8, 8, QImage::Format_ARGB32);
    photo.fill(Qt::red);
    withPhoto->setImage(photo);
    knowContact(withPhoto);
    lineState(2, "201");
    EXPECT_FALSE(display->m_imgPuppet->image().isNull());
    EXPECT_DOUBLE_EQ(display->m_imgPuppet->opacity(), hub.m_fUserPictureAlpha);
}

// Without a photo a named contact and an unnamed number show a plain person; only a caller who hides the
// number shows the incognito picture.
TEST_F(DisplayTest, TheIncognitoPictureIsForHiddenCallersOnly) {
    hub.m_imgCaller = ImageStore::named("caller");
    hub.m_imgAnonymous = ImageStore::named("anonymous");
    ASSERT_FALSE(hub.m_imgCaller.isNull());
    ASSERT_NE(hub.m_imgCaller.toImage(), hub.m_imgAnonymous.toImage());
    const struct {
        const char* number;
        bool named;
        bool hidden;
    } cases[] = {{"201", true, false},
                 {"+44 20 7946 0000", false, false},
                 {"anonymous", false, true},
                 {"sip:anonymous@anonymous.invalid", false, true},
                 {"Restricted", false, true}};
    for (const auto& [number, named, hidden] : cases) {
        SCOPED_TRACE(number);
        if (named)
            knowContact(contact("Ann", "Lee"));
        else
            session.contact = QVariant();
        lineState(0);
        lineState(4, number);
        const QImage shown = display->m_imgPuppet->image().toImage();
        EXPECT_EQ(shown, (hidden ? hub.m_imgAnonymous : hub.m_imgCaller).toImage());
    }
}

namespace {

struct LineCase {
    int status;
    int transferMode;
    QString remote;
    bool numberShown;    // the remote extension is shown
    bool callLabels;     // name/number/duration labels visible
    bool keyboardShown;  // the main view was asked to show the dial pad
};

}  // namespace

TEST_F(DisplayTest, LineStates) {
    const LineCase cases[] = {
        {2, 0, "201", true, true, true},     // connected
        {7, 0, "201", true, true, true},     // held by the far end
        {6, 0, "201", true, true, true},     // held by us
        {6, 1, "201", false, false, false},  // held for a transfer: the target is being typed
        {4, 0, "201", true, true, true},     // ringing
        {8, 0, "", true, true, true},        // intercom, even without a number
        {5, 0, "201", true, true, true},     // dialing
        {5, 0, "", false, false, false},     // dialing, nothing to show yet
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(QString("status %1 mode %2 remote [%3]")
                         .arg(c.status)
                         .arg(c.transferMode)
                         .arg(c.remote)
                         .toStdString());
        hub.m_nTransferMode = 0;
        lineState(0);
        hub.m_nTransferMode = c.transferMode;
        line.duration = 65;
        log.clear();
        lineState(c.status, c.remote);
        EXPECT_EQ(typed(), c.numberShown ? c.remote : QString());
        EXPECT_EQ(display->isDisplayEnabled(), c.transferMode == 0);
        EXPECT_EQ(!display->m_lbUserNumber->isHidden(), c.callLabels);
        EXPECT_EQ(log.count("main.startupShowKeyboard") > 0, c.keyboardShown);
        if (c.status == 2 || c.status == 7 || (c.status == 6 && c.transferMode == 0)) {
            EXPECT_EQ(display->m_lbCallDuration->text(), "01:05");
            EXPECT_FALSE(display->m_lbCallDuration->isHidden());
        }
    }
}

// A call's closing text (how it ended, why it failed) shows whole as a notice for at least three seconds,
// however long it is, while the field already says what the line is now.
TEST_F(DisplayTest, ACallsClosingTextIsANoticeAndTheFieldTellsTheLineNow) {
    for (const QString& closing :
         {QStringLiteral("Call ended, 1 min 5 s"), QStringLiteral("Service unavailable (503)"),
          QStringLiteral("Call failed: the next server did not answer (504)")}) {
        SCOPED_TRACE(closing.toStdString());
        lineState(2, "201");
        lines.activeStatus = "Registered";
        line.statusText = closing;
        lineState(1);
        EXPECT_TRUE(display->drawsLogo());
        EXPECT_NO_FATAL_FAILURE(expectNoticeWhole(closing));
        EXPECT_EQ(display->m_lbLineStatus->text(), "Registered");
        loop.advance(CompactDisplayView::kNoticeShortest - std::chrono::milliseconds(1));
        EXPECT_EQ(noticeShown(), closing);
        loop.advance(CompactDisplayView::kNoticeLongest);
        EXPECT_EQ(noticeShown(), QString());
    }
}

TEST_F(DisplayTest, FailedTransferPlaysBusyAndLeavesTransferModeAfterTwoSeconds) {
    hub.m_lineManager.reset(new FakeLineManager(log));
    hub.m_nTransferMode = 1;
    line.transfer = 3;
    line.statusText = "Transfer failed";
    audio.calls.clear();
    lineState(6, "201");
    EXPECT_EQ(line.transfer, 0);
    EXPECT_EQ(audio.calls, QStringList({"callingStop", "busyStart"}));
    EXPECT_EQ(display->m_lbLineStatus->text(), "Transfer failed");
    loop.advance(std::chrono::milliseconds(1900));
    EXPECT_EQ(hub.m_nTransferMode, 1);
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(hub.m_nTransferMode, 0);
    EXPECT_EQ(log.count("lines.UIExitTransferCallMode keep=0"), 1);
}

TEST_F(DisplayTest, CallTimerTexts) {
    const std::pair<qint64, const char*> cases[] = {{-1, ""},        {0, "00:00"},       {59, "00:59"},
                                                    {3599, "59:59"}, {3600, "01:00:00"}, {3725, "01:02:05"}};
    lineState(2, "201");
    for (const auto& [seconds, text] : cases) {
        line.duration = seconds;
        display->gdOnTimer();
        EXPECT_EQ(display->m_lbCallDuration->text(), QString(text)) << seconds;
    }
}

TEST_F(DisplayTest, LineStatusText) {
    idleLine();
    lines.activeStatus = "Registered";
    display->renderLineStatus();
    EXPECT_EQ(display->m_lbLineStatus->text(), "Registered");

    audio.changing = true;
    display->gdOnAudioDeviceChanged();
    EXPECT_EQ(display->m_lbLineStatus->text(), mw::tr(".audio.changing"));
    audio.changing = false;

    lines.activeStatus.clear();
    line.statusText = "Dialing 201";
    display->renderLineStatus();
    EXPECT_EQ(display->m_lbLineStatus->text(), "Dialing 201")
        << "the line's own text when the manager has none";

    // An API error before the engine runs stays appended until a report without the error.
    display->gdOnQKConnectionStatusChanged("Login failed", true, false);
    EXPECT_EQ(display->m_lbLineStatus->text(), "Login failed");
    loop.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(display->m_lbLineStatus->fullText(), "Dialing 201 (Login failed)");
    EXPECT_EQ(display->gdStateGetLineStatus().text, "Dialing 201 (Login failed)")
        << "the state keeps it whole";
    display->gdOnQKConnectionStatusChanged("Connected", false, true);
    display->renderLineStatus();
    EXPECT_EQ(display->m_lbLineStatus->text(), "Dialing 201");

    display->gdOnSIPEngineStarted();
    display->gdOnQKConnectionStatusChanged("Login failed", true, false);
    EXPECT_EQ(display->m_lbLineStatus->text(), "Dialing 201") << "shown only before the engine runs";

    display->gdOnSIPEngineStopped("No TLS certificates");
    EXPECT_EQ(display->m_lbLineStatus->text(), "No TLS certificates");
}

// A notice (a PBX command that failed, a registration asked for) shows whole over the call's rows, for three
// seconds and the time it takes to read, while the field goes on showing the line's own texts; the user's
// next key or a call's state ends it.
TEST_F(DisplayTest, ANoticeShowsWholeForAsLongAsItTakesToRead) {
    idleLine();
    lines.activeStatus = "Registered";
    display->gdOnSIPEngineStarted();
    display->renderLineStatus();
    // The PBX's reason at 60 characters, as the API's refusal brings it.
    const QString reason = QStringLiteral("Not allowed while the queue is closed at night; try tomorrow");
    ASSERT_EQ(reason.size(), 60);
    const QString refusal = QStringLiteral("Refused: %1").arg(reason);
    display->gdShowNotice(refusal);
    EXPECT_NO_FATAL_FAILURE(expectNoticeWhole(refusal));
    lines.activeStatus = "Registering";
    display->renderLineStatus();
    EXPECT_EQ(display->m_lbLineStatus->text(), "Registering") << "the field is the line's";
    // Three seconds to see it and more to read it: a sentence of this length stays over five.
    loop.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(noticeShown(), refusal);
    loop.advance(CompactDisplayView::kNoticeLongest);
    EXPECT_EQ(noticeShown(), QString());

    // The longest reason the display takes from the PBX (120 characters) is whole too, over the counters.
    const QString longest =
        QStringLiteral("Refused: %1").arg(QString(reason + QLatin1Char(' ') + reason).left(120));
    display->gdShowNotice(longest);
    EXPECT_NO_FATAL_FAILURE(expectNoticeWhole(longest));
    loop.advance(CompactDisplayView::kNoticeLongest);

    // A second notice waits until the first has had its shortest time (it used to wipe it at once), then
    // has its own whole time; the first one's end does not cut it short.
    display->gdShowNotice("first");
    loop.advance(std::chrono::milliseconds(2000));
    display->gdShowNotice("second");
    loop.advance(CompactDisplayView::kNoticeShortest - std::chrono::milliseconds(2001));
    EXPECT_EQ(noticeShown(), "first");
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(noticeShown(), "second");
    loop.advance(CompactDisplayView::noticeTime("second") - std::chrono::milliseconds(1));
    EXPECT_EQ(noticeShown(), "second");
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(noticeShown(), QString());

    // The user's next key ends it, and so does a call that needs the rows.
    display->gdShowNotice("third");
    type("5");
    EXPECT_EQ(noticeShown(), QString());
    display->gdShowNotice("fourth");
    line.statusText = "Ringing";
    lineState(4, "201");
    EXPECT_EQ(noticeShown(), QString());
    EXPECT_EQ(display->m_lbLineStatus->text(), "Ringing");
}

// A notice that shows whole stays three seconds and 50 ms a character, twelve seconds at most, on the clock.
TEST_F(DisplayTest, ANoticeStaysThreeSecondsAndFiftyMillisecondsACharacterUpToTwelve) {
    idleLine();
    // Wide enough that the longest shows whole.
    display->resize(2 * display->width(), display->height());
    const auto words = [](qsizetype n) { return QStringLiteral("abcd ").repeated(n).left(n); };
    const struct {
        qsizetype length;
        int ms;
    } cases[] = {{4, 3200}, {61, 6050}, {179, 11950}, {191, 12000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const QString text = words(c.length);
        display->gdShowNotice(text);
        ASSERT_EQ(noticeShown(), text) << "shown whole";
        loop.advance(std::chrono::milliseconds(c.ms - 1));
        EXPECT_EQ(noticeShown(), text);
        loop.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(noticeShown(), QString());
    }
}

// A reason of 400 characters from the PBX: the notice shows what fits, cut after a word, and stays while
// time passes and the display is clicked elsewhere; its tooltip holds it whole and a click on it opens it
// whole in a pop-up that Escape closes.
TEST_F(DisplayTest, ALongNoticeShowsItsStartAndOpensWhole) {
    idleLine();
    const QString reason = QStringLiteral("Not allowed while the queue is closed at night; try tomorrow. ")
                               .repeated(7)
                               .left(399) +
                           QLatin1Char('!');
    ASSERT_EQ(reason.size(), 400);
    const QString refusal = QStringLiteral("Refused: ") + reason;
    display->gdShowNotice(refusal);
    auto* notice = display->findChild<QLabel*>(QStringLiteral("displayNotice"));
    ASSERT_TRUE(notice);
    const QString start = noticeShown();
    ASSERT_TRUE(start.endsWith(QChar(0x2026))) << start.toStdString();
    EXPECT_TRUE(refusal.startsWith(start.chopped(1))) << start.toStdString();
    EXPECT_GE(start.size(), 100) << "as much as fits";
    EXPECT_TRUE(display->rect().contains(notice->geometry()));
    EXPECT_GE(notice->contentsRect().height(), notice->heightForWidth(notice->width()) - 4);
    EXPECT_EQ(notice->toolTip(), refusal);
    EXPECT_EQ(display->noticeText(), refusal);

    loop.advance(2 * CompactDisplayView::kNoticeLongest);
    EXPECT_EQ(noticeShown(), start) << "not read yet";
    // A click in the display that is not on the notice: the logo bar, the status row.
    for (const QPoint at : {QPoint(100, 8), QPoint(display->width() - 40, 27)}) {
        QTest::mouseClick(display, Qt::LeftButton, {}, at);
        settle();
        EXPECT_EQ(noticeShown(), start) << at.x() << "," << at.y();
    }

    QTest::mouseClick(notice, Qt::LeftButton, {}, notice->rect().center());
    auto* whole = display->findChild<QLabel*>(QStringLiteral("displayNoticeWholeText"));
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->isVisible());
    EXPECT_EQ(whole->text(), refusal);
    EXPECT_GE(whole->height(), whole->heightForWidth(whole->width()) - 4) << "every line of it";
    EXPECT_GE(mw::fontSize(whole->font()), CompactDisplayView::kReadableFloor);
    EXPECT_GE(testing_colours::contrast(whole->palette().color(QPalette::WindowText),
                                        whole->window()->palette().color(QPalette::Window)),
              4.5);
    EXPECT_EQ(noticeShown(), QString()) << "read: the line makes way";
    QTest::keyClick(whole->window(), Qt::Key_Escape);
    EXPECT_FALSE(whole->isVisible());
}

// Notices that went before they were read stay whole in the display's recent notices, newest first, one item
// of the display menu away: a cut one a key ended, one waiting that the key dropped, a cut one a later notice
// replaced. The list's pop-up shows every row whole at the notice's size and colours.
TEST_F(DisplayTest, NoticesGoneUnreadStayWholeInTheRecentNotices) {
    idleLine();
    const auto reason = [](const QString& why) {
        return (QStringLiteral("Refused: ") + (why + QStringLiteral(" ")).repeated(20)).left(409);
    };
    const QString typedOver = reason(QStringLiteral("Not allowed while the queue is closed at night."));
    const QString waiting = QStringLiteral("Registered again");
    const QString replaced = reason(QStringLiteral("The extension is not yours to log in to the queue."));
    const QString later = QStringLiteral("Call forwarding is off");

    display->gdShowNotice(typedOver);
    ASSERT_TRUE(noticeShown().endsWith(QChar(0x2026))) << "cut";
    display->gdShowNotice(waiting);
    key(Qt::Key_5);
    ASSERT_EQ(noticeShown(), QString()) << "a key ends the notice and those waiting";
    key(Qt::Key_Backspace);

    display->gdShowNotice(replaced);
    ASSERT_TRUE(noticeShown().endsWith(QChar(0x2026))) << "cut";
    loop.advance(CompactDisplayView::kNoticeShortest);
    display->gdShowNotice(later);
    ASSERT_EQ(noticeShown(), later) << "the later notice took its place";

    const QStringList recent{later, replaced, waiting, typedOver};
    EXPECT_EQ(display->recentNotices().texts(), recent);

    ui::validateMenu(display->m_ctxMenuEdit,
                     [this](QAction* a, int tag) { display->validateMenuItem(a, tag); });
    QAction* item = ui::itemWithTag(display->m_ctxMenuEdit, 32);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(ui::shownTitle(item->text()), mw::tr(".display.notices") + "...");
    item->trigger();
    auto* list = display->findChild<QListView*>(QStringLiteral("displayNoticesList"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(noticeShown(), QString()) << "read in the list: the line makes way";
    QStringList rows;
    int tallest = 0;
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        const QModelIndex index = list->model()->index(r, 0);
        rows << index.data().toString();
        const QRect bound(0, 0, list->viewport()->width(), 1 << 20);
        const int need =
            QFontMetrics(list->font()).boundingRect(bound, Qt::TextWordWrap, rows.last()).height();
        EXPECT_GE(list->visualRect(index).height(), need) << "row " << r << " whole";
        tallest = std::max(tallest, need);
    }
    EXPECT_EQ(rows, recent);
    EXPECT_GE(list->viewport()->height(), tallest) << "a whole reason fits the list's window";
    EXPECT_GE(mw::fontSize(list->font()), CompactDisplayView::kReadableFloor);
    EXPECT_GE(testing_colours::contrast(list->palette().color(QPalette::WindowText),
                                        list->palette().color(QPalette::Base)),
              4.5);
    QTest::keyClick(list->window(), Qt::Key_Escape);
    EXPECT_FALSE(list->isVisible());
}

// The recent notices keep the last twenty, newest first, each whole up to the display's longest notice; one
// that comes again moves to the top.
TEST(RecentNoticesTest, KeepsTheLastTwentyWholeNewestFirst) {
    RecentNotices model;
    for (int i = 1; i <= RecentNotices::kKept + 5; ++i)
        model.add(QStringLiteral("Notice %1").arg(i));
    ASSERT_EQ(model.rowCount(), RecentNotices::kKept);
    EXPECT_EQ(model.texts().first(), "Notice 25");
    EXPECT_EQ(model.texts().last(), "Notice 6");
    model.add(QStringLiteral("  Notice 10 "));
    EXPECT_EQ(model.texts().first(), "Notice 10") << "moved, not copied";
    EXPECT_EQ(model.rowCount(), RecentNotices::kKept);
    model.add(QStringLiteral(" "));
    EXPECT_EQ(model.texts().first(), "Notice 10") << "nothing to keep";
    const QString huge = QString(2000, QLatin1Char('x'));
    model.add(huge);
    EXPECT_EQ(model.texts().first().size(), RecentNotices::kText);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), model.texts().first());
}

// The field tells the status of the line shown: a free line opened beside a held call is not "On hold".
TEST_F(DisplayTest, TheFieldTellsTheLineShownNotTheOneBefore) {
    line.statusText = "On hold";
    lineState(6, "201");
    EXPECT_EQ(display->m_lbLineStatus->text(), "On hold");
    // The user opens a free line: it has no text of its own, the manager has its account's.
    lines.activeStatus = "Ready";
    line.statusText.clear();
    lineState(0, QString(), true);
    EXPECT_EQ(display->m_lbLineStatus->text(), "Ready");
    // An idle line made current with its account's text is no notice.
    line.statusText = "Ready";
    lineState(0);
    EXPECT_EQ(noticeShown(), QString());
}

TEST_F(DisplayTest, AccountChange) {
    display->gdOnQKAccountNameChanged();
    EXPECT_EQ(display->m_lbProfileStatus->text(), "Office");
    EXPECT_EQ(display->m_lbLineStatus->text(), mw::tr(".msg.readcfg"));

    struct Reprovisioning : FakeAccounts {
        using FakeAccounts::FakeAccounts;
        bool isReprovisioning() const override { return true; }
    } reprovisioning(log);
    hub.m_accountsManager = &reprovisioning;
    display->gdOnQKAccountNameChanged();
    EXPECT_EQ(display->m_lbLineStatus->text(), mw::tr(".reprovisioning"));

    struct Offline : FakeNetwork {
        using FakeNetwork::FakeNetwork;
        NetworkState current() const override { return NetworkState{}; }
    } offline(log);
    hub.m_networkManager = &offline;
    display->gdOnQKAccountNameChanged();
    EXPECT_EQ(display->m_lbLineStatus->text(), mw::tr(".msg.nonetwork"));
    hub.m_networkManager = &network;
    hub.m_accountsManager = &accounts;

    idleLine();
    accounts.active = false;
    display->gdOnQKAccountNameChanged();
    EXPECT_EQ(lines.calls.filter("releaseLine").size(), 1);
    EXPECT_EQ(lineLog.count("line.buttonIdle"), 1);
}

TEST_F(DisplayTest, StateHandOverBetweenDisplays) {
    idleLine();
    display->gdOnQKStatusChanged("Available");
    display->m_lbLineStatus->setText("Registered");
    CompactDisplayView other;
    other.gdSetOwnerLine(display->gdGetOwnerLine());
    other.gdStateSetQKStatus(display->gdStateGetQKStatus());
    other.gdStateSetLineStatus(display->gdStateGetLineStatus());
    other.gdStateSetAccountName(display->gdStateGetAccountName());
    EXPECT_EQ(other.gdGetOwnerLine(), &line);
    EXPECT_EQ(other.m_lbQKStatus->text(), "Available");
    EXPECT_EQ(other.m_lbLineStatus->text(), "Registered");
    EXPECT_EQ(other.m_lbProfileStatus->text(), "Office") << "read afresh";
    other.gdStateSetLineStatus(std::nullopt);
    EXPECT_EQ(other.m_lbLineStatus->text(), "Registered");
}

TEST_F(DisplayTest, PlacementAndSlot) {
    EXPECT_EQ(hub.m_display.object(), display);
    EXPECT_EQ(display->geometry(), QRect(0, 0, 279, CompactDisplayView::kHeight));
    EXPECT_DOUBLE_EQ(display->gdGetCompactSearchWidth(), display->m_compactNumberFrame->width() + 4);
    display->gdRemoveDisplay();
    EXPECT_FALSE(hub.m_display);
    EXPECT_EQ(display->parentWidget(), nullptr);
}
