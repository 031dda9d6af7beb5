// The line set's rules with scripted lines and a manual retry timer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/IBizCallFactory.h"
#include "engine/LineSetImpl.h"
#include "engine/tests/EngineFakes.h"

namespace {

using MTObjects::THolder;
using VCE::LineSetImpl;

// Records what the set asks of it; the test plays its registration answers.
class ScriptedLine : public ISipLine {
public:
    explicit ScriptedLine(std::vector<std::string>* journal, int n) : m_journal(journal), m_n(n) {}
    bool MTRefIsValid() override { return true; }
    // The journal entry is written before the answer is given, so a refused attempt is recorded
    // too.
    bool Register() override { return note("Register"), acceptRegister; }
    bool Unregister() override { return note("Unregister"), true; }
    // The journal keeps the two overloads apart: a plain withdrawal reads "line0 Unregister", one
    // with a code and the destroy flag reads "line0 Unregister 0 destroy". Tests rely on this to
    // tell a line that is kept from one that is dropped.
    bool Unregister(int32_t code, bool destroy) override {
        note("Unregister " + std::to_string(code) + (destroy ? " destroy" : ""));
        return true;
    }
    // Stays false even after answer(200), so a set that reports itself registered in these tests
    // has learnt it from the listener callbacks and not by asking the line.
    bool IsRegistered() override { return false; }
    bool IsRegisteringActive() override { return false; }
    THolder<ICall> makeCall(const char*, THolder<ICallListener>, const char*, bool) override { return {}; }
    THolder<ICall> makeCall(const char*, const char*, THolder<ICallListener>, const char*, bool) override {
        return {};
    }
    THolder<ICall> makePickupCall(const char*, const char*, THolder<ICallListener>) override { return {}; }
    bool dropForeignCall(const char*, RejectMethod) override { return false; }
    bool divertForeignCall(const char*, const char*) override { return false; }
    std::vector<THolder<ICall>> getCalls() override { return {}; }
    void setCallListener(THolder<ICallListener>) override {}
    void setContentHandlerFactory(THolder<IContentHandlerFactory>) override {}
    void getContentHandlers(THolder<ISoundCapture>&, THolder<ISoundPlayer>&, CallInfo) override {}
    void SubscribePresence(const char*, int32_t, bool) override {}
    void UnsubscribePresence(const char*) override {}
    void SubscribeMWI(int32_t, bool) override {}
    void UnsubscribeMWI() override {}
    void IssueStunResolution() override {}
    bool sendSMS(const char*, THolder<ISMS>) override { return false; }
    // Carries the line's number so that a test can see which line the set passed the question to.
    std::string getServerUA() override { return "QorPBX 14.0 line " + std::to_string(m_n); }
    void setConfiguration(const LineCfg& cfg) override { config = cfg; }
    LineCfg getConfiguration() const override { return config; }
    THolder<ILineListener> getListener() override { return listener; }
    void setListener(THolder<ILineListener> l) override { listener = l; }

    // Plays the registrar's answer by calling the listener directly. 200 to 299 becomes
    // registered() with a contact built from the configured rinstance prefix, such as
    // "<sip:user@host;rinstance=0>"; any other code becomes unregistered() with that code. A line
    // whose listener has been detached stays silent.
    void answer(int32_t code) {
        // Holds a reference for the whole call, since the set may let go of this line while it
        // handles the callback.
        THolder<ILine> me(this);
        if (!listener.isUsable()) {
            return;
        }
        if (code >= 200 && code < 300) {
            listener->registered(me, "<sip:user@host;rinstance=" + config.rinstancePrefix + ">");
        } else {
            listener->unregistered(me, code);
        }
    }

