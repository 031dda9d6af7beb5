/*
 * Drives one PBX connection from login to its own deletion. cmdLogin sends the login, its answer
 * starts the authentication, and that answer opens the data channel; once the stream starts,
 * requests are accepted. Changes meant for the user interface are posted to the listener, while
 * the handlers receive pushed messages directly. onTimer counts ticks without data and closes a
 * silent stream. Endings set the closing flag, the session is deleted when no reference is left,
 * and the destructor then tells the hub and the connector how it ended.
 */
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKViews.h"

#include <QUrl>

#include "app/core/MainLoop.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKAccounts.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/QKHttpCmdAuth.h"
#include "app/kelvo/QKHttpCmdLogin.h"
#include "app/kelvo/QKHttpCmdLogout.h"
#include "app/kelvo/QKHttpDataChannel.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKListener.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKSoap.h"
#include "app/kelvo/QKTimings.h"
#include "app/model/ContactsMap.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using Kelvo::Notifications::GenericMessage;

namespace {
int g_nextNumber = 1;

}  // namespace

QKSession::QKSession(int number)
    : m_listener(std::make_unique<QKListener>(this)), m_directory(std::make_shared<QKDirectory>()) {
    if (number < 0) {
        m_nSession = g_nextNumber++;
    } else {
        m_nSession = number;
        QKHub::instance().setCurrentSession(this);
    }
    m_strClientInfo = QKHub::instance().userAgent();
    m_userAgent = m_strClientInfo;
}

// The plain flag serves the main thread. The atomic one lives in the directory, so a worker that
// holds only the directory learns of the closing without touching the session.
void QKSession::markClosing() {
    m_bClosing = true;
    m_directory->closing.store(true, std::memory_order_release);
}

QKSession::~QKSession() {
    klv(m_nSession, QStringLiteral("session destroyed [%1]").arg(m_strRootUrl));
    // The calls below leave this object; a listener callback that ran meanwhile would find no
    // session instead of a half-destroyed one.
    m_listener->setSession(nullptr);
    QKHub& hub = QKHub::instance();
    QKAccounts& accounts = QKAccounts::instance();
    // Read before the hub is told, so the choice between greying and emptying the panels rests on
    // the account as it was at the start. A session without an account key counts as not active,
    // even if the active key is empty too.
    const bool activeAccount = !m_strAccountKey.isEmpty() && m_strAccountKey == accounts.activeAccountKey();
    m_nState = Idle;
    hub.onSessionGone(accounts.currentAccountChanged());
    hub.statusChanged(m_strError.isEmpty() ? QKHub::translated(".qk.notconnected") : m_strError);
    // A newer session may already hold this slot or the owner's pointer, so each is cleared only
    // while it still points here.
    if (hub.currentSession() == this) {
        hub.setCurrentSession(nullptr);
    }
    if (m_ppOwner && *m_ppOwner == this) {
        *m_ppOwner = nullptr;
    }
    // At most one hook is called, and a refusal wins: with both m_bRefused and m_bLoginTimeout
    // set, no reconnection is asked for. A release on purpose silences both.
    if (m_bRefused && !m_bReleasedOnPurpose && m_hooks.refused) {
        m_hooks.refused(m_nSession, m_strError);
    } else if (m_bLoginTimeout && !m_bReleasedOnPurpose && m_onLoginTimeout) {
        m_onLoginTimeout(m_nSession, m_bLongReconnectDelay);
    }
    if (activeAccount) {
        hub.qkGrayListeners();
    } else {
        hub.qkClearListeners();
    }
    // Workers that still hold the directory find it closed and empty, and the last of them frees it: its
    // main-thread parts go here.
    m_directory->closing.store(true, std::memory_order_release);
    m_directory->contactsTimer.reset();
    // A whole phonebook is freed on the decoding worker: a hundred thousand records would hold the main
    // thread for hundreds of milliseconds.
    auto removed = std::make_shared<ContactsMap::Removed>();
    m_directory->contacts.removeAllContacts(*removed);
    kelvo::releaseOffThread(std::move(removed));
}

