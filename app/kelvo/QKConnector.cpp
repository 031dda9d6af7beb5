/*
 * Keeps at most one current session to the PBX and replaces it when a login times out. qkCreate()
 * fills the candidate list and create() starts a session for the next entry; a login timeout leads
 * through a delayed onReconnectTimer() and qkResume() back to create(). m_nSessionCounter is one
 * above the newest session's number, so callbacks and timers that carry an older number are
 * recognised and dropped. A refusal sets m_bStopped, which holds qkResume() back until the
 * settings change or the user asks for a reconnection.
 */
#include "app/kelvo/QKConnector.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>

#include "app/core/MainLoop.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKAccounts.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKTimings.h"

using kelvo::klv;

QKConnector::QKConnector() = default;

QKConnector::~QKConnector() {
    destroy(true);
}

QString QKConnector::serverBaseOf(const QString& url) {
    qsizetype at = -1;
    for (int i = 0; i < 3; ++i) {
        at = url.indexOf(QLatin1Char('/'), at + 1);
        if (at < 0) {
            return url;
        }
    }
    return url.left(at);
}

void QKConnector::addCandidates(bool inOffice, const QString& url2, const QString& url1, const QString& host,
                                const QKConnectorCfg& cfg) {
    // The order here is the order of the attempts: url2 before url1, and the bare host only when
    // both are empty.
    QStringList urls;
    if (!url2.isEmpty()) {
        urls << url2;
    }
    if (!url1.isEmpty()) {
        urls << url1;
    } else if (url2.isEmpty() && !host.isEmpty()) {
        // A bare host name is reached over https only; falling back to http would hand the login and the
        // session's secrets to whoever can make the TLS attempt fail.
        urls << QStringLiteral("https://%1").arg(host);
    }
    for (const QString& url : urls) {
        QkConnectionInfo info;
        info.m_bInOffice = inOffice;
        info.m_strAccountKey = cfg.m_strAccountKey;
        info.m_strExtension = cfg.m_strExtension;
        info.m_strPassword = cfg.m_strPassword;
        info.m_strServerBase = serverBaseOf(url);
        info.m_strUrl = url;
        klv(m_nSessionCounter,
            inOffice ? QStringLiteral("Kelvo URL in-office:     [%1]").arg(info.m_strServerBase)
                     : QStringLiteral("Kelvo URL out-of-office: [%1]").arg(info.m_strServerBase));
        m_candidates.push_back(info);
    }
}

// Doubles the short delay once per failure up to the cap, then takes off as much as a quarter.
// With a short delay of 1000 ms and a cap above 8000, three failures give 8000, and a jitter of
// 0.5 makes that 7000. The loop ends at the cap, so a large failure count cannot overflow, and the
// result is never below the short delay.
std::chrono::milliseconds QKConnector::backoffDelay(int failures, double jitter) {
    const qint64 shortMs = QKTimings::current().reconnectShort.count();
    qint64 nominal = shortMs;
    for (int i = 0; i < failures && nominal < kMaxReconnectDelay.count(); ++i) {
        nominal *= 2;
    }
    nominal = std::min<qint64>(nominal, kMaxReconnectDelay.count());
    const qint64 delay = nominal - qint64(std::clamp(jitter, 0.0, 1.0) * double(nominal) / 4.0);
    return std::chrono::milliseconds(std::max(delay, shortMs));
}

QByteArray QKConnector::settingsKey(const QKConnectorCfg& cfg) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString* field : {&cfg.m_strExtension, &cfg.m_strPassword, &cfg.m_strAccountKey,
                                 &cfg.m_strInOfficeHost, &cfg.m_strOutOfficeHost, &cfg.m_strInOfficeUrl1,
                                 &cfg.m_strInOfficeUrl2, &cfg.m_strOutOfficeUrl1, &cfg.m_strOutOfficeUrl2}) {
        hash.addData(field->toUtf8());
        // The zero byte separates the fields; without it "ab" then "c" would hash like "a" then
        // "bc".
        hash.addData(QByteArrayView("\0", 1));
    }
    // The imported certificates count as settings, so importing one changes the key and lets
    // qkCreate() lift a stop.
    for (const QSslCertificate& certificate : QKAccounts::instance().caCertificates(cfg.m_strAccountKey)) {
        hash.addData(certificate.digest(QCryptographicHash::Sha256));
    }
    return hash.result();
}