    LineCfg config;
    THolder<ILineListener> listener;
    bool acceptRegister = true;

private:
    // Lines share one journal, so the number in front tells them apart and the entries show the
    // order of calls across lines.
    void note(const std::string& s) { m_journal->push_back("line" + std::to_string(m_n) + " " + s); }
    // Borrowed from the fixture, so the journal has to outlive the lines.
    std::vector<std::string>* m_journal;
    int m_n;
};

class ManualTimer : public VCE::RetryTimer {
public:
    // Files the closure under a new handle and never runs it by itself. Handles start at 1 because
    // the counter is raised first, so 0 is never given out.
    TimerHeap::Handle Schedule(TimerHeap::Owner, TimerHeap::Closure fn, int32_t delayMs) override {
        pending[++next] = {std::move(fn), delayMs};
        return next;
    }
    void Cancel(TimerHeap::Handle h) override { pending.erase(h); }
    // Runs the one pending entry; returns its delay, or -1 when there is none.
    int32_t fire() {
        if (pending.empty()) {
            return -1;
        }
        // The lowest handle is the oldest entry. It is copied out and erased before it runs,
        // because the closure may schedule or cancel entries itself and must find the map without
        // the entry being fired.
        auto it = pending.begin();
        auto [fn, delay] = it->second;
        pending.erase(it);
        fn();
        return delay;
    }
    std::map<TimerHeap::Handle, std::pair<TimerHeap::Closure, int32_t>> pending;
    TimerHeap::Handle next = 0;
};

// Turns the set's callbacks into text in order of arrival, so a test can compare a whole sequence,
// including events that should not have come.
class RecordingSetListener : public enginetest::QuietLineSetListener {
public:
    void registered(THolder<VCE::ILineSet>, std::string contact) override {
        events.push_back("registered " + contact);
    }
    void unregistered(THolder<VCE::ILineSet>, int32_t code) override {
        events.push_back("unregistered " + std::to_string(code));
    }
    void message_waiting(THolder<VCE::ILineSet>, int32_t n, int32_t o) override {
        events.push_back("mwi " + std::to_string(n) + "/" + std::to_string(o));
    }
    void needReprovision(THolder<VCE::ILineSet>) override { events.push_back("needReprovision"); }
    std::vector<std::string> events;
};

// Two calls give equal configurations. Tests change a single field of one of them, so that field
// alone decides whether the set merges the two or rebuilds a line.
LineCfg line(const std::string& domain = "pbx.example:5060") {
    LineCfg c;
    c.user = "201";
    c.authId = "201";
    c.sipDomain = domain;
    return c;
}

class LineSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener = new RecordingSetListener;
        set = new LineSetImpl(CF(), listener, nullptr);
        // The timer and the line maker go in before any configuration, so the lines built are
        // scripted ones and a retry waits for fire() instead of the clock.
        set->setRetryTimer(&timer);
        set->setLineMaker([this](THolder<ILineListener> l, THolder<ICallListener>) {
            // The number is the count of lines made so far, so it equals the index in lines. A
            // line rebuilt later gets the next number, not the one it replaces.
            auto* made = new ScriptedLine(&journal, static_cast<int>(lines.size()));
            made->setListener(l);
            lines.push_back(THolder<ScriptedLine>(made));
            return THolder<ISipLine>(made);
        });
    }
    // Needs a set to be there: a test body that has called this itself must call SetUp() again
    // before it ends.
    void TearDown() override {
        set->Unregister();
        set = nullptr;
    }
    // maxAttempts is the number of registration rounds before the set gives up, with 0 for no
    // limit. pair allows two matching configurations to share a line.
    void configure(std::vector<LineCfg> cfgs, int32_t maxAttempts = 3, bool pair = true) {
        VCE::LineSetCfg c;
        c.lines = std::move(cfgs);
        c.maxAttempts = maxAttempts;
        c.pairFlag = pair;
        set->setConfiguration(c);
    }
    // Hands over the events and empties the list, so the next check sees only what came since.
    std::vector<std::string> take() { return std::exchange(listener->events, {}); }

    // Members are destroyed in reverse order, so the set goes first and the timer and journal it
    // reaches through plain pointers are still there.
    enginetest::FactoryScope factory;
    ManualTimer timer;
    std::vector<std::string> journal;
    // A second reference to each line made, so a test can still look at a line after the set has
    // dropped it.
    std::vector<THolder<ScriptedLine>> lines;
    THolder<RecordingSetListener> listener;
    THolder<LineSetImpl> set;
};

