// The request rule and the requests of the first-login sequence.
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKHttpCmdCall.h"
#include "app/kelvo/QKHttpCmdRequest.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

// Starts a request whose answer goes to a handler, if the session is logged in, not closing and
// its stream has started. When one of these fails it returns false, logs nothing and drops the
// handlers unused. True means only that the request was started; what the PBX says comes later
// through the answer handler. The other overload and startCall keep the same rule, so a change to
// it belongs in all three.
bool QKSession::startRequest(const QString& name, int messageId, Compose compose, Answer answer) {
    if (m_bClosing || m_nState != LoggedIn || !m_bStreamStarted) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting %1").arg(name));
    (new QKHttpCmdRequest(m_nSession, name, messageId, std::move(compose), std::move(answer)))->connect2();
    return true;
}

// The same rule as above, for requests that also bring a Prepare step and take a PreparedAnswer.
bool QKSession::startRequest(const QString& name, int messageId, Compose compose, Prepare prepare,
                             PreparedAnswer answer) {
    if (m_bClosing || m_nState != LoggedIn || !m_bStreamStarted) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting %1").arg(name));
    (new QKHttpCmdRequest(m_nSession, name, messageId, std::move(compose), std::move(prepare),
                          std::move(answer)))
        ->connect2();
    return true;
}

bool QKSession::cmdGetMyExtensionInfo() {
    return startRequest(QStringLiteral("GetMyExtensionInfo"), 102);
}

bool QKSession::cmdGetSysParams() {
    return startRequest(QStringLiteral("GetSysParams"), 122, {},
                        [](QKSession& s, const GenericMessage& answer, int id) {
                            // Goes to the same handler as a pushed 210, so asked-for and pushed
                            // parameters are stored alike. Any other answer is ignored.
                            if (id == 210 && answer.has_systemparameters()) {
                                s.onGotSystemParams(answer.systemparameters());
                            }
                        });
}

bool QKSession::cmdGetMyRights() {
    return startCall(QStringLiteral("requesting GetMyRights"), QStringLiteral("GetMyRights"), 140, {},
                     [](QKSession& s, const GenericMessage* answer, int id) { s.onGotMyRights(answer, id); });
}

// Informs the open views first, then starts the requests. Their return values are not used: a
// request that cannot start is not tried again here.
void QKSession::onFirstMyExtensionComplete() {
    klv(m_nSession, QStringLiteral("my extension info complete, proceeding"));
    QKHub& hub = QKHub::instance();
    hub.onAppIdleChanged();
    if (hub.isViewOpen(QKView::RecentsTab)) {
        hub.notifyView(QKViewEvent::RecentsNeedData, *this);
    }
    hub.checkScheduledConferencesView();
    if (hub.isViewOpen(QKView::WebclientTab)) {
        hub.notifyView(QKViewEvent::WebclientLinks, *this);
    }
    if (hub.isViewOpen(QKView::GreetingsWindow)) {
        cmdGetGreetings();
    }
    cmdGetServerTime();
    cmdGetSysParams();
    cmdGetMyRights();
    cmdGetExtensions();
    cmdGetContacts();
    cmdGetFolder(FolderRecordings);
    cmdGetCallHistory(false);
    // The abandoned count is only marked as wanted, under the same conditions as a request.
    if (!m_bClosing && m_nState == LoggedIn && m_bStreamStarted) {
        m_bAbandonedCountWanted = true;
    }
    if (hub.isViewOpen(QKView::ScheduledConferencesTab)) {
        hub.notifyView(QKViewEvent::ConferencesChanged, *this);
    }
}

// Unlike startRequest it returns what connect2 reports, so false can also mean that the start
// itself failed. An answer handler gets a pointer and has to cope with null. An empty logLine
// writes no log line.
bool QKSession::startCall(const QString& logLine, const QString& name, int messageId, Compose compose,
                          CallAnswer answer, Failed failed) {
    if (m_bClosing || m_nState != LoggedIn || !m_bStreamStarted) {
        return false;
    }
    if (!logLine.isEmpty()) {
        klv(m_nSession, logLine);
    }
    return (new QKHttpCmdCall(m_nSession, name, messageId, std::move(compose), std::move(answer),
                              std::move(failed)))
        ->connect2();
}

std::optional<QKCommandFailure> QKSession::refusalOf(const GenericMessage& answer, int messageId) {
    // Only a 207 with an explicit Success false counts as a refusal. A different id, a missing
    // flag or Success true gives nullopt, which therefore does not prove that the PBX agreed.
    if (messageId != 207 || !answer.has_acknowledge() || !answer.acknowledge().has_success() ||
        answer.acknowledge().success()) {
        return std::nullopt;
    }
    QKCommandFailure refused;
    refused.kind = QKCommandFailure::Kind::Refused;
    // Cut where it is read: the answer may be megabytes, and the reason is kept, shown and logged.
    const std::string& why = answer.acknowledge().message();
    refused.message = recordText(why, recordtext::kReason).trimmed();
    refused.detail = QStringLiteral("refused [%1]").arg(recordtext::forLog(why));
    return refused;
}
