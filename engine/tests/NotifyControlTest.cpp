// NOTIFY control on the FakeStack: who may steer the phone, what each request is answered, what the
// line's listener and the engine's listener receive, the replay registry and the body parser.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/IEngineListener.h"
#include "engine/NotifyControl.h"
#include "engine/NotifyHandlers.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipLine.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/Settle.h"
#include "stack/FakeStack.h"
#include "stack/Worker.h"
#include "stack/call/FakeCallControl.h"

using enginetest::settle;
using MTObjects::THolder;
using qp::stack::FakeIncoming;
using qp::stack::SipMessage;
using qp::stack::Worker;
namespace odnotify = _qor::pjvce::odnotify;
namespace makecall = odnotify::makecall;

namespace {

// Events are kept as text so a test can compare a whole sequence at once. A null `from` or
// `subject` becomes "(null)", which tells a parameter that was left out from one that came empty;
// `to` is appended as it is and must not be null.
class Controlled : public enginetest::QuietLineListener, public enginetest::EventLog {
public:
    void MakeCall(const char* from, const char* to, const char* subject, bool video) override {
        add(std::string("MakeCall ") + (from ? from : "(null)") + " " + to + " " +
            (subject ? subject : "(null)") + (video ? " video" : ""));
    }
    // The holder may arrive without a call in it. The two texts keep these cases apart: a body of
    // just "method=activate" ends as "Activate none".
    void Activate(THolder<ICall> call) override { add(call.isUsable() ? "Activate call" : "Activate none"); }
    void Drop(THolder<ICall>) override { add("Drop"); }
};

// Keeps each URL handed on for provisioning in order of arrival, so a refused request shows up as
// a missing entry.
class ProvisionListener : public IEngineListener {
public:
    void needProvision(const std::string& url) override { urls.push_back(url); }
    std::vector<std::string> urls;
};

// Both the default sender in notify() and the server address stored by setRegistered(). A request
// counts as coming from the registrar because these two agree, so a test changes one part of the
// address to be refused.
const qp::stack::NetAddr kServer{"127.0.0.1", 5070};

class NotifyControlTest : public ::testing::Test {
protected:
    // Worker and stack have to run before the line is configured, since the configuration is what
    // yields the account id. That id is then needed by setRegistered() and deliver().
    void SetUp() override {
        ASSERT_TRUE(Worker::instance().start());
        ASSERT_TRUE(stack.start({}));
        EngineStack::install(&stack, &calls, nullptr);
        factory.globals = new enginetest::FakeGlobals;
        CF()->setGlobals(factory.globals);
        listener = new Controlled;
        LineCfg cfg;
        cfg.user = "201";
        cfg.authId = "201";
        cfg.password = "pw";
        cfg.sipDomain = "pbx.example";
        // The provisioning test's URLs are judged against this host.
        cfg.provisioningHost = "prov.example";
        line = new PjsipLine(CF(), listener, nullptr);
        line->setConfiguration(cfg);
        // The id is read after the pending work has settled; the assertion below ends the set-up
        // if no account came of it.
        settle();
        account = line->getAccountId();
        ASSERT_NE(account, qp::stack::kInvalidId);
        line->Register();
        settle();
        // The registered state is written straight into the fake's account information, so no
        // REGISTER exchange has to be played.
        setRegistered(true);
        odnotify::RequestRegistry().Clear();
        // The clock reads the fixture's `now` at each call, so a test ages entries by adding to it
        // instead of sleeping. The lambda holds `this`, which is why TearDown has to take it out
        // again.
        odnotify::RequestRegistry().setClock([this] { return now; });
        // Hooks and handlers are set up on the worker, the thread on which deliver() later runs
        // the requests. A failed assertion in here leaves the lambda, not SetUp itself.
        Worker::instance().postAndWait([this] {
            ASSERT_TRUE(odnotify::Initialize(&stack));
            odnotify::Subscribe("MakeCall", &makecall::Handle);
            odnotify::Subscribe("android-provisioning", &odnotify::reprovision::Handle);
        });
    }
    void TearDown() override {
        // The handlers are taken out on the worker too, before the control itself is shut down.
        Worker::instance().postAndWait([] {
            odnotify::Unsubscribe("MakeCall");
            odnotify::Unsubscribe("android-provisioning");
            odnotify::Uninitialize();
        });
        // The registry is reached through a global function and outlives the fixture, so it must
        // not keep a clock that points into it. Clearing it lets the next test use a Call-ID such
        // as "c-1" again without being answered as a replay.
        odnotify::RequestRegistry().setClock(nullptr);
        odnotify::RequestRegistry().Clear();
        {
            // The engine's listener is shared through the factory and changed under its lock. This
            // drops the one that the provisioning test installs.
            MTObjects::SynchLocker<> lock(IBizCallFactory::cs_);
            CF()->engineListener = nullptr;
        }
        // The fixture's reference and the storage's are both given up, then an empty task is
        // waited for, so that work queued by the release can run before the timers and the stack
        // go away.
        line = nullptr;
        ObjectsStorage::instance().lines.Clear();
        Worker::instance().postAndWait([] {});
        ObjectsStorage::instance().timerHeap.Clear();
        // The installed pointers refer to members of this fixture, so they are withdrawn before
        // those members are destroyed.
        EngineStack::install(nullptr, nullptr, nullptr);
        Worker::instance().stop();
    }