TEST_F(LineSetTest, MergeOfTwoConfigurations) {
    LineCfg plain = line();
    LineCfg tunnelled = line();
    tunnelled.tunnelServer = "pbx.example";
    tunnelled.tunnelPort = 5090;
    LineCfg otherTunnel = tunnelled;
    otherTunnel.tunnelServer = "elsewhere.example";
    LineCfg otherUser = line();
    otherUser.user = "202";
    LineCfg pushed = line();
    pushed.pushToken = "tok";

    struct Case {
        const char* name;
        std::vector<LineCfg> cfgs;
        bool pairFlag;
        size_t lines;
        int32_t keptIndexOnRegister;  // getRegisteredLineIndex once line 0 registered
        const char* tunnelOfLine0;
    };
    // A tunnel to the host of the SIP domain counts as the same line: "pbx.example" matches
    // "pbx.example:5060", so {plain, tunnelled} gives one line. The tunnelled configuration is the
    // one kept, hence index 1. "elsewhere.example" does not match and leaves two lines.
    const Case cases[] = {
        {"identical", {plain, pushed}, true, 1, 0, ""},
        {"second tunnelled to the first's host", {plain, tunnelled}, true, 1, 1, "pbx.example"},
        {"first tunnelled to its own host", {tunnelled, plain}, true, 1, 0, "pbx.example"},
        {"tunnel to another host", {plain, otherTunnel}, true, 2, 0, ""},
        {"different users", {plain, otherUser}, true, 2, 0, ""},
        {"pair flag off", {plain, pushed}, false, 2, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        configure(c.cfgs, 3, c.pairFlag);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines[0]->config.tunnelServer, c.tunnelOfLine0);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i]->config.rinstanceEnabled);
            // Filled in by position before the merge: a kept second configuration keeps "1".
            const size_t pos = lines.size() == 1 ? static_cast<size_t>(c.keptIndexOnRegister) : i;
            EXPECT_EQ(lines[i]->config.rinstancePrefix, std::to_string(pos)) << "index fill-in";
        }
        ASSERT_TRUE(set->Register());
        EXPECT_FALSE(set->Register()) << "already registering";
        lines[0]->answer(200);
        EXPECT_TRUE(set->IsRegistered());
        EXPECT_EQ(set->getRegisteredLineIndex(), c.keptIndexOnRegister);
        EXPECT_EQ(set->getServerUA(), "QorPBX 14.0 line 0");
        TearDown();
        // Empty again, so that the next case counts its lines from 0.
        lines.clear();
        journal.clear();
    }
    // The framework calls TearDown() after the body, and that uses the set which the last round
    // released.
    SetUp();
}