bool QKConnector::qkCreate(const QKConnectorCfg& cfg, bool inOffice) {
    // Must come first: it ends the old session and empties the list that addCandidates() appends
    // to, and it also resets m_bInOfficeMode, which is set again below.
    destroy(true);
    addCandidates(true, cfg.m_strInOfficeUrl2, cfg.m_strInOfficeUrl1, cfg.m_strInOfficeHost, cfg);
    addCandidates(false, cfg.m_strOutOfficeUrl2, cfg.m_strOutOfficeUrl1, cfg.m_strOutOfficeHost, cfg);
    m_bInOfficeMode = inOffice;
    m_settingsKey = settingsKey(cfg);
    // The candidates are already rebuilt here, so a later qkReconnect() has something to try even
    // though this call starts nothing.
    if (m_bStopped && m_settingsKey == m_stoppedKey) {
        // The same password and trust would be refused the same way.
        klv(m_nSessionCounter, QStringLiteral("reconnection stays stopped: %1").arg(m_stopReason));
        QKHub::instance().statusChanged(m_stopReason);
        return false;
    }
    m_bStopped = false;
    m_stopReason.clear();
    m_nFailures = 0;
    create(true);
    return m_session != nullptr;
}

void QKConnector::qkReconnect() {
    qkAllowReconnect();
    // A session that is still there is kept; then only the stop and the failure count are reset.
    if (!m_session) {
        create(false);
    }
}

void QKConnector::qkAllowReconnect() {
    klv(m_nSessionCounter, QStringLiteral("reconnection asked for by the user"));
    m_bStopped = false;
    m_stopReason.clear();
    m_nFailures = 0;
}

void QKConnector::onSessionRefused(int number, const QString& reason) {
    if (number + 1 != m_nSessionCounter) {
        return;
    }
    m_bStopped = true;
    m_stopReason = reason;
    // Remembers which settings were refused, for the comparison in qkCreate().
    m_stoppedKey = m_settingsKey;
    klv(number,
        QStringLiteral("reconnection stopped until the account or its trust changes: %1").arg(reason));
}

void QKConnector::create(bool clearOnFailure) {
    if (m_candidates.empty()) {
        return;
    }
    if (!QKHub::instance().hasNetwork()) {
        // Loopback alone: only a PBX on this machine can be reached.
        const QString host =
            QUrl(m_candidates[m_nNext < int(m_candidates.size()) ? size_t(m_nNext) : 0].m_strUrl).host();
        if (host != QLatin1String("localhost") && !QHostAddress(host).isLoopback()) {
            klv(m_nSessionCounter, QStringLiteral("session create ignored, no network"));
            return;
        }
    }
    if (m_session) {
        return;
    }
    if (m_nNext >= int(m_candidates.size())) {
        m_nNext = 0;
    }
    // The index moves on with each attempt, so three candidates are tried as 0, 1, 2, 0. The
    // counter moves on too, which makes number + 1 == m_nSessionCounter the test for the current
    // session.
    const QkConnectionInfo info = m_candidates[size_t(m_nNext++)];
    auto* session = new QKSession(m_nSessionCounter++);
    m_session = session;
    session->setLoginTimeoutHandler(
        [this](int number, bool longDelay) { onSessionLoginTimeout(number, longDelay); });
    session->setConnectorHooks(
        {[this](int number) {
             // Only the current session may clear the count; the next backoff then starts from the
             // short delay again.
             if (number + 1 == m_nSessionCounter) {
                 m_nFailures = 0;
             }
         },
         [this](int number, const QString& reason) { onSessionRefused(number, reason); }});
    // The session gets the address of m_session; destroy() relies on that member turning null
    // while it runs events.
    if (!session->createSession2(&m_session, info.m_strServerBase, info.m_strUrl, info.m_strExtension,
                                 info.m_strPassword, info.m_strAccountKey)) {
        klv(session->number(), QStringLiteral("cannot create [%1]").arg(info.m_strServerBase));
        m_session = nullptr;
        session->setLoginTimeoutHandler({});
        session->detach();
        session->release2(true);
        // With the list empty, later create() calls return at once until qkCreate() fills it
        // again.
        if (clearOnFailure) {
            m_candidates.clear();
        }
        return;
    }
    session->cmdLogin();
}

