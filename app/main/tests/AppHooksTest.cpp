// Every hook the hub-facing interfaces leave to the program, after the assembly as main() builds it (the
// services, the views, the display, the main window and the window framework): each std::function hook and
// neighbour pointer is set, and each virtual of an interface whose default does nothing or reaches no
// program part is overridden by the program's class, unless the lists below name it as empty on purpose,
// with the reason. The names are read from the headers, so a hook added later that nobody wires fails here.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "app/chat/HubChatEnv.h"
#include "app/core/PhoneEngine.h"
#include "app/core/TranslationManager.h"
#include "app/lines/PhoneLineManager.h"
#include "app/main/AppServices.h"
#include "app/main/HubApiFacade.h"
#include "app/main/tests/AppWindowFixture.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/tabs/EngineTabHub.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsSession.h"

#include <QApplication>

namespace {

// Reads a file below the source root at run time, so the checks follow the headers as they stand
// on disk. A file that can't be opened records a failure but does not stop the test: the function
// then returns an empty string, and classBody() finds no class in it.
QString source(const char* path) {
    QFile f(QStringLiteral(QP_SOURCE_DIR "/") + QLatin1String(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    return QString::fromUtf8(f.readAll());
}

// The body of `name`'s definition in the header, braces matched.
QString classBody(const char* header, const char* name) {
    // The class is found by pattern, not by parsing. The stretch before the brace may hold a base
    // list but no semicolon, so a forward declaration such as "class HubApiFacade;" is passed
    // over, and "class HubApiFacade : public QKHub {" matches. The first match in the text is the
    // one used.
    const QString text = source(header);
    const QRegularExpression start(
        QStringLiteral(R"(\b(?:class|struct)\s+%1\b[^;{]*\{)").arg(QLatin1String(name)));
    const QRegularExpressionMatch m = start.match(text);
    EXPECT_TRUE(m.hasMatch()) << name << " not found in " << header;
    // EXPECT_TRUE only records the failure, and the ASSERT macros can't be used in a function that
    // returns a value. The empty body yields an empty set of names, which stops the expect
    // functions below when it was the declaring class that is missing.
    if (!m.hasMatch())
        return {};
    // The match has already consumed the opening brace, so the count starts at one and i at the
    // first character after it.
    int depth = 1;
    qsizetype i = m.capturedEnd();
    // Each character counts, also those in comments and string literals, so the braces there have
    // to balance too. For "int a{0}; }" the depth goes 1, 2, 1, 0, and the loop ends with i just
    // past the last brace. Text that ends first gives a body up to its end.
    for (; i < text.size() && depth > 0; ++i) {
        if (text[i] == u'{')
            ++depth;
        else if (text[i] == u'}')
            --depth;
    }
    // The closing brace is part of the result, which does no harm to the patterns. Nested types
    // are part of it as well, so their members are found along with those of the class.
    return text.mid(m.capturedEnd(), i - m.capturedEnd());
}

// Collects the first capture group of each match. Multiline mode lets ^ match at the start of
// every line, which the member patterns rely on. As the result is a set, overloads of one name
// count once.
std::set<QString> matches(const QString& text, const QString& pattern) {
    std::set<QString> out;
    const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured(1));
    return out;
}

// In the class `name` of the header: members "std::function<...> hook;" (with or without a default) and
// "Type* m_name = nullptr;", the virtual functions (not the destructor), and the overrides.
std::set<QString> functionMembers(const char* header, const char* name) {
    // The declaration has to begin its line, so a std::function among a method's parameters is not
    // taken for a hook, nor is one commented out with slashes. The template arguments must fit on
    // one line, because the dot does not match a line break. "std::function<void()> a = [] {
    // return; };" still gives "a": the match ends at the first semicolon, and only the name is
    // captured.
    return matches(classBody(header, name),
                   QStringLiteral(R"(^\s*std::function<.*>\s+(\w+)\s*(?:=[^;]*)?;)"));
}
std::set<QString> pointerMembers(const char* header, const char* name) {
    // Matches only a one-word type with the star attached, a name starting with m_ and a nullptr
    // default. A const or namespace-qualified type, a smart pointer or a pointer without that
    // default is not listed, so a new neighbour must be declared in this form to be checked.
    return matches(classBody(header, name), QStringLiteral(R"(^\s*\w+\*\s+(m_\w+)\s*=\s*nullptr;)"));
}
std::set<QString> virtuals(const char* header, const char* name) {
    // The text between "virtual" and the name may hold no parenthesis, so the name is the word
    // before the first one: "virtual bool hasSession() const" gives "hasSession". A return type
    // must therefore have no parentheses of its own. Excluding the tilde is what leaves out the
    // destructor.
    return matches(classBody(header, name), QStringLiteral(R"(\bvirtual\s+[^;{}()~]*?\b(\w+)\s*\()"));
}
std::set<QString> overrides(const char* header, const char* name) {
    // The parameter list may hold one further level of parentheses, as in
    // "block(std::function<void(bool)> done)". Only const may stand between the list and the word
    // override, so a method that overrides without that word, or with noexcept before it, is not
    // counted.
    return matches(classBody(header, name),
                   QStringLiteral(R"(\b(\w+)\s*\((?:[^()]|\([^()]*\))*\)\s*(?:const\s*)?override\b)"));
}

// A class of a header.
struct Decl {
    // Relative to the source root, as source() expects it.
    const char* header;
    const char* name;
};

// One row of a table: the state of the hook when the row was built, and the reason if it is meant
// to be empty. A row written as {bool(x)} leaves the reason null. The cast is needed because
// std::function converts to bool only explicitly.
struct Hook {
    bool set;
    const char* emptyBecause = nullptr;  // null: the program must set it
};

// Each declared hook has a row; each row's hook is set, or empty as its reason says.
void expectWired(const char* what, const std::set<QString>& declared, const std::map<QString, Hook>& hooks) {
    // Adds the table's name to each failure below, since one test may check several tables.
    SCOPED_TRACE(what);
    // Leaves this function only; the calling test goes on with its next table. Without it, a
    // pattern that finds nothing would show up as one misleading failure for each row.
    ASSERT_FALSE(declared.empty()) << "no hook found in the header: the pattern no longer matches it";
    // The two loops compare in opposite directions. This one goes from the header to the table and
    // catches a hook without a row; the next goes from the table to the header. A renamed hook
    // fails in both, once under each name.
    for (const QString& name : declared)
        EXPECT_TRUE(hooks.count(name)) << name.toStdString() << " is new: wire it and add it here";
    for (const auto& [name, hook] : hooks) {
        EXPECT_TRUE(declared.count(name)) << name.toStdString() << " is no hook of the header any more";
        // A reason does not excuse the row from checking, it reverses the check: the hook must
        // then be empty. So a reason can't stay in the table after somebody wires the hook. Only
        // whether it is null counts here; its text is for the reader.
        if (hook.emptyBecause)
            EXPECT_FALSE(hook.set) << name.toStdString() << " is set now: take it off the empty list";
        else
            EXPECT_TRUE(hook.set) << name.toStdString() << " is empty";
    }
}

// Each virtual of the interface is overridden by the program's class, or keeps its default for the reason
// given.
void expectOverridden(const char* what, Decl interface, std::initializer_list<Decl> program,
                      const std::map<QString, const char*>& defaults) {
    // Works on the header texts alone and needs no object. Names are compared without parameters,
    // so overriding one overload is enough for all of that name.
    SCOPED_TRACE(what);
    const std::set<QString> declared = virtuals(interface.header, interface.name);
    ASSERT_FALSE(declared.empty()) << "no virtual found in " << interface.name;
    std::set<QString> overridden;
    // Several program classes may share the work, so their overrides are joined. Names that belong
    // to some other base class do no harm, as the loop below goes through the interface's names
    // only.
    for (const Decl& d : program)
        overridden.merge(overrides(d.header, d.name));
    for (const QString& name : declared) {
        // A listed default must really be left alone, and an unlisted virtual must be overridden.
        // With "dial" on the list, for instance, an override of dial() in the program's class
        // fails until the row is removed.
        if (defaults.count(name))
            EXPECT_FALSE(overridden.count(name))
                << name.toStdString() << " is overridden now: take it off the defaults list";
        else
            EXPECT_TRUE(overridden.count(name)) << name.toStdString() << " keeps the interface's default";
    }
    // Catches rows left behind when a virtual is renamed or removed from the interface.
    for (const auto& [name, reason] : defaults)
        EXPECT_TRUE(declared.count(name)) << name.toStdString() << " is no virtual of the interface any more";
}

using AppHooks = AppWindowFixture;

// Rows with this reason must be empty under the fixture, so they fail if the fixture begins to set
// them.
constexpr const char* kByMain = "main() sets it with the desktop stand-ins (app/platform)";

// The names come from the header, the states from the fixture's live hub. A row without a reason
// needs a non-null pointer, one with kByMain a null one.
TEST_F(AppHooks, TheHubsNeighboursAndHooksAreSet) {
    expectWired("hub neighbours", pointerMembers("app/core/PhoneEngine.h", "PhoneEngine"),
                {
                    {"m_accountsManager", {hub.m_accountsManager != nullptr}},
                    {"m_soundManager", {hub.m_soundManager != nullptr}},
                    {"m_fwProfileManager", {hub.m_fwProfileManager != nullptr}},
                    {"m_chatWindows", {hub.m_chatWindows != nullptr}},
                    {"m_openedWindows", {hub.m_openedWindows != nullptr}},
                    {"m_windowOpener", {hub.m_windowOpener != nullptr}},
                    {"m_layout", {hub.m_layout != nullptr}},
                    {"m_loop", {hub.m_loop != nullptr}},
                    {"m_networkManager", {hub.m_networkManager != nullptr, kByMain}},
                    {"m_systemActivity", {hub.m_systemActivity != nullptr, kByMain}},
                    {"m_busyIndicator", {hub.m_busyIndicator != nullptr, kByMain}},
                    {"m_hotKey", {hub.m_hotKey != nullptr, kByMain}},
                    {"m_launcher", {hub.m_launcher != nullptr, kByMain}},
                });
    // The same class is read with the other pattern, so its pointers and its functions each get
    // their own table.
    expectWired(
        "hub hooks", functionMembers("app/core/PhoneEngine.h", "PhoneEngine"),
        {
            {"makeEngineBridge", {bool(hub.makeEngineBridge)}},
            {"makeLineManager", {bool(hub.makeLineManager)}},
            {"closeMainWindow", {bool(hub.closeMainWindow)}},
            {"makePrivateConference", {bool(hub.makePrivateConference)}},
            {"editNewContact", {bool(hub.editNewContact)}},
            {"qkAllowReconnect", {bool(hub.qkAllowReconnect)}},
            {"redirectStderr", {bool(hub.redirectStderr), "the tests keep standard error"}},
            {"setClipboardText", {bool(hub.setClipboardText), kByMain}},
            {"openFile", {bool(hub.openFile), "a downloaded update is kept for the user, never opened"}},
            {"importDeviceContacts",
             {bool(hub.importDeviceContacts), "there is no desktop address book to import"}},
        });
}

// The line manager's and the lines' hooks, as the program fills them for the lines it makes.
TEST_F(AppHooks, TheLinesHooksAreSet) {
    // A local copy that lives until the end of the test, which keeps the reference to its line
    // member below valid.
    const LineManagerEnv env = app->lineManagerEnv();
    expectWired("line manager", functionMembers("app/lines/PhoneLineManager.h", "LineManagerEnv"),
                {
                    {"postKeyboardClick", {bool(env.postKeyboardClick)}},
                    {"commandKeyHeld", {bool(env.commandKeyHeld)}},
                    {"currentLineShown", {bool(env.currentLineShown)}},
                    {"lineOpenedByClick", {bool(env.lineOpenedByClick)}},
                    {"transferModeChanged", {bool(env.transferModeChanged)}},
                    {"redialReset", {bool(env.redialReset)}},
                    {"redialStepBack", {bool(env.redialStepBack)}},
                    {"setTransferMode", {bool(env.setTransferMode)}},
                    {"clearTransferStarted", {bool(env.clearTransferStarted)}},
                    {"pendingRestartMode", {bool(env.pendingRestartMode)}},
                    {"setPendingRestartMode", {bool(env.setPendingRestartMode)}},
                    {"delayedRestart", {bool(env.delayedRestart)}},
                    {"resumeMusic", {bool(env.resumeMusic)}},
                    {"tweet", {bool(env.tweet)}},
                    {"loudspeakerInUse", {bool(env.loudspeakerInUse)}},
                    {"appIsKey", {bool(env.appIsKey)}},
                    {"openerPlay", {bool(env.openerPlay)}},
                    {"openerStop", {bool(env.openerStop)}},
                    {"switchToPhoneView", {bool(env.switchToPhoneView)}},
                    {"enterTransferMode", {bool(env.enterTransferMode)}},
                    {"enterDivertMode", {bool(env.enterDivertMode)}},
                    {"hasSession", {bool(env.hasSession)}},
                    {"sessionExtension", {bool(env.sessionExtension)}},
                    {"conferenceExtension", {bool(env.conferenceExtension)}},
                    {"privateConferenceNumber", {bool(env.privateConferenceNumber)}},
                    {"networkKnown", {bool(env.networkKnown)}},
                    {"hasNetwork", {bool(env.hasNetwork)}},
                    {"localConnectionTag", {bool(env.localConnectionTag)}},
                    {"displayedNumber", {bool(env.displayedNumber)}},
                    {"iamInActiveConference", {bool(env.iamInActiveConference)}},
                    {"conferenceRefreshed", {bool(env.conferenceRefreshed)}},
                    {"sessionHasConferenceNumber", {bool(env.sessionHasConferenceNumber)}},
                });
    // This member is a struct and no std::function, so the table above does not cover it. Its
    // hooks are declared in another header and are checked on their own.
    const PhoneLineEnv& l = env.line;
    expectWired("lines", functionMembers("app/lines/PhoneLine.h", "PhoneLineEnv"),
                {
                    {"engineStarted", {bool(l.engineStarted)}},
                    {"defaultAccount", {bool(l.defaultAccount)}},
                    {"devicesChanging", {bool(l.devicesChanging)}},
                    {"wakingUp", {bool(l.wakingUp)}},
                    {"hasActiveAccounts", {bool(l.hasActiveAccounts)}},
                    {"useSip", {bool(l.useSip)}},
                    {"transferMode", {bool(l.transferMode)}},
                    {"attTransferLine", {bool(l.attTransferLine)}},
                    {"transferStarted", {bool(l.transferStarted)}},
                    {"startupMode", {bool(l.startupMode)}},
                    {"currentLineStateChanged", {bool(l.currentLineStateChanged)}},
                    {"backgroundLineStateChanged", {bool(l.backgroundLineStateChanged)}},
                    {"currentLineDeactivated", {bool(l.currentLineDeactivated)}},
                    {"startupShowKeyboard", {bool(l.startupShowKeyboard)}},
                    {"accountRegStateChanged", {bool(l.accountRegStateChanged)}},
                    {"clearTransferMode", {bool(l.clearTransferMode)}},
                    {"releaseLine", {bool(l.releaseLine)}},
                    {"othersIdle", {bool(l.othersIdle)}},
                    {"apiCallTerminated", {bool(l.apiCallTerminated)}},
                    {"apiDivert", {bool(l.apiDivert)}},
                    {"apiTransfer", {bool(l.apiTransfer)}},
                    {"refreshRecordings", {bool(l.refreshRecordings)}},
                    {"refreshCallHistory", {bool(l.refreshCallHistory)}},
                    {"pauseMusic", {bool(l.pauseMusic)}},
                    {"ringingStop", {bool(l.ringingStop)}},
                    {"recordStateChanged", {bool(l.recordStateChanged)}},
                    {"recordStateSet", {bool(l.recordStateSet)}},
                    {"recordChanged", {bool(l.recordChanged)}},
                });
}

// The empty defaults list means that each virtual of QKHub needs an override in the facade. That
// check sees only that an override exists, so the facade's own hooks are then checked on the live
// object.
TEST_F(AppHooks, TheApiClientsHubIsTheProgramsOwn) {
    expectOverridden("API hub", {"app/kelvo/QKHub.h", "QKHub"}, {{"app/main/HubApiFacade.h", "HubApiFacade"}},
                     {});
    HubApiFacade& facade = app->apiFacade();
    expectWired("API hub hooks", functionMembers("app/main/HubApiFacade.h", "HubApiFacade"),
                {
                    {"engineBridge", {bool(facade.engineBridge)}},
                    {"lineManager", {bool(facade.lineManager)}},
                    {"viewEvent", {bool(facade.viewEvent)}},
                });
    expectWired("services hooks", functionMembers("app/main/AppServices.h", "AppServices"),
                {{"audioDeviceChangedForViews", {bool(app->audioDeviceChangedForViews)}}});
}

// A PBX command that failed (a chat message, a forwarding change) is told in the display's notice, also
// while the SIP engine runs (the connection's own status is not shown there then).
TEST_F(AppHooks, AFailedPbxCommandShowsInTheDisplayWhileTheEngineRuns) {
    display->gdMakeDisplay(nullptr);  // the hub's display, as when the main view first shows
    // The notice is looked up in the fixture's display, so the hub must hold that same object. If
    // it held a display of another type, the cast would give null and the test would stop here.
    ASSERT_EQ(dynamic_cast<CompactDisplayView*>(hub.m_display.get()), display);
    // Must come before the failure is reported, as the running engine is the case under test.
    display->gdOnSIPEngineStarted();
    app->apiFacade().onQKCommandFailed(QStringLiteral("SendChatMsg"), QKCommandFailure());
    // Searches all descendants by object name and gives null if there is none, hence the ASSERT
    // before it is used.
    auto* notice = display->findChild<QLabel*>(QStringLiteral("displayNotice"));
    ASSERT_TRUE(notice);
    // isVisible() would also require each ancestor to be shown; this asks only about the notice
    // itself.
    EXPECT_FALSE(notice->isHidden());
    // Comparing with the translated key keeps the check independent of the language in use.
    EXPECT_EQ(notice->text(), hub.m_translationManager->translate(".qk.cmd.noanswer"));
}

TEST_F(AppHooks, TheTabsChatSwitchboardAndWindowsReachTheProgram) {
    const EngineTabHub& tabs = views->tabHub();
    expectWired("tab hub", functionMembers("app/tabs/EngineTabHub.h", "EngineTabHub"),
                {
                    {"saveSwitchboard", {bool(tabs.saveSwitchboard)}},
                    {"canPickupFrom", {bool(tabs.canPickupFrom)}},
                    {"pickupFrom", {bool(tabs.pickupFrom)}},
                });
    const HubChatEnv& chat = views->chatEnv();
    expectWired("chat environment", functionMembers("app/chat/HubChatEnv.h", "HubChatEnv"),
                {
                    {"activeAccount", {bool(chat.activeAccount)}},
                    {"blocked", {bool(chat.blocked)}},
                    {"block", {bool(chat.block)}},
                    {"saveBlocked", {bool(chat.saveBlocked)}},
                    {"playSound", {bool(chat.playSound)}},
                });
    // No default is accepted here: HubChatEnv has to override every virtual of ChatEnv, besides
    // having its own hooks set.
    expectOverridden("chat environment", {"app/chat/ChatEnv.h", "ChatEnv"},
                     {{"app/chat/HubChatEnv.h", "HubChatEnv"}}, {});

    constexpr const char* kDefault = "the default reaches the hub, the API session or the model";
    // Any virtual missing from this list must be overridden by AppSwitchboardServices, so a new
    // one fails until it is either overridden or listed with a reason.
    expectOverridden("switchboard services", {"app/switchboard/SwitchboardServices.h", "SwitchboardServices"},
                     {{"app/main/AppSwitchboardServices.h", "AppSwitchboardServices"}},
                     {
                         {"session", kDefault},
                         {"hasSession", kDefault},
                         {"extension", kDefault},
                         {"clockOffset", kDefault},
                         {"accountKey", kDefault},
                         {"requestActiveCalls", kDefault},
                         {"requestQueueCalls", kDefault},
                         {"requestPresence", kDefault},
                         {"canPerformSIP", kDefault},
                         {"transferMode", kDefault},
                         {"transferLine", kDefault},
                         {"switchToPhoneView", kDefault},
                         {"switchToSwitchboardSettingsWindow", kDefault},
                         {"lookupNumber", kDefault},
                         {"dial", kDefault},
                         {"openChat", kDefault},
                         {"openPrivateConference", kDefault},
                         {"prefs", kDefault},
                         {"savePrefs", kDefault},
                         {"layout", kDefault},
                         {"scheme", kDefault},
                         {"switchboardLists", kDefault},
                     });

    // The environment is a single shared instance, not a member of the fixture, so this reads what
    // the assembly has put there.
    const WindowsEnv& env = WindowsEnv::instance();
    expectWired("windows environment", functionMembers("app/windows/WindowsEnv.h", "WindowsEnv"),
                {
                    {"profiles", {bool(env.profiles)}},
                    {"chooseFile", {bool(env.chooseFile)}},
                    {"canPlayOnPhone", {bool(env.canPlayOnPhone)}},
                    {"webMeetingParams", {bool(env.webMeetingParams)}},
                    {"controlledRestart", {bool(env.controlledRestart)}},
                    {"installHotKey", {bool(env.installHotKey)}},
                    {"setScheme", {bool(env.setScheme)}},
                    {"quitApp", {bool(env.quitApp)}},
                    {"openForwardingRules", {bool(env.openForwardingRules)}},
                    {"openAccounts", {bool(env.openAccounts)}},
                });
    // The table covers std::function members only, so the sound pointer and the session provider,
    // which is asked for through a free function, need checks of their own.
    EXPECT_NE(env.sound, nullptr);
    EXPECT_TRUE(hasWindowsSessionProvider()) << "the windows never see the API session";

    expectOverridden("main view services", {"app/mainwindow/MainViewDeps.h", "IMainViewServices"},
                     {{"app/main/MainWindowServices.h", "AppMainViewServices"}},
                     {
                         {"setBadgeLabel", "the main view shows the badge itself; the tray shows only busy"},
                         {"openUrl", "the default opens http and https links on the desktop"},
                         {"helpBaseUrl", "the default is the manual's address"},
                     });
}

}  // namespace