bool QKSession::setUpSession(QKSession** owner, const QString& serverBase, const QString& url,
                             const QString& extension, const QString& password, const QString& accountKey) {
    QKHub::instance().closeIncompatibleVersionWindow();
    // These checks come before any member is set, so a refused call leaves the session's fields as
    // they were. The base must be longer than six characters, the length of "https:", which is
    // compared below.
    if (m_bClosing || serverBase.size() <= 6 || extension.isEmpty() || password.isEmpty()) {
        return false;
    }
    // The search is case-sensitive and takes the first match: in "h/Kelvo/x" it is at 1, and
    // left(7) gives "h/Kelvo".
    const qsizetype kelvo = url.indexOf(QLatin1String("/Kelvo"));
    const QString root = kelvo >= 0 ? url.left(kelvo + 6) : serverBase + QStringLiteral("/Kelvo");
    if (root.isEmpty()) {
        klv(m_nSession, QStringLiteral("cannot create session, no URL"));
        return false;
    }
    m_strRootUrl = root;
    // A new session starts with an empty conversation list.
    if (QKChatManager* chat = QKViewSlots::instance().chat) {
        chat->clearChats();
    }
    m_strServerBase = serverBase;
    // The address of the caller's own pointer. The destructor may write null through it, so that
    // variable must outlive the session unless detach() is called first.
    m_ppOwner = owner;
    m_strUser = extension;
    m_strPassword = password;
    m_strAccountKey = accountKey;
    m_bHttps = serverBase.left(6) == QLatin1String("https:");
    notifyListener(&QKListener::onQKSessionStarted);
    return true;
}

bool QKSession::createSession2(QKSession** owner, const QString& serverBase, const QString& url,
                               const QString& extension, const QString& password, const QString& accountKey) {
    if (!setUpSession(owner, serverBase, url, extension, password, accountKey)) {
        return false;
    }
    QKHub::instance().statusChanged(QKHub::translated(".msg.connecting"));
    klv(m_nSession, QStringLiteral("creating session to [%1/QKWebService.asmx]").arg(m_strRootUrl));
    return true;
}

bool QKSession::createSession(QKSession** owner, const QString& serverBase, const QString& url,
                              const QString& extension, const QString& password, const QString& accountKey,
                              bool /*unused*/, int connMode) {
    klv(m_nSession, QStringLiteral("creating [%1]").arg(serverBase));
    if (!setUpSession(owner, serverBase, url, extension, password, accountKey)) {
        klv(m_nSession, QStringLiteral("cannot create [%1]").arg(serverBase));
        return false;
    }
    // Mode 1 is stored as 2 and mode 2 as 3, so a stored 1 does not come from mode 0.
    m_nConnMode = connMode == 0 ? 0 : connMode + 1;
    QKHub& hub = QKHub::instance();
    hub.connectionStatusChanged(QKHub::translated(".msg.connecting"), false, true);
    hub.setCurrentSession(this);
    contactsMap().updateContactsView(false);
    // The destructor passes this mark to onSessionGone; clearing it here keeps an account change
    // from before this session out of that report.
    QKAccounts::instance().clearCurrentAccountChanged();
    klv(m_nSession, QStringLiteral("created [%1]").arg(m_strRootUrl));
    return true;
}

QList<QSslCertificate> QKSession::caCertificates() const {
    return QKAccounts::instance().caCertificates(m_strAccountKey);
}

// Without the encoding, a "&" in a value would start a new parameter: "a&b" is sent as "a%26b".
QString QKSession::streamUrl(const QString& sessionId, const QString& streamPass) const {
    return m_strRootUrl + QStringLiteral("/a.KelvoAsyncHandler?sessionId=") +
           QString::fromLatin1(QUrl::toPercentEncoding(sessionId)) + QStringLiteral("&pass=") +
           QString::fromLatin1(QUrl::toPercentEncoding(streamPass));
}

// Captures the listener and the number, not the session. The listener is also the context of the
// posted call, which is dropped when the listener is destroyed.
void QKSession::notifyListener(void (QKListener::*callback)(int)) {
    QKListener* listener = m_listener.get();
    const int number = m_nSession;
    MainLoop::instance().postDelayed(QKTimings::current().listenerDelay, listener,
                                     [listener, callback, number] { (listener->*callback)(number); });
}

QString QKSession::actionAsText(int action) {
    switch (action) {
        case 0:
            return QStringLiteral("NoUpdates");
        case 1:
            return QStringLiteral("FullUpdate");
        case 2:
            return QStringLiteral("Inserted");
        case 3:
            return QStringLiteral("Updated");
        case 4:
            return QStringLiteral("Deleted");
        default:
            return QStringLiteral("Unknown");
    }
}

