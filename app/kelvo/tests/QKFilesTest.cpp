// Voicemails, recordings, the file cache, greetings and the welcome e-mail against the fake PBX.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/core/DataFolder.h"
#include "app/kelvo/QKViews.h"
#include "app/kelvo/tests/KelvoFixture.h"

using namespace Kelvo::Notifications;

namespace {

// One object plays all four views, so a single fixture member can fill every slot the tests need.
// Outcomes are turned into short strings in one list, which lets a test compare the complete
// sequence of callbacks and notice an extra one. Voicemails, files and greetings are kept as
// values for closer checks.
class RecordingViews : public QKVoicemailsView,
                       public QKRecordingsView,
                       public QKGreetingsView,
                       public QKWelcomeMailView {
public:
    QStringList calls;
    std::vector<NSVoicemail> voicemails;
    std::vector<SoundFile> files;
    std::optional<Greetings> greetings;

    // Each notification replaces the previous list, so this holds the latest state and not a
    // history.
    void onQKGotVoicemails(const std::vector<NSVoicemail>& v) override { voicemails = v; }
    // Voicemail and recording files go into the same list, in order of arrival.
    void onQKGotVoicemailFile(const SoundFile& f) override { files.push_back(f); }
    void onQKGotRecordingFile(const SoundFile& f) override { files.push_back(f); }
    void onQKGotRecordings(const QStringList& names, const QString& own) override {
        calls << "recordings:" + names.join(',') + "@" + own;
    }
    void onQKGetRecordingsFailed(const QString& m) override { calls << "listfail:" + m; }
    void onQKDeleteRecordingFailed(const QString& m) override {
        // A null reason is written out as "null", since appending it to the prefix would look the
        // same as an empty reason.
        calls << (m.isNull() ? QStringLiteral("delfail:null") : "delfail:" + m);
    }
    void onQKRecordingDeleted() override { calls << "deleted"; }
    void onGotList(const QStringList& names) override { calls << "greetinglist:" + names.join(','); }
    void onGotGreetings(const Greetings* g) override {
        calls << (g ? "greetings" : "greetings:none");
        // The pointer may be null, which means no greetings. The content is copied so that nothing
        // here depends on the pointer after the call returns.
        greetings = g ? std::optional<Greetings>(*g) : std::nullopt;
    }
    void onRequestWelcomeMailOK() override { calls << "mail:ok"; }
    void onRequestWelcomeMailFailed(const QString& r) override {
        calls << (r.isNull() ? QStringLiteral("mail:fail:null") : "mail:fail:" + r);
    }
};

// Hands the voicemail box of own-extension records to the session, as the own-extension handler does.
class VoicemailHandlers : public RecordingHandlers {
public:
    void onPushed(QKSession& s, const GenericMessage& msg, bool first) override {
        // The base class goes first, so the push is already recorded in pushes when the session
        // reacts to the voicemail box.
        RecordingHandlers::onPushed(s, msg, first);
        // Own-extension records may come without a box. Those must not reach the session as an
        // empty voicemail list.
        if (msg.has_myinfo() && msg.myinfo().has_voicemailbox()) {
            s.onGotVoicemails(msg.myinfo().voicemailbox(), msg.myinfo().voicemailbox().action());
        }
    }
};

// Runs the session against the fake PBX with a temporary data folder. When a test body starts, the
// login burst is over, two voicemails are known (one of them new) and the call list is empty.
class FilesTest : public KelvoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        // Has to be set before the data folder is created and the session starts, as the cache
        // paths checked below are expected under this directory.
        qputenv("QORPHONE_DATA_DIR", dataDir.path().toUtf8());
        ASSERT_TRUE(DataFolder::ensure());
        KelvoTest::SetUp();
        // The slots are a process-wide singleton. They point into this fixture, which is why
        // TearDown resets them.
        QKViewSlots& v = QKViewSlots::instance();
        v.voicemails = &views;
        v.recordings = &views;
        v.greetings = &views;
        v.mainView = &views;
        // Voicemail 7 is new and 8 is not, so the count of new voicemails starts at 1.
        pbx.state().voicemails = {{7, "vm7.wav", "102", 4000, true, {}}, {8, "vm8.wav", "103", 0, false, {}}};
        // Files are keyed by folder number and name: 0 is where the voicemail download looks, 1
        // where the recording download looks.
        pbx.state().files[{0, "vm7.wav"}] = "RIFF-seven";
        pbx.state().files[{1, "rec1.wav"}] = "RIFF-rec";
        pbx.state().recordings = {"rec1.wav", "rec2.wav"};
        startSession();
        // Installed before the login is waited for, so that the voicemail box pushed during login
        // is already passed on to the session.
        session->setHandlers(&vmHandlers);
        ASSERT_TRUE(loggedInAndStarted());
        // The first-login burst ends with the recordings listing and the local bridge's full record, which
        // comes over the stream in its own time: applied later, it lists the greetings of a case that opened
        // their window.
        ASSERT_TRUE(pump([&] {
            // Waits for the effects of the burst one by one. The reference count of 1 is the sign
            // used throughout these tests that no command is holding the session any more.
            return views.voicemails.size() == 2 && vmHandlers.answers.contains("GetFolder:216") &&
                   std::any_of(vmHandlers.pushes.begin(), vmHandlers.pushes.end(),
                               [](const RecordingHandlers::Push& p) { return p.id == 208; }) &&
                   session->refCount() == 1;
        }));
        views.calls.clear();
    }
    void TearDown() override {
        // Done first, so nothing that happens while the session is taken down can call into the
        // views.
        QKViewSlots::instance() = QKViewSlots();
        KelvoTest::TearDown();
        qunsetenv("QORPHONE_DATA_DIR");
    }

    QString cached(const QString& name, int folder = FolderVoiceMail) const {
        return session->pathForRecordingsFile(folder, name);
    }
    bool settled() {
        return pump([&] { return session->refCount() == 1; });
    }

    QTemporaryDir dataDir;
    RecordingViews views;
    VoicemailHandlers vmHandlers;
};