    // Copies the account's information, changes it and stores it back. The server address and
    // transport are set for `false` as well, so a refusal after setRegistered(false) can come from
    // the flag alone.
    void setRegistered(bool registered) {
        qp::stack::AccountInfo info = *stack.accountInfo(account);
        info.contact = "<sip:201@127.0.0.1:5060" + stack.accountConfig(account)->contactParams + ">";
        info.registered = registered;
        info.serverAddr = kServer;
        info.serverTransport = qp::stack::TransportType::Udp;
        stack.setAccountInfo(account, info);
    }

    // Event and Call-ID go into the header list as well as the parsed fields, as a received
    // message would have them. The transport keeps its default, which the accepted requests show
    // to match the UDP set in setRegistered().
    static SipMessage notify(const std::string& event, const std::string& body,
                             const std::string& callId = "c-1", qp::stack::NetAddr from = kServer) {
        SipMessage m;
        m.method = "NOTIFY";
        m.requestUri = "sip:201@127.0.0.1:5060";
        m.toUri = "sip:201@pbx.example";
        m.headers = {{"Event", event}, {"Call-ID", callId}};
        m.event = event;
        m.callId = callId;
        m.body = body;
        m.source = std::move(from);
        return m;
    }

    // The codes answered, in order; empty when no hook claimed the request.
    std::vector<int> deliver(const SipMessage& m) {
        std::vector<int> codes;
        // Waiting for the task makes it sound to capture `codes` and `m` by reference, and means
        // all replies given during delivery are in before the test compares them.
        Worker::instance().postAndWait([&] {
            bool claimed = false;
            auto in = stack.deliverRequest(m, &claimed, account);
            for (auto& r : in->replies()) {
                codes.push_back(r.code);
            }
        });
        return codes;
    }