void QKSession::setResolvedRootServer(const QString& host, int port) {
    // The first resolved address stays for the life of the session; later results are ignored. The
    // scheme comes from m_bHttps, so the session must be set up before this call.
    if (!m_strResolvedRoot.isEmpty()) {
        return;
    }
    m_strResolvedRoot = QStringLiteral("%1://%2:%3/Kelvo").arg(m_bHttps ? "https" : "http", host).arg(port);
    klv(m_nSession, QStringLiteral("resolved [%1] as [%2]").arg(m_strServerBase, m_strResolvedRoot));
}

void QKSession::setServerVersion(const QString& version, bool protocol110) {
    m_bProtocol110 = protocol110;
    // An empty version does not erase a known one, but the protocol flag above is replaced on each
    // call.
    if (!version.isEmpty() && version != m_strPbxVersion) {
        m_strPbxVersion = version;
        QKHub::instance().aboutInfoChanged();
    }
}

// ---- Life cycle ----

bool QKSession::cmdLogin() {
    if (m_nState != Idle || m_bClosing) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting Login"));
    notifyListener(&QKListener::onQKSessionLoggingIn);
    // Set before the command connects, so a second cmdLogin is refused while this one is under
    // way.
    m_nState = LoggingIn;
    (new QKHttpCmdLogin(m_nSession))->connect2();
    return true;
}

void QKSession::onReqLoginDone(const QString& hash) {
    if (m_bClosing) {
        return;
    }
    klv(m_nSession, QStringLiteral("login done, starting auth"));
    notifyListener(&QKListener::onQKSessionAuthenticating);
    (new QKHttpCmdAuth(m_nSession, hash))->connect2();
}

void QKSession::onReqAuthDone(const QString& sessionId, const QString& streamPass) {
    m_strSessionId = sessionId;
    // A repeated answer opens no second stream, and an answer that arrives during closing opens
    // none.
    if (m_dataChannel || m_bClosing) {
        return;
    }
    m_nState = LoggedIn;
    notifyListener(&QKListener::onQKSessionLoggedInSucceded);
    klv(m_nSession, QStringLiteral("auth done, logged in, starting data channel"));
    QKAccounts::instance().loadSwitchboardBridges();
    // Stored before connect2, so callbacks during the connect already find the channel.
    // onReleaseDataChannel destroys it and clears this pointer.
    m_dataChannel = new QKHttpDataChannel(m_nSession);
    m_dataChannel->connect2(streamUrl(sessionId, streamPass));
}

void QKSession::onDataConnected() {
    m_bDataConnected = true;
    // Arms the watchdog, which stays at -1 until the stream connects.
    m_nDataWatchdog = 0;
    QKHub::instance().onQKServerConnected(m_strAccountKey);
    // When the API starts before SIP, the update check waits for a separate onSIPRegistered call.
    if (!QKHub::instance().apiStartsBeforeSIP()) {
        onSIPRegistered();
    }
}

void QKSession::onGotData() {
    m_nDataWatchdog = 0;
}

void QKSession::onSIPRegistered() {
    if (m_bUpdateCheckStarted) {
        return;
    }
    m_bUpdateCheckStarted = true;
    QKHub::instance().startUpdateCheck(m_strRootUrl + QStringLiteral("/QorPhoneforMac.xml"), m_nSession);
}

void QKSession::setStreamStarted(bool started) {
    if (started == m_bStreamStarted) {
        return;
    }
    m_bStreamStarted = started;
    QKHub::instance().onQKStreamStateChanged(*this);
}

void QKSession::onStreamStart() {
    // The flag goes first: the hook and the delayed listener callback can then count on isLogged()
    // being true.
    setStreamStarted(true);
    if (m_hooks.loggedIn) {
        m_hooks.loggedIn(m_nSession);
    }
    notifyListener(&QKListener::onQKSessionDataSTART);
}