// An absent isNew is not the same as false: an update without the field has to leave the entry's
// state alone, so nullopt skips the setter. The duration works alike.
VoiceMail item(int id, ActionType action, std::optional<bool> isNew, std::optional<int> durationMs = {}) {
    VoiceMail v;
    v.set_id(id);
    v.set_action(action);
    if (isNew) {
        v.set_isnew(*isNew);
    }
    if (durationMs) {
        v.set_duration(*durationMs);
    }
    return v;
}

}  // namespace

// The cases run on one session and build on each other, so their order matters. Starting from 7
// (new) and 8, the count of new ones goes 1, 2, 2, 1, 2, 1: entry 9 arrives new, 7 is read, 8
// becomes new once despite two updates, then 8 is deleted.
TEST_F(FilesTest, VoicemailUpdates) {
    EXPECT_EQ(session->getNewVoicemailsCount(), 1);
    struct Case {
        const char* what;
        std::vector<VoiceMail> items;
        std::vector<int> ids;
        int fresh;
    } cases[] = {
        {"deleted unknown id changes nothing", {item(99, Deleted, true)}, {7, 8}, 1},
        {"updated unknown id is appended", {item(9, Updated, true)}, {7, 8, 9}, 2},
        {"update without IsNew keeps the entry", {item(7, Updated, std::nullopt)}, {7, 8, 9}, 2},
        {"IsNew cleared", {item(7, Updated, false)}, {7, 8, 9}, 1},
        {"IsNew set twice counts once", {item(8, Updated, true), item(8, Updated, true)}, {7, 8, 9}, 2},
        {"deleting a new one", {item(8, Deleted, std::nullopt)}, {7, 9}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoiceMails box;
        box.set_action(Updated);
        for (const VoiceMail& v : c.items) {
            *box.add_items() = v;
        }
        session->onGotVoicemails(box, Updated);
        std::vector<int> ids;
        for (const NSVoicemail& v : views.voicemails) {
            ids.push_back(v.m_recid);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(session->getNewVoicemailsCount(), c.fresh);
    }
    VoiceMails empty;
    empty.set_action(FullUpdate);
    // A full update replaces the list, so an empty one must remove what is left and bring the
    // count back to zero.
    session->onGotVoicemails(empty, FullUpdate);
    EXPECT_TRUE(session->voicemails().empty());
    EXPECT_EQ(session->getNewVoicemailsCount(), 0);
}

// Milliseconds become whole seconds, rounded down, but anything above zero counts as at least one
// second: 1 and 999 give 1, 65500 gives 65, and only 0 stays 0.
TEST_F(FilesTest, VoicemailDurationsInSeconds) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {65500, 65}};
    VoiceMails box;
    box.set_action(FullUpdate);
    for (const auto& [ms, s] : cases) {
        *box.add_items() = item(ms + 1, FullUpdate, false, ms);
    }
    session->onGotVoicemails(box, FullUpdate);
    // The loop below indexes the list by case, so the sizes must match first. It also relies on
    // the order of the box being kept.
    ASSERT_EQ(session->voicemails().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(session->voicemails()[i].m_nDuration, cases[i].second) << cases[i].first << " ms";
    }
}