    enginetest::FactoryScope factory;
    qp::stack::FakeStack stack;
    qp::stack::call::FakeCallControl calls;
    THolder<Controlled> listener;
    THolder<PjsipLine> line;
    int account = qp::stack::kInvalidId;
    // The registry's time. Entries made at 1000 are old enough to be purged once a test has moved
    // it to 1061.
    int64_t now = 1000;
};

using Codes = std::vector<int>;

// The first body leaves out `from` and `subject`, which reach the listener as null rather than
// empty. The second shows that the value of `video` is accepted in capitals. It needs a Call-ID of
// its own, as "c-1" would get the stored answer.
TEST_F(NotifyControlTest, MakeCallFromTheRegistrarIsAnswered100Then200AndReachesTheLine) {
    EXPECT_EQ(deliver(notify("MakeCall", "method=call\r\nto=200\r\n")), (Codes{100, 200}));
    EXPECT_EQ(listener->take(), (std::vector<std::string>{"MakeCall (null) 200 (null)"}));
    EXPECT_EQ(
        deliver(notify("MakeCall", "method=call\r\nfrom=201\r\nto=300\r\nsubject=s\r\nvideo=YES\r\n", "c-2")),
        (Codes{100, 200}));
    EXPECT_EQ(listener->take(), (std::vector<std::string>{"MakeCall 201 300 s video"}));
}

// A refusal is a lone 403 without the 100 that precedes a handler's answer. Each request has a new
// Call-ID, so none can be answered from the registry.
TEST_F(NotifyControlTest, OnlyTheServerOfARegisteredAccountMayControl) {
    // Another host, or the registrar's address on another port, gets 403 and nothing happens.
    EXPECT_EQ(deliver(notify("MakeCall", "method=call\r\nto=200\r\n", "x-1", {"127.0.0.1", 5071})),
              (Codes{403}));
    EXPECT_EQ(deliver(notify("MakeCall", "method=call\r\nto=200\r\n", "x-2", {"127.0.0.2", 5070})),
              (Codes{403}));
    // Address and port are right here and the transport alone differs: the account was registered
    // over UDP.
    SipMessage overTcp = notify("MakeCall", "method=call\r\nto=200\r\n", "x-3");
    overTcp.transport = qp::stack::TransportType::Tcp;
    EXPECT_EQ(deliver(overTcp), (Codes{403}));
    // The check covers the other event as well; it is not part of the MakeCall handler.
    EXPECT_EQ(deliver(notify("android-provisioning", "ExecuteItem \"https://prov.example/a\"", "x-4",
                             {"127.0.0.9", 5070})),
              (Codes{403}));
    // The sender is now the proper server address, so what remains to refuse is the missing
    // registration.
    setRegistered(false);
    EXPECT_EQ(deliver(notify("MakeCall", "method=call\r\nto=200\r\n", "x-5")), (Codes{403}));
    EXPECT_TRUE(listener->take().empty());
    // The refusal is logged without the body (a number or an address of the user's).
    bool logged = false;
    for (auto& [level, text] : factory.logger->lines()) {
        EXPECT_EQ(text.find("to=200"), std::string::npos) << text;
        logged = logged || text.find("request refused") != std::string::npos;
    }
    // Without this the search for "to=200" above would also pass on an empty log.
    EXPECT_TRUE(logged);
    // A refused Call-ID is not remembered: once registered, the same request is acted on.
    setRegistered(true);
    EXPECT_EQ(deliver(notify("MakeCall", "method=call\r\nto=200\r\n", "x-5")), (Codes{100, 200}));
}

// A replay gets just the final code, without a new 100, and a stored failure is repeated like a
// success.
TEST_F(NotifyControlTest, ReplayedCallIdGetsTheStoredAnswerOnlyUntilItAges) {
    const SipMessage good = notify("MakeCall", "method=call\r\nto=200\r\n", "r-1");
    EXPECT_EQ(deliver(good), (Codes{100, 200}));
    EXPECT_EQ(deliver(good), (Codes{200}));
    EXPECT_EQ(listener->take().size(), 1u) << "acted on once";
    const SipMessage bad = notify("MakeCall", "method=call\r\n", "r-2");
    EXPECT_EQ(deliver(bad), (Codes{100, 488}));
    EXPECT_EQ(deliver(bad), (Codes{488}));
    // An old entry stays until a lookup for another Call-ID walks past it.
    now += 61;
    EXPECT_EQ(deliver(good), (Codes{200})) << "found before it is purged";
    // The unknown method is answered 200 without reaching the listener, so this request serves
    // purely as the lookup that walks past r-1 and r-2. Both were stored at 1000 and the clock
    // stands at 1061, which leaves r-3 as the one entry.
    EXPECT_EQ(deliver(notify("MakeCall", "method=dance\r\n", "r-3")), (Codes{100, 200}));
    EXPECT_EQ(odnotify::RequestRegistry().size(), 1u) << "r-1 and r-2 were passed and purged";
    EXPECT_EQ(deliver(good), (Codes{100, 200})) << "acted on again once forgotten";
}

// The cases go from text that does not parse, through missing parameters, to well-formed requests
// naming a call that does not exist. Each must produce its code and its log line. An unknown
// method is the exception among the codes: it is ignored with 200, not rejected.
TEST_F(NotifyControlTest, MakeCallBodiesAndMethods) {
    struct Case {
        const char* body;
        int code;
        const char* log;  // the XCTRL line, or null
    };
    const Case cases[] = {
        {"method=call\nto=200\r\n", 488, "request rejected: unexpected end of line"},
        {"method=call\r\nto=200", 488, "request rejected: unexpected end of file"},
        {"method=call\r\nto=200\r\nvideo=maybe\r\n", 488,
         "request rejected: unacceptable value 'maybe' of parameter 'video'"},
        {"to=200\r\n", 488, "request rejected: required parameter 'method' missing"},
        {"method=call\r\n", 488, "request rejected: required parameter 'to' missing"},
        {"method=divert\r\ncall-id=1\r\n", 488, "request rejected: required parameter 'to' missing"},
        {"method=dance\r\n", 200, "request ignored: unknown method 'dance'"},
        {"method=drop\r\ncall-id=nosuch\r\n", 488, "drop failed: no call with id='nosuch' is found"},
        {"method=answer\r\ncall-id=nosuch\r\n", 488, "answer failed: no call with id='nosuch' is found"},
        {"", 488, "request rejected: required parameter 'method' missing"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A line between the cases: one that repeats the last case's line is written, not folded.
        EngineLogf("case %d", n);
        // Dropping the separator and the lines of earlier cases makes the check below see this
        // case's output alone.
        factory.logger->clear();
        // The counter gives each case a fresh Call-ID, b-1, b-2 and so on; with a repeated one the
        // stored code would come back without the 100.
        EXPECT_EQ(deliver(notify("MakeCall", c.body, "b-" + std::to_string(++n))), (Codes{100, c.code}))
            << c.body;
        EXPECT_TRUE(factory.logger->contains(c.log)) << c.body;
    }
    EXPECT_TRUE(listener->take().empty());
    // Unlike drop and answer, activate is accepted without a call-id, and the listener then gets a
    // holder with no call in it.
    EXPECT_EQ(deliver(notify("MakeCall", "method=activate\r\n", "b-act")), (Codes{100, 200}));
    EXPECT_EQ(listener->take(), (std::vector<std::string>{"Activate none"}));
}

// No code at all means that the hook did not claim the request. An event without a subscriber is
// logged, but still not answered here.
TEST_F(NotifyControlTest, OtherPackagesMethodsAndRequestsWithoutEventAreLeftToTheStack) {
    EXPECT_TRUE(deliver(notify("presence", "")).empty());
    EXPECT_TRUE(factory.logger->contains("request ignored: no handler for the event 'presence' is found"));
    SipMessage noEvent = notify("MakeCall", "method=call\r\nto=200\r\n");
    // Only the header list loses the event; the parsed field still says "MakeCall". The request is
    // left alone even so, which shows that the header is what counts.
    noEvent.headers = {{"Call-ID", "c-1"}};
    EXPECT_TRUE(deliver(noEvent).empty());
    SipMessage message = notify("MakeCall", "");
    // The Event header is present this time, so the method by itself keeps the request from being
    // handled.
    message.method = "MESSAGE";
    EXPECT_TRUE(deliver(message).empty());
}

TEST_F(NotifyControlTest, ProvisioningOnlyOverHttpsOnTheAccountsProvisioningHost) {
    THolder<ProvisionListener> prov(new ProvisionListener);
    {
        MTObjects::SynchLocker<> lock(IBizCallFactory::cs_);
        CF()->engineListener = prov;
    }
    struct Case {
        std::string body;
        int code;
    };
    const Case cases[] = {
        {"<ExecuteItem URI=\"https://prov.example/p/201.xml\"/>", 200},
        {"<ExecuteItem URI=\"HTTPS://PROV.example:8443/x\"/>", 200},
        {"<ExecuteItem URI=\"http://prov.example/p.xml\"/>", 488},
        {"<ExecuteItem URI=\"https://evil.example/p.xml\"/>", 488},
        {"<ExecuteItem URI=\"https://prov.example@evil.example/p.xml\"/>", 488},
        {"<ExecuteItem URI=\"https://prov.example.evil.example/\"/>", 488},
        {"<ExecuteItem URI=\"\"/>", 488},
        {"<ExecuteItem URI=https://prov.example/>", 488},
        {"no item here", 488},
    };
    int n = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(deliver(notify("android-provisioning", c.body, "p-" + std::to_string(++n))),
                  (Codes{100, c.code}))
            << c.body;
    }
    // The two accepted URLs arrive in order and as written, with capitals and port kept. The
    // refused ones were answered 488 and left no entry.
    EXPECT_EQ(prov->urls,
              (std::vector<std::string>{"https://prov.example/p/201.xml", "HTTPS://PROV.example:8443/x"}));
}

// The port is judged by its value, not its number of digits: 0000000443 is 443 and passes, 65535
// is the last one allowed, and the 23-digit number must not wrap round into the range. An empty
// port after the colon is accepted.
TEST(ProvisioningUrl, HttpsOnTheHostWithAPortInRange) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://prov.example/p.xml", true},
        {"https://prov.example:443/p.xml", true},
        {"https://prov.example:65535/p.xml", true},
        {"https://prov.example:0000000443/p.xml", true},
        {"https://prov.example:/p.xml", true},
        {"https://[2001:db8::1]:8443/p.xml", false},  // another host
        {"https://prov.example:65536/p.xml", false},
        {"https://prov.example:70000/p.xml", false},
        {"https://prov.example:99999999999999999999999/p.xml", false},
        {"https://prov.example:-1/p.xml", false},
        {"https://prov.example:443x/p.xml", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(odnotify::reprovision::IsAllowedUrl(c.url, "prov.example"), c.allowed) << c.url;
    }
    // An IPv6 host matches when the setting carries the brackets too; its inner colons must not be
    // taken for the start of the port. In the second URL the port 123456 is above 65535.
    EXPECT_TRUE(odnotify::reprovision::IsAllowedUrl("https://[2001:db8::1]:8443/p.xml", "[2001:db8::1]"));
    EXPECT_FALSE(odnotify::reprovision::IsAllowedUrl("https://[2001:db8::1]:123456/p.xml", "2001:db8::1"));
}