TEST_F(LineSetTest, AnswersOfTwoLines) {
    struct Step {
        int line;
        int32_t code;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> events;
        bool retryPending;
        // Also true after a success: it tells that the set still wants to be registered, not that
        // a request is under way.
        bool registeringActive;
    };
    // A 403 from the second line is held back until the first has answered. With 403 and then 408,
    // only 403 lies within 400-404, so it is reported and ends the attempts. With 408 and 503
    // neither does, so 408 is reported and a retry is scheduled. A success during that wait also
    // removes the pending retry.
    const Case cases[] = {
        {"first wins, the other is unregistered",
         {{0, 200}},
         {"registered <sip:user@host;rinstance=0>"},
         false,
         true},
        {"403 of the first ends at once", {{0, 403}}, {"unregistered 403", "needReprovision"}, false, false},
        {"403 of the second waits for the first", {{1, 403}}, {}, false, true},
        {"then the first fails: highest 400-404 code",
         {{1, 403}, {0, 408}},
         {"unregistered 403", "needReprovision"},
         false,
         false},
        {"407 stops", {{0, 407}}, {"unregistered 407"}, false, false},
        {"401-reported-as-407 of the second after the first failed",
         {{0, 408}, {1, 407}},
         {"unregistered 407"},
         false,
         false},
        {"both time out: retry", {{0, 408}, {1, 503}}, {"unregistered 408"}, true, true},
        {"late success while the retry waits",
         {{0, 408}, {1, 408}, {1, 200}},
         {"unregistered 408", "registered <sip:user@host;rinstance=1>"},
         false,
         true},
    };
    LineCfg other = line();
    // Different users keep the two configurations from being merged.
    other.user = "202";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        configure({line(), other});
        ASSERT_EQ(lines.size(), 2u);
        ASSERT_TRUE(set->Register());
        for (const Step& s : c.steps) {
            lines[static_cast<size_t>(s.line)]->answer(s.code);
        }
        EXPECT_EQ(take(), c.events);
        EXPECT_EQ(!timer.pending.empty(), c.retryPending);
        EXPECT_EQ(set->IsRegisteringActive(), c.registeringActive);
        TearDown();
        lines.clear();
        journal.clear();
        // The timer is shared by the cases, and an entry left over would spoil the next check of
        // retryPending.
        timer.pending.clear();
    }
    SetUp();
}

TEST_F(LineSetTest, WinnerUnregistersTheOthersAndLossRegistersAgain) {
    LineCfg other = line();
    other.user = "202";
    configure({line(), other});
    ASSERT_TRUE(set->Register());
    journal.clear();
    lines[1]->answer(200);
    // Withdrawn without the destroy flag: the loser is kept, ready to register again when the
    // winner is lost.
    EXPECT_EQ(journal, (std::vector<std::string>{"line0 Unregister"}));
    EXPECT_EQ(set->getRegisteredLineIndex(), 1);
    journal.clear();
    // The unregistered loser's answer changes nothing; the winner's loss starts over on every line.
    lines[0]->answer(200);
    EXPECT_EQ(journal, (std::vector<std::string>{"line0 Unregister"}));
    journal.clear();
    lines[1]->answer(503);
    // Both lines register within the callback, without the timer being fired, so losing a
    // registration does not wait for the retry delay.
    EXPECT_EQ(journal, (std::vector<std::string>{"line0 Register", "line1 Register"}));
    EXPECT_EQ(set->getRegisteredLineIndex(), -1);
    EXPECT_FALSE(set->IsRegistered());
    EXPECT_TRUE(set->IsRegisteringActive());
}

TEST_F(LineSetTest, RetriesAfterTheDelayThenAsksForReprovisioning) {
    // Register() is the first attempt and each fire() starts another, so the third 408 uses up the
    // limit of 3 and nothing is scheduled after it.
    configure({line()}, 3);
    ASSERT_TRUE(set->Register());
    lines[0]->answer(408);
    EXPECT_EQ(take(), (std::vector<std::string>{"unregistered 408"}));
    journal.clear();
    EXPECT_EQ(timer.fire(), 10000);
    EXPECT_EQ(take(), (std::vector<std::string>{"unregistered 0"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"line0 Register"}));
    lines[0]->answer(408);
    EXPECT_EQ(take(), (std::vector<std::string>{"unregistered 408"}));
    EXPECT_EQ(timer.fire(), 10000);
    // Drops the "unregistered 0" that firing the timer reports, so the next check sees the third
    // failure alone.
    take();
    lines[0]->answer(408);
    EXPECT_EQ(take(), (std::vector<std::string>{"unregistered 408", "needReprovision"})) << "third attempt";
    EXPECT_EQ(timer.fire(), -1);
    EXPECT_FALSE(set->IsRegisteringActive());
}