// Neither the count nor the list is touched by the test itself: both change when the PBX reports
// back, hence the waits. Deleting two voicemails in bulk goes out as two requests.
TEST_F(FilesTest, ReadAndDeleteReachThePbxAndComeBackAsUpdates) {
    ASSERT_TRUE(session->cmdSetVoicemailReadBulk({7}));
    ASSERT_TRUE(pump([&] { return session->getNewVoicemailsCount() == 0; }));
    ASSERT_TRUE(session->cmdDeleteVoicemailBulk({7, 8}));
    ASSERT_TRUE(pump([&] { return views.voicemails.empty(); }));
    EXPECT_EQ(pbx.countOf(114), 1);
    EXPECT_EQ(pbx.countOf(126), 2);
    EXPECT_TRUE(pbx.violations().isEmpty());
}

TEST_F(FilesTest, DownloadedOnceThenPlayedFromTheCache) {
    // The last argument is the caller's own sound id. It comes back with the file, so a player can
    // match the answer to its request.
    ASSERT_TRUE(session->cmdGetVoicemailFile(7, "vm7.wav", 42));
    ASSERT_TRUE(pump([&] { return views.files.size() == 1; }));
    EXPECT_EQ(views.files[0].m_fullFilename, cached("vm7.wav"));
    EXPECT_EQ(views.files[0].m_soundid, 42);
    QFile saved(cached("vm7.wav"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "RIFF-seven");
    const auto& request = pbx.requests().back().message->getfile();
    EXPECT_EQ(request.folder(), FolderVoiceMail);
    EXPECT_FALSE(request.has_extension());

    // The second play asks nothing and delivers 0.1 s later.
    ASSERT_TRUE(session->cmdGetVoicemailFile(7, "vm7.wav", 43));
    // Still one file right after the call: even a cached file is not delivered from inside the
    // request, so a caller must not count on having it on return.
    EXPECT_EQ(views.files.size(), 1u);
    loop.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(views.files.size(), 2u);
    EXPECT_EQ(views.files[1].m_soundid, 43);
    // The count has not moved from the first download, which proves that the second file came from
    // the cache.
    EXPECT_EQ(pbx.countOf(105), 1);
}

TEST_F(FilesTest, TheCacheIsPrivatePerFolderAndAnEmptyCopyIsFetchedAgain) {
    EXPECT_TRUE(cached("vm7.wav").startsWith(dataDir.path() + "/" + DataFolder::kRecordings + "/"));
    // The folder is part of the cache path. Without it a voicemail and a recording of the same
    // name would overwrite each other.
    EXPECT_NE(cached("vm7.wav"), cached("vm7.wav", FolderRecordings));
    // Nothing has been downloaded yet, so the directory may not exist and opening the file would
    // fail.
    QDir().mkpath(QFileInfo(cached("vm7.wav")).absolutePath());
    // Leaves a file of zero bytes at the cache path. Existence alone must not count as a hit,
    // otherwise this voicemail would stay silent for good.
    QFile stale(cached("vm7.wav"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ASSERT_TRUE(session->cmdGetVoicemailFile(7, "vm7.wav", 42));
    ASSERT_TRUE(pump([&] { return views.files.size() == 1; }));
    EXPECT_EQ(pbx.countOf(105), 1);
    EXPECT_EQ(QFileInfo(cached("vm7.wav")).size(), qint64(std::string("RIFF-seven").size()));
    // Recordings are private, so neither the group nor other users may read the saved file.
    EXPECT_EQ(QFile::permissions(cached("vm7.wav")) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

// The PBX replies to the deletion with a folder listing. Only a proper acknowledge may count as
// success, so the view must hear one failure, with a null reason because the reply holds none.
TEST_F(FilesTest, ADeleteAnsweredWithoutAnAcknowledgeIsAFailure) {
    fakepbx::CommandFault odd;
    odd.editAnswer = [](GenericMessage& a) {
        // The regular answer is wiped first, so no acknowledge is left beside the folder response.
        a.Clear();
        a.set_messageid(216);
        a.mutable_getfolderresponse();
    };
    pbx.setCommandFault(129, odd);
    ASSERT_TRUE(session->cmdDeleteFile(FolderRecordings, "rec2.wav"));
    serve(20);
    ASSERT_TRUE(settled());
    EXPECT_EQ(views.calls, QStringList{"delfail:null"});
}

// Two ways to end without a file: a bad name or record id is refused before anything is sent,
// while an empty file is requested, answered and then dropped.
TEST_F(FilesTest, FilesThatAreNotFetched) {
    pbx.state().files[{1, "empty.wav"}] = "";
    struct Case {
        const char* what;
        std::function<bool(QKSession&)> fetch;
        bool started;
    } cases[] = {
        {"hostile name", [](QKSession& s) { return s.cmdGetRecordingFile("../x", 1); }, false},
        {"absolute name", [](QKSession& s) { return s.cmdGetRecordingFile("/tmp/x", 1); }, false},
        {"voicemail without a record id",
         [](QKSession& s) { return s.cmdGetVoicemailFile(-1, "vm7.wav", 1); }, false},
        {"empty content", [](QKSession& s) { return s.cmdGetRecordingFile("empty.wav", 1); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = pbx.countOf(105);
        EXPECT_EQ(c.fetch(*session), c.started);
        ASSERT_TRUE(settled());
        serve(20);
        // Compares the requests before and after, which shows that a refused fetch did not reach
        // the PBX.
        EXPECT_EQ(pbx.countOf(105), before + (c.started ? 1 : 0));
    }
    // Cached files are delivered 0.1 s late on the fake clock, so the clock goes past that before
    // the list is declared empty.
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(views.files.empty());
    EXPECT_FALSE(QFile::exists(dataDir.path() + "/x"));
    EXPECT_FALSE(QFile::exists(cached("empty.wav", FolderRecordings)));
}

TEST_F(FilesTest, FolderListingAndDeletion) {
    // With the window open, a listing of the greetings folder reaches the greetings view.
    hub.open.insert(QKView::GreetingsWindow);
    pbx.state().greetingFiles = {"g1.wav"};
    // The text after "@" in the recordings case is the user's own extension. Folder 2 is accepted
    // by the command, which returns true, but its listing reaches no view.
    const CommandCase cases[] = {
        {"recordings",
         {},
         [](QKSession& s) { return s.cmdGetFolder(FolderRecordings); },
         {"recordings:rec1.wav,rec2.wav@101"}},
        {"greetings",
         {},
         [](QKSession& s) { return s.cmdGetFolder(FolderGreetings); },
         {"greetinglist:g1.wav"}},
        {"folder 2 is ignored", {}, [](QKSession& s) { return s.cmdGetFolder(2); }, {}},
        {"listing refused",
         ackInstead(false, "Busy"),
         [](QKSession& s) { return s.cmdGetFolder(FolderRecordings); },
         {"listfail:Busy"}},
        {"delete",
         {},
         [](QKSession& s) { return s.cmdDeleteFile(FolderRecordings, "rec2.wav"); },
         {"deleted"}},
        {"delete refused",
         {},
         [](QKSession& s) { return s.cmdDeleteFile(FolderRecordings, "nope.wav"); },
         {"delfail:No such file"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        views.calls.clear();
        // 128 is the folder listing. Refused deletions need no fault, since the PBX itself rejects
        // a name it does not have.
        if (c.fault) {
            pbx.setCommandFault(128, *c.fault);
        }
        ASSERT_TRUE(c.send(*session));
        serve(20);
        ASSERT_TRUE(settled());
        EXPECT_EQ(views.calls, c.heard);
    }
}

TEST_F(FilesTest, UploadedGreetingIsSelectedAndListed) {
    hub.open.insert(QKView::GreetingsWindow);
    // Two MiB of content, so the upload is large enough to test more than a small message.
    const QByteArray data(2 * 1024 * 1024, 'w');
    EXPECT_FALSE(session->cmdUploadGreeting("g.wav", QByteArray(), 2));
    EXPECT_FALSE(session->cmdUploadGreeting("  ", data, 2));
    // The two refused uploads above must send nothing. Clearing here lets the list of command ids
    // below start with the accepted one.
    pbx.clearRequests();
    ASSERT_TRUE(session->cmdUploadGreeting("g.wav", data, 2));
    ASSERT_TRUE(pump([&] { return views.calls.contains("greetings") && pbx.countOf(128) == 1; }));
    // The order is part of the contract: 113 carries the file, and only then can 142 select it and
    // 128 list it.
    EXPECT_EQ(pbx.commandIds(), (std::vector<int>{113, 142, 128, 141}));
    const auto& put = pbx.requests().front().message->putfile();
    EXPECT_EQ(put.folder(), FolderGreetings);
    // The upload names the extension it belongs to, unlike the voicemail download, which leaves
    // that field out.
    EXPECT_EQ(put.extension(), "101");
    EXPECT_EQ(put.content().size(), size_t(data.size()));
    // Kind 2 is the away greeting, so the file must show up there and the default greeting must
    // stay unset.
    EXPECT_EQ(pbx.state().greetings[2], "g.wav");
    EXPECT_TRUE(views.calls.contains("greetinglist:g.wav"));
    ASSERT_TRUE(views.greetings);
    EXPECT_EQ(views.greetings->m_away, "g.wav");
    EXPECT_TRUE(views.greetings->m_default.isNull());
}

// The kind picks the field that is filled: 2 is away, 5 is custom 2, and 9 matches none, so the
// selection goes out with no field set at all.
TEST_F(FilesTest, GreetingRequestFields) {
    struct Case {
        const char* what;
        std::function<bool(QKSession&)> send;
        int id;
        std::function<void(const GenericMessage&)> check;
    } cases[] = {
        {"blank selection for away is sent empty", [](QKSession& s) { return s.cmdSetGreeting("  ", 2); },
         142,
         [](const GenericMessage& m) {
             // Present but empty is what counts here: a blank name is trimmed and still sent, so
             // the PBX can tell it from a kind that was not mentioned.
             EXPECT_TRUE(m.setgreetings().has_away());
             EXPECT_EQ(m.setgreetings().away(), "");
             EXPECT_FALSE(m.setgreetings().has_default_());
         }},
        {"custom 2", [](QKSession& s) { return s.cmdSetGreeting("c.wav", 5); }, 142,
         [](const GenericMessage& m) { EXPECT_EQ(m.setgreetings().custom2(), "c.wav"); }},
        {"kind out of range sends an empty selection",
         [](QKSession& s) { return s.cmdSetGreeting("c.wav", 9); }, 142,
         [](const GenericMessage& m) { EXPECT_EQ(m.setgreetings().ByteSizeLong(), 0u); }},
        {"record with a blank name", [](QKSession& s) { return s.cmdRecordGreeting(" ", 1); }, 144,
         [](const GenericMessage& m) {
             EXPECT_TRUE(m.recordvmgreetingfromphone().has_filename());
             EXPECT_EQ(m.recordvmgreetingfromphone().filename(), "");
         }},
        {"play", [](QKSession& s) { return s.cmdPlayGreeting("p.wav"); }, 143,
         [](const GenericMessage& m) { EXPECT_EQ(m.playvmgreetingonphone().filename(), "p.wav"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = pbx.countOf(c.id);
        ASSERT_TRUE(c.send(*session));
        // Several cases use the same command, so the wait is for one more than before and not for
        // a fixed number.
        ASSERT_TRUE(pump([&] { return pbx.countOf(c.id) == before + 1; }));
        c.check(*pbx.requests().back().message);
    }
    // Playing needs a name and refuses a blank one, whereas recording above accepts it and sends
    // it empty.
    EXPECT_FALSE(session->cmdPlayGreeting("   "));
    EXPECT_TRUE(pbx.violations().isEmpty());
}

TEST_F(FilesTest, WelcomeMailOutcomes) {
    // Wraps an edit so that it starts from an empty message and builds the whole reply. The edit
    // is captured by value because the fault outlives this call.
    auto answer = [](std::function<void(GenericMessage&)> edit) {
        fakepbx::CommandFault f;
        f.editAnswer = [edit](GenericMessage& a) {
            a.Clear();
            edit(a);
        };
        return f;
    };
    fakepbx::CommandFault empty;
    // The reply holds no call result at all, which is different from an acknowledge that reports
    // failure.
    empty.noCallResult = true;
    struct Case {
        const char* what;
        fakepbx::CommandFault fault;
        QStringList heard;
    } cases[] = {
        {"success",
         answer([](GenericMessage& a) {
             a.set_messageid(207);
             a.mutable_acknowledge()->set_success(true);
         }),
         {"mail:ok"}},
        {"refused with a reason",
         answer([](GenericMessage& a) {
             a.set_messageid(207);
             a.mutable_acknowledge()->set_success(false);
             a.mutable_acknowledge()->set_message("No e-mail");
         }),
         {"mail:fail:No e-mail"}},
        {"refused without a reason",
         answer([](GenericMessage& a) {
             a.set_messageid(207);
             a.mutable_acknowledge()->set_success(false);
         }),
         {"mail:fail:null"}},
        {"another answer shows nothing",
         answer([](GenericMessage& a) {
             a.set_messageid(221);
             a.mutable_myrights();
         }),
         {}},
        {"empty answer shows nothing", empty, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        views.calls.clear();
        pbx.setCommandFault(151, c.fault);
        // True sends the outcome to the main view's slot, false to the account editor's, as used
        // after the loop.
        ASSERT_TRUE(session->cmdRequestWelcomeEmail(true));
        serve(20);
        ASSERT_TRUE(settled());
        EXPECT_EQ(views.calls, c.heard);
    }
    // The account editor's slot is empty: its answer is dropped.
    views.calls.clear();
    ASSERT_TRUE(session->cmdRequestWelcomeEmail(false));
    serve(20);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(views.calls.isEmpty());
}
