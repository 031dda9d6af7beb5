// The small PBX behind the fake API server: users, the local bridge's groups, the extension list, the
// phonebook and the system parameters. A test edits it directly or loads a JSON fixture (see
// fixtures/basic.json).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace fakepbx {

struct User {
    QString extension;
    QString password;
    int id = 0;
    QString firstName;
    QString lastName;
    QString email;
    QString mobile;
    int currentProfile = 1;
    bool allowRecordings = false;  // may control the recording of own calls (sent in the full record)
};

struct Extension {
    int id = 0;
    int type = 1;  // DnType: 1 extension, 2 queue, 4 ring group, 8 IVR, 32 conference, 64 parking
    QString number;
    QString firstName;
    QString lastName;
    QString mobile;
    QString email;
};

struct PhonebookEntry {
    int id = 0;
    int type = 1;  // ContactType: 0 extension, 1 company, 2 personal; -1 sends none
    QString firstName;
    QString lastName;
    QString number;
    QString extensionNumber;
    QString company;
    QStringList addresses;  // AddressNumberOrData0.. in order; empty texts are not sent
};

struct Group {
    int id = 0;
    QString name;
    QStringList members;  // extension numbers
};

struct Voicemail {
    int id = 0;
    QString fileName;
    QString callerId;
    int durationMs = 0;
    bool isNew = true;
    QDateTime receivedAt;  // UTC; invalid: not sent
};

struct ChatEntry {
    int id = 0;
    QString sender;
    QString recipient;
    QString text;
    bool isNew = true;
    QDateTime at = QDateTime::currentDateTimeUtc();
    QString party{};            // a group chat's members, ':'-separated; empty for one-to-one
    QString recipientBridge{};  // the recipient's PBX when it is not this one
};

struct QueueEntry {
    int id = 0;
    QString number;
    QString name;
    QStringList agents;  // extension numbers
};

struct Conference {
    int id = 0;
    QString name;
    QString pin;
    QString startAt;  // "yyyy-MM-dd HH:mm:ss" UTC
    QString endAt;
    // The schedule as the conference window edits it (comma-separated lists, as on the wire).
    QString description{};
    QString internals{};
    QString externals{};
    QString moderators{};
    QString emails{};
    int calendarType = 5;
    bool active = false;
};

// One side of a call in the history (CallHistoryParty); times are UTC, an invalid one is not sent.
struct HistoryParty {
    int id = 0;
    QString number{};
    int numberType = 1;  // DnType
    QString name{};
    QString callerId{};
    int callType = 0;  // CallHistoryType: 1 missed, 2 incoming, 3 outgoing
    QDateTime start{};
    QDateTime connected{};
    QDateTime ended{};
};

struct HistoryRecord {
    int id = 0;
    QString owner{};  // extension whose history it is
    std::vector<HistoryParty> parties{};
};

// An abandoned call of a queue, as the queue-calls list shows it; hidden ones are not sent.
struct QueueCall {
    int id = 0;
    QString queue{};
    QString from{};
    QString fromName{};
    QDateTime start{};
    QString polling{};  // "hh:mm:ss.fffffff"
    int dealStatus = 0;
    bool visible = true;
    bool isManager = false;
};

struct WebMeetingPerson {
    QString key{};
    QString name{};
    QString email{};
    QString extension{};
    bool moderator = false;
};

struct WebMeeting {
    int id = 0;
    QString name{};
    QString description{};
    QString startAt{};  // "yyyy-MM-dd HH:mm:ss" UTC
    int duration = 60;
    QString pin{};
    QString rights = QStringLiteral("AVT");  // ParticipantsProperties
    std::vector<WebMeetingPerson> participants{};
};

struct SystemParameters {
    QString vmailDialCode = QStringLiteral("*9");
    QString intercomDialCode = QStringLiteral("*8");
    QString custom1Name = QStringLiteral("Custom 1");
    QString custom2Name = QStringLiteral("Custom 2");
    bool chatEnabled = true;
};

class PbxState {
public:
    PbxState();  // users 101 ("secret") and 102, a few extensions, one company contact

    // Replaces the state with the fixture's; false with `error` set when the file is unreadable or malformed.
    bool load(const QString& path, QString* error = nullptr);

    const User* user(const QString& extension) const;

    std::map<QString, User> users;
    std::vector<Extension> extensions;
    std::vector<PhonebookEntry> phonebook;
    std::vector<Group> groups;
    SystemParameters sysParams;
    QStringList recordings;  // file names in the recordings folder
    std::vector<Voicemail> voicemails;
    QStringList greetings = QStringList(6);  // selected file per greeting kind 0..5
    std::vector<ChatEntry> chat;
    std::vector<QueueEntry> queues;
    std::vector<Conference> conferences;
    QString localBridgeName = QStringLiteral("Local PBX");
    int connectionRights = 31;    // answer of every rights request (GetAccessRights)
    int abandonedQueueCalls = 0;  // answer of every abandoned-calls count request (GetQueueCallsCount)
    // File contents by folder (0 voicemail, 1 recordings, 3 greetings) and name.
    std::map<std::pair<int, QString>, QByteArray> files;
    QStringList greetingFiles;  // names in the greetings folder
    struct Participant {
        int id = 0;
        QString number;
        int status = 0;  // ConferenceParticipantStatus
    };
    std::vector<Participant> privateConference;  // of the stream's user
    std::vector<HistoryRecord> callHistory;      // newest first
    std::vector<QueueCall> queueCalls;           // newest first
    std::vector<WebMeeting> webMeetings;
    // Files served by GET right under the API root, by name (the update manifest and image).
    std::map<QString, QByteArray> rootFiles;
};

}  // namespace fakepbx
