/*
 * Holds the logic of a web meeting record: copying it, decoding participant rights and building
 * the user's join link. openWebMeeting() relies on composeWebMeetingURL(), which answers null
 * whenever a link cannot be formed, so nothing is opened then.
 */
#include "app/model/V15VideoConference.h"

#include "app/core/CoreLog.h"
#include "app/core/Tools.h"
#include "app/model/ModelServices.h"

#include <QRegularExpression>
#include <QUrl>

void V15VideoConference::clone(const V15VideoConference& source) {
    if (&source == this)
        return;
    *this = source;  // every field; the participant lists hold the same element objects
}

// The letters may come in any order but must be upper case; "VA" turns audio and video on and chat
// off.
void V15VideoConference::setParticipantsRights(const QString& rights) {
    if (rights.isEmpty()) {
        m_bPartHasAudio = m_bPartHasVideo = m_bPartHasChat = false;
        return;
    }
    m_bPartHasAudio = rights.contains(QLatin1Char('A'));
    m_bPartHasVideo = rights.contains(QLatin1Char('V'));
    m_bPartHasChat = rights.contains(QLatin1Char('T'));
}

QString V15VideoConference::composeWebMeetingURL() const {
    ModelServices& svc = ModelServices::instance();
    if (m_id == -1 || !svc.isLoggedIn())
        return {};
    const QString host = svc.webMeetingUri();
    const QString mail = svc.mail();
    if (host.isEmpty() || mail.isNull())
        return {};
    QString key;
    // The moderator's key wins when the user is the moderator; the participant list is searched
    // only otherwise.
    if (m_moderator && !m_moderator->m_email.isNull() && !m_moderator->m_key2.isNull() &&
        tools::stringEqualsCI(m_moderator->m_email, mail)) {
        key = m_moderator->m_key2;
    } else {
        for (const V15ConfParticipantPtr& p : m_participants) {
            // An entry with the user's address but a null key is passed over, so a later entry
            // with a key can still match.
            if (tools::stringEqualsCI(p->m_email, mail) && !p->m_key2.isNull()) {
                key = p->m_key2;
                break;
            }
        }
        if (key.isNull())
            return {};
    }
    // Both parts come from the PBX: the host must be a plain host[:port], the key is escaped.
    static const QRegularExpression plainHost(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*"
        "|\\[[0-9A-Fa-f:.]+\\])(?::[0-9]{1,5})?$"));
    if (!plainHost.match(host).hasMatch()) {
        corelog::write(QStringLiteral("SAM: web meeting host refused"));
        return {};
    }
    // Both values go into one arg() call because an escaped key can contain "%2", as in
    // "k%2F2%20x", which a second arg() call would take for a place marker.
    return QStringLiteral("https://%1/join/%2").arg(host, QString::fromLatin1(QUrl::toPercentEncoding(key)));
}

void V15VideoConference::openWebMeeting() const {
    const QString link = composeWebMeetingURL();
    if (!link.isNull())
        ModelServices::instance().openUrl(link);
}