TEST_F(LineSetTest, NoLimitRetriesForEver) {
    configure({line()}, 0);
    ASSERT_TRUE(set->Register());
    // Five failures go beyond the limit of 3 that configure() sets by default.
    for (int i = 0; i < 5; ++i) {
        lines[0]->answer(503);
        EXPECT_EQ(timer.fire(), 10000) << i;
    }
    EXPECT_TRUE(set->IsRegisteringActive());
}

TEST_F(LineSetTest, ConfigurationChanges) {
    LineCfg a = line();
    configure({a});
    ASSERT_TRUE(set->Register());
    lines[0]->answer(200);
    take();
    journal.clear();

    // Only the push token: the same line gets the new configuration.
    a.pushToken = "new-token";
    configure({a});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->config.pushToken, "new-token");
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(set->IsRegistered());

    // Anything else: the line is withdrawn and destroyed, a new one registers at once.
    a.user = "203";
    configure({a});
    ASSERT_EQ(lines.size(), 2u);
    // The old line is withdrawn before the new one registers. The set was registered already, so
    // no further call to Register() is needed.
    EXPECT_EQ(journal, (std::vector<std::string>{"line0 Unregister 0 destroy", "line1 Register"}));
    EXPECT_EQ(lines[1]->config.user, "203");
}

TEST_F(LineSetTest, UnregisterDropsTheLinesAndRegisterRebuildsThemWithTheIndexKept) {
    LineCfg plain = line();
    LineCfg tunnelled = line();
    tunnelled.tunnelServer = "pbx.example";
    tunnelled.tunnelPort = 5090;
    configure({plain, tunnelled});
    ASSERT_TRUE(set->Register());
    lines[0]->answer(200);
    EXPECT_EQ(set->getRegisteredLineIndex(), 1);
    journal.clear();
    set->Unregister();
    EXPECT_EQ(journal, (std::vector<std::string>{"line0 Unregister 0 destroy"}));
    EXPECT_FALSE(lines[0]->listener.isUsable()) << "detached before it is dropped";
    // Only the last event is compared, because the one from the earlier registration is still in
    // the list.
    EXPECT_EQ(take().back(), "unregistered 0");

    // The set has kept its configuration, so registering again builds a new line from it, number 1
    // here, with the tunnel from the merge.
    ASSERT_TRUE(set->Register());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]->config.tunnelServer, "pbx.example");
    lines[1]->answer(200);
    EXPECT_EQ(set->getRegisteredLineIndex(), 1) << "still an index into the application's list";
}

TEST_F(LineSetTest, EventsOfLinesRelayed) {
    LineCfg other = line();
    other.user = "202";
    configure({line(), other});
    ASSERT_TRUE(set->Register());
    lines[0]->answer(200);
    take();
    set->message_waiting(THolder<ILine>(lines[1].get()), 1, 1);
    set->message_waiting(THolder<ILine>(lines[0].get()), 2, 8);
    EXPECT_EQ(take(), (std::vector<std::string>{"mwi 2/8"})) << "only the current line's counts";
    // A line that is not the set's and registers is withdrawn.
    THolder<ScriptedLine> stray(new ScriptedLine(&journal, 9));
    journal.clear();
    // The stray did not come from the line maker. The set withdraws it for good and tells the
    // application nothing.
    set->registered(THolder<ILine>(stray.get()), "x");
    EXPECT_EQ(journal, (std::vector<std::string>{"line9 Unregister 0 destroy"}));
    EXPECT_TRUE(take().empty());
}

TEST_F(LineSetTest, NoCallWithoutARegisteredLine) {
    // Configured but never registered, so there is no current line to place the call on and the
    // holder comes back empty.
    configure({line()});
    EXPECT_FALSE(set->makeCall("200", nullptr, "", false).isUsable());
}

}  // namespace