TEST(NotifyBodyParser, KeysAndValuesAsTheyStand) {
    EXPECT_TRUE(makecall::Parse("").empty());
    EXPECT_TRUE(makecall::Parse("\r\n\r\n").empty());
    // Empty lines are skipped, a key given twice keeps its last value, so `to` ends as 300, and an
    // empty value is stored rather than dropped.
    const makecall::Values v = makecall::Parse("method=call\r\n\r\nto= 200 \r\nto=300\r\nsubject=\r\n");
    EXPECT_EQ(v, (makecall::Values{{"method", "call"}, {"to", "300"}, {"subject", ""}}));
    EXPECT_EQ(makecall::Parse("a=1\rjunk\nb=2\r\n"), (makecall::Values{{"a", "1"}, {"b", "2"}}))
        << "text between CR and LF is skipped";
    // After a CR the parser waits for LF and skips other text, but '=' or a second CR there is
    // still an error. A bare LF is refused even on an empty line, and a body that ends before its
    // last LF is refused as a whole.
    const std::pair<const char*, const char*> errors[] = {
        {"=1\r\n", "unexpected '='"},        {"a=1=2\r\n", "unexpected '='"},
        {"a=1\r=\n", "unexpected '='"},      {"a\r\n", "unexpected end of line"},
        {"a=1\n", "unexpected end of line"}, {"a=1\r\r\n", "unexpected end of line"},
        {"\n", "unexpected end of line"},    {"a=1", "unexpected end of file"},
        {"a", "unexpected end of file"},     {"a=1\r", "unexpected end of file"},
    };
    for (auto [body, text] : errors) {
        try {
            makecall::Parse(body);
            // Reached when Parse() returns instead of throwing, which would otherwise let the case
            // pass unnoticed.
            ADD_FAILURE() << "parsed: " << body;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text) << body;
        }
    }
}

// The result is 20 + 3000 + 9 = 3029 characters long, so a fixed buffer of a usual size would cut
// it. Names in these texts come from the request body and may be of any length.
TEST(NotifyBodyParser, LongFailureTextsAreNotCut) {
    const std::string name(3000, 'x');
    EXPECT_EQ(makecall::Format("required parameter '%s' missing", name.c_str()),
              "required parameter '" + name + "' missing");
}

}  // namespace