void QKSession::onTimer() {
    notifyListener(&QKListener::refreshCallsAndBridges);
    // m_nTick starts at 0, so this is true on the third, sixth and ninth call.
    if (m_nTick % 3 == 2) {
        notifyListener(&QKListener::onAbandonedTimerElapsed);
    }
    ++m_nTick;
    if (m_nDataWatchdog == -1) {
        return;
    }
    // With a limit of 3, three silent ticks raise the counter to 3 and the fourth closes the
    // stream; onGotData sets it back to 0.
    if (m_nDataWatchdog >= QKTimings::current().watchdogTicks) {
        // Disarmed before the close, because no member may be touched once closeStream has
        // returned.
        m_nDataWatchdog = -1;
        klv(m_nSession, QStringLiteral("WARNING data channel receive timeout"));
        if (m_dataChannel) {
            m_dataChannel->closeStream();  // may delete this session
        }
        return;
    }
    ++m_nDataWatchdog;
}

void QKSession::release2(bool releasedOnPurpose) {
    klv(m_nSession, QStringLiteral("session release, refcount %1").arg(m_nRefCount));
    // Only ever set here: a later release with false does not bring the reconnection back.
    if (releasedOnPurpose) {
        m_bReleasedOnPurpose = true;
    }
    shutdown();
}

void QKSession::shutdown() {
    if (m_bClosing) {
        autodelete();
        return;
    }
    klv(m_nSession, QStringLiteral("--------------------------------- shutting down"));
    // A logout needs an open data channel and the LoggedIn state; in any other case the session
    // closes at once.
    if (m_dataChannel && cmdLogout()) {
        return;  // the logout's release closes the session
    }
    closeNow();
}

void QKSession::closeNow() {
    // Closing first: the channels give their references back while they close.
    markClosing();
    ++m_nRefCount;  // keeps this alive through the closes below
    QKHttpChannel::postWantShutdown();
    // A plain decrement on purpose: giveBack() could delete the session here, and autodelete()
    // would then run on freed memory. If channels still hold references, the last giveBack()
    // deletes it instead.
    --m_nRefCount;
    autodelete();
}

bool QKSession::cmdLogout() {
    if (m_nState != LoggedIn) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting Logout"));
    notifyListener(&QKListener::onQKSessionLoggingOut);
    (new QKHttpCmdLogout(m_nSession))->connect2();
    return true;
}

void QKSession::disconnectOnPBXNotSupported() {
    m_bLoginFailed = true;
    // Set before release2, which may delete the session; the destructor shows this text as the
    // status.
    m_strError = QKHub::translated(".msg.invalidpbx");
    QKAccounts::instance().onAccountInvalidPBX(m_strAccountKey);
    release2(true);
}

void QKSession::detach() {
    // The owner's variable itself is not cleared, so the caller must drop its own pointer. The
    // session is still valid on return, as nothing here deletes it.
    m_ppOwner = nullptr;
    m_bReleasedOnPurpose = true;
    m_onLoginTimeout = {};
    m_hooks = {};
    markClosing();
    if (QKHub::instance().currentSession() == this) {
        QKHub::instance().setCurrentSession(nullptr);
    }
}

// ---- References ----

int QKSession::incRefCount() {
    // A count of -1 means deletion has begun. It is left alone, and the caller gets the negative
    // value back.
    if (m_nRefCount >= 0) {
        ++m_nRefCount;
    }
    return m_nRefCount;
}

void QKSession::decRefCount() {
    giveBack();
}

void QKSession::giveBack() {
    if (m_nRefCount <= 0) {
        return;
    }
    // Reaching zero is normal between requests; the session goes only if it is closing as well.
    if (--m_nRefCount == 0 && m_bClosing) {
        deleteSelf();
    }
}

void QKSession::autodelete() {
    if (m_bClosing && m_nRefCount == 0) {
        deleteSelf();
    }
}

void QKSession::deleteSelf() {
    // Set before the delete, so references taken or given back during the destructor cannot start
    // a second deletion.
    m_nRefCount = -1;
    delete this;
}

void QKSession::onReleaseHttpChannel(QKHttpChannel* channel, bool closeAfter) {
    channel->destroySelf();
    if (closeAfter) {
        markClosing();
        onReqLogoutDone();
    } else if (m_bStreamLost) {
        onReqLogoutDone();
    }
    // Last, because it may delete the session.
    giveBack();
}

void QKSession::onReleaseDataChannel(QKHttpChannel* channel) {
    channel->destroySelf();
    if (channel == m_dataChannel) {
        markClosing();
        // Must come before the pointer is cleared: onReqLogoutDone returns at once when there is
        // no data channel.
        if (m_bStreamLost) {
            onReqLogoutDone();
        }
        m_dataChannel = nullptr;
    }
    giveBack();
}