void QKConnector::destroy(bool clearCandidates) {
    if (m_session) {
        const int number = m_session->number();
        klv(number, QStringLiteral("releasing connector"));
        m_session->release2(true);
        QElapsedTimer waited;
        waited.start();
        const QKTimings& t = QKTimings::current();
        QEventLoop loop;
        // Events are run in slices until the session is gone or the deadline has passed. Other
        // handlers can run meanwhile, so callers must expect state to change during this call.
        while (m_session && waited.elapsed() < t.destroyDeadline.count()) {
            loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                               int(t.destroySlice.count()));
        }
        if (m_session) {
            // Something still holds the session: let it end on its own instead of hanging the caller.
            klv(number,
                QStringLiteral("WARNING session still alive after %1 ms, detached").arg(waited.elapsed()));
            QKSession* session = m_session;
            m_session = nullptr;
            // The handlers capture this, and a detached session may outlive the connector, so they
            // are removed before it is let go.
            session->setLoginTimeoutHandler({});
            session->setConnectorHooks({});
            session->detach();
        }
        klv(number, QStringLiteral("connector released"));
    }
    if (clearCandidates) {
        m_bInOfficeMode = true;
        m_nNext = 0;
        m_candidates.clear();
    }
}

void QKConnector::qkDestroy() {
    destroy(true);
}

void QKConnector::qkSuspend() {
    // Keeps the candidates and m_nNext, so qkResume() goes on with the next entry instead of
    // starting over.
    destroy(false);
}

void QKConnector::qkResume(int inOffice) {
    if (m_session) {
        klv(m_session->number(), QStringLiteral("session resume ignored, already running"));
        return;
    }
    if (m_bStopped) {
        klv(m_nSessionCounter, QStringLiteral("session resume ignored, reconnection stopped"));
        return;
    }
    // -1 leaves the office mode as it was.
    if (inOffice != -1) {
        m_bInOfficeMode = inOffice != 0;
    }
    create(false);
}

QKSession* QKConnector::qkGetSession(int number) const {
    if (!m_session) {
        klv(number, QStringLiteral("WARNING session deleted meantime"));
        return nullptr;
    }
    if (number + 1 != m_nSessionCounter) {
        klv(number, QStringLiteral("WARNING session mismatch, current:%1").arg(m_nSessionCounter - 1));
        return nullptr;
    }
    return m_session;
}

void QKConnector::onSessionLoginTimeout(int number, bool longDelay) {
    QKHub& hub = QKHub::instance();
    if (hub.isCriticalStop()) {
        return;
    }
    if (number + 1 != m_nSessionCounter) {
        klv(number, QStringLiteral("WARNING cannot launch timeout reconnection, session changed meantime"));
        return;
    }
    // The count is raised after use: the first timeout waits the short delay and is logged as
    // attempt 1. longDelay changes only the log text.
    m_lastReconnectDelay = backoffDelay(m_nFailures++, QRandomGenerator::global()->generateDouble());
    klv(number, QStringLiteral("reconnecting in %1 ms (attempt %2%3)")
                    .arg(m_lastReconnectDelay.count())
                    .arg(m_nFailures)
                    .arg(longDelay ? QStringLiteral(", the PBX answered") : QString()));
    // If session 4 times out, the timer carries 5; should session 5 start before it fires, the
    // counter is 6 and the timer does nothing.
    const int counter = number + 1;
    MainLoop::instance().postDelayed(m_lastReconnectDelay, this,
                                     [this, counter] { onReconnectTimer(counter); });
}

void QKConnector::onReconnectTimer(int counter) {
    if (counter != m_nSessionCounter) {
        klv(counter - 1, QStringLiteral("WARNING cannot reconnect after timeout, session changed meantime"));
        return;
    }
    int mode = QKHub::instance().inOfficeRegisteredMode();
    if (mode == -1) {
        mode = m_nInOfficeToggle == -1 ? 0 : m_nInOfficeToggle;
    }
    bool inOffice;
    // The hub's mode decides only while the toggle is -1, with an unknown mode taken as 0. After
    // that each timer flips the toggle, so a first mode of 1 gives 1, 0, 1.
    if (m_nInOfficeToggle == -1) {
        m_nInOfficeToggle = mode;
        inOffice = mode == 1;
    } else if (m_nInOfficeToggle == 1) {
        m_nInOfficeToggle = 0;
        inOffice = false;
    } else {
        m_nInOfficeToggle = 1;
        inOffice = true;
    }
    klv(counter - 1,
        QStringLiteral("resuming after login timeout, as SIP in office:%1").arg(inOffice ? 1 : 0));
    qkResume(inOffice ? 1 : 0);
}