void QKSession::onReqLogoutDone() {
    if (!m_dataChannel) {
        return;
    }
    klv(m_nSession, QStringLiteral("logout done, logged out"));
    // Login and extension data are wiped, but the error text and account key stay, since the
    // destructor still reads them.
    m_cookie.clear();
    m_strSessionId.clear();
    m_strIntercomDialCode.clear();
    m_strVmailDialCode.clear();
    m_strWebMeetingUri.clear();
    m_strEmail.clear();
    m_strMobile.clear();
    m_nState = Idle;
    m_bQueueLoggedIn = false;
    m_myGroupId = 0;
}

void QKSession::onLoginFailed(bool notSupported, const QString& message) {
    m_bLoginFailed = true;
    // The PBX's own text comes first; the translated messages are used only when it sent none.
    m_strError = !message.isEmpty() ? message
                 : notSupported     ? QKHub::translated(".msg.invalidpbx")
                                    : QKHub::translated(".qk.err.user");
    // An unsupported PBX is no fault of the user's account settings.
    if (notSupported) {
        QKAccounts::instance().onAccountInvalidPBX(m_strAccountKey);
    } else {
        QKAccounts::instance().onAccountInvalidUser(m_strAccountKey);
    }
    onReqLogoutDone();
    if (notSupported) {
        QKHub::instance().showIncompatibleVersionWindow();
    }
}

void QKSession::onAuthFailed() {
    m_bLoginFailed = true;
    // Makes the destructor call the refused hook with the error text; onLoginFailed does not set
    // this flag.
    m_bRefused = true;
    m_strError = QKHub::translated(".qk.err.pass");
    QKAccounts::instance().onAccountInvalidPass(m_strAccountKey);
    // Retrying a refused password only ends in the PBX locking the account.
    klv(m_nSession, QStringLiteral("password refused, no reconnection"));
}

void QKSession::onTrustRefused(const QString& detail, const QSslCertificate& presented) {
    m_bLoginFailed = true;
    m_bRefused = true;
    m_strError = QKHub::translated(".qk.err.cert");
    QKAccounts::instance().onAccountUntrusted(m_strAccountKey, presented);
    klv(m_nSession, QStringLiteral("PBX certificate refused, no reconnection: %1").arg(detail));
}

void QKSession::onCommandTrustRefused(const QString& detail, const QSslCertificate& presented) {
    // Several commands can meet the same certificate; the first one reports it and closes the
    // session, the rest stop here.
    if (m_bRefused) {
        return;
    }
    onTrustRefused(detail, presented);
    if (!m_bClosing) {
        klv(m_nSession, QStringLiteral("--------------------------------- closing, certificate refused"));
        closeNow();
    }
}

void QKSession::onReqLoginTimeout(bool longDelay) {
    // Handled before the repeat check, so a later call can still shorten the delay: long, then
    // short, ends as short.
    if (!longDelay) {
        m_bLongReconnectDelay = false;
    }
    if (m_bLoginTimeout) {
        return;
    }
    m_bLoginTimeout = true;
    klv(m_nSession, QStringLiteral("timeout"));
    markClosing();
    autodelete();
}

// ---- Pushed data ----

void QKSession::onGotMyExtensionInfo(const GenericMessage& msg, bool first) {
    // Lets refreshCallsAndBridges pass lists to the views from now on, even if this message
    // carries no own-extension record.
    m_bGotFullInfo = true;
    if (msg.has_myinfo()) {
        applyMyExtensionInfo(msg.myinfo());
    }
    if (m_handlers) {
        m_handlers->onPushed(*this, msg, first);
    }
    if (first) {
        notifyListener(&QKListener::onFirstMyExtensionInfoComplete);
    }
}

void QKSession::onPushed(const GenericMessage& msg) {
    // The session updates its own state first, so handlers that read it back see the values of
    // this message.
    onPushedOwn(msg);
    // Both the id and the payload must match; a 219 without conferences goes on to the handlers
    // only.
    if (msg.messageid() == 219 && msg.has_activeconferences()) {
        onGotScheduledConferences(msg.activeconferences(), msg.activeconferences().action());
    }
    if (msg.messageid() == 209 && msg.has_mychatmessages()) {
        onGotChatMessages(msg.mychatmessages(), false, false);
    }
    if (m_handlers) {
        m_handlers->onPushed(*this, msg, false);
    }
}
