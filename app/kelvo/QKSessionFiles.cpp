// Voicemails, recordings and the file cache: the voicemail mirror, downloads into the Recordings folder,
// folder listings, deletion, uploads.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/core/DataFolder.h"
#include "app/core/MainLoop.h"
#include "app/core/ToolsDurations.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDates.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// Fields behind a has_ check keep the NSVoicemail default when the PBX leaves them out. The id,
// the caller texts and the new flag are read without a check, so a missing one takes the schema's
// default.
NSVoicemail voicemailOf(const VoiceMail& item) {
    NSVoicemail v;
    if (item.has_filename()) {
        v.m_filename = QString::fromStdString(item.filename());
    }
    if (item.has_folder()) {
        v.m_folderid = item.folder();
    }
    if (item.has_receivedat()) {
        // The local time must be set first, since the text is made from it. The compare value is
        // made from the item's received time directly, not from the converted local one.
        v.m_dtLocal = kelvo::localFromUtc(item.receivedat());
        v.m_tReceived = kelvo::localDateTimeText(v.m_dtLocal);
        v.m_datecompare = kelvo::datetime2int(item.receivedat());
    }
    if (item.has_duration()) {
        const int ms = item.duration();
        // Milliseconds become whole seconds, rounded down, except that a short message that is not
        // empty counts as one second: 0 gives 0, 400 gives 1, 1999 gives 1 and 2000 gives 2.
        v.m_nDuration = ms == 0 ? 0 : (ms > 0 && ms < 1000 ? 1 : ms / 1000);
        v.m_tDuration = tools::stringFormatDuration(v.m_nDuration, true);
    }
    v.m_recid = item.id();
    v.m_callerId = recordText(item.callerid());
    v.m_callerName = recordText(item.callername());
    v.m_bNew = item.isnew();
    return v;
}

// Saves the PBX's file under its own name, replacing a cached copy only once the new one is complete; the
// audio is the user's own, readable by the user alone.
bool saveDownload(int session, const QString& path, const std::string& content) {
    // The folder is made first, because neither its permissions can be set nor a file opened in it
    // before it exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::setPermissions(QFileInfo(path).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path);
    // The steps run left to right and stop at the first failure, so commit is reached only after
    // every byte was written. Permissions are narrowed before the first byte goes in. Leaving
    // without a commit makes QSaveFile drop its temporary file, and an older copy at the path
    // stays as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(content.data(), qint64(content.size())) != qint64(content.size()) || !file.commit()) {
        klv(session, QStringLiteral("cannot save downloaded file: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

// An acknowledge with Success false: the PBX's reason, or null.
bool refused(const GenericMessage& answer, int messageId, QString* reason) {
    // An acknowledge that lacks the success field is not a refusal; the field must be present and
    // false. The reason is written only when the result is true, so a caller's null string stays
    // null otherwise.
    if (messageId != 207 || !answer.has_acknowledge() || !answer.acknowledge().has_success() ||
        answer.acknowledge().success()) {
        return false;
    }
    *reason = textOrNull(answer.acknowledge().message(), recordtext::kReason);
    return true;
}

}  // namespace

// Keeps two members in step: m_nNewVoicemails must equal the number of entries in m_voicemails
// whose m_bNew is set. A full update rebuilds both; other updates are merged by id and adjust the
// count entry by entry. With three entries of which two are new, the count is 2; deleting a new
// one makes it 1, and marking the other as heard makes it 0.
void QKSession::onGotVoicemails(const VoiceMails& box, int action) {
    if (action == FullUpdate) {
        std::vector<NSVoicemail> list;
        int fresh = 0;
        for (const VoiceMail& item : box.items()) {
            list.push_back(voicemailOf(item));
            fresh += list.back().m_bNew ? 1 : 0;
        }
        // The list is built aside and swapped in whole with its count, so entries the PBX no
        // longer sends disappear.
        m_voicemails = std::move(list);
        m_nNewVoicemails = fresh;
    } else {
        klv(m_nSession,
            QStringLiteral("got %1 voicemails, update [%2]").arg(box.items_size()).arg(actionAsText(action)));
        for (const VoiceMail& item : box.items()) {
            auto it = std::find_if(m_voicemails.begin(), m_voicemails.end(),
                                   [&](const NSVoicemail& v) { return v.m_recid == item.id(); });
            if (it == m_voicemails.end()) {
                // A deletion of an id the mirror does not hold is ignored. Any other action on an
                // unknown id adds the entry, whatever the action says.
                if (item.action() != Deleted) {
                    m_voicemails.push_back(voicemailOf(item));
                    m_nNewVoicemails += m_voicemails.back().m_bNew ? 1 : 0;
                }
            } else if (item.action() == Deleted) {
                // The count is corrected before the erase, because the iterator is invalid
                // afterwards and its flag could no longer be read.
                m_nNewVoicemails -= it->m_bNew ? 1 : 0;
                m_voicemails.erase(it);
            } else if (item.has_isnew() && it->m_bNew != item.isnew()) {
                // For an entry already held, only the new flag is taken over. It must be present
                // in the item, so a missing flag is not read as heard, and it must differ, so the
                // same update arriving twice does not move the count twice.
                it->m_bNew = item.isnew();
                m_nNewVoicemails += it->m_bNew ? 1 : -1;
            }
        }
    }
    getVoicemails();
}

// Sends no request: it hands the mirror to the voicemail view if one is open. That makes it usable
// both after an update and when a view wants the current list.
void QKSession::getVoicemails() {
    if (QKVoicemailsView* view = QKViewSlots::instance().voicemails) {
        view->onQKGotVoicemails(m_voicemails);
    }
}

namespace {

// Builds the request for both directions of the heard flag. The id and the flag are captured by
// value because the returned function outlives this call.
QKSession::Compose heard(int id, bool isHeard) {
    return [id, isHeard](QKSession&, GenericMessage& msg) {
        auto* r = msg.mutable_setvmread();
        r->set_id(id);
        r->set_isheard(isHeard);
    };
}

}  // namespace

// No answer handler is given, and the mirror is not touched here. The flag and the count change
// when onGotVoicemails receives the update.
bool QKSession::cmdSetVoicemailRead(int id) {
    return startCall(QStringLiteral("requesting cmdSetVoicemailRead [%1]").arg(id),
                     QStringLiteral("SetVoicemailRead"), 114, heard(id, true), {});
}

bool QKSession::cmdSetVoicemailNew(int id) {
    return startCall(QStringLiteral("requesting cmdSetVoicemailNew [%1]").arg(id),
                     QStringLiteral("SetVoicemailNew"), 114, heard(id, false), {});
}

// As with the heard flag, the entry stays in the mirror until onGotVoicemails gets an item for it
// with the Deleted action.
bool QKSession::cmdDeleteVoicemail(int id) {
    return startCall(QStringLiteral("requesting cmdDeleteVoicemail [%1]").arg(id),
                     QStringLiteral("DeleteVoicemail"), 126,
                     [id](QKSession&, GenericMessage& msg) { msg.mutable_deletevm()->set_id(id); }, {});
}

// Starts one request per id. The session is checked once up front, and the results of the single
// commands are not gathered, so true means that the session could send when the loop began, not
// that each request was started. An empty list also returns true.
bool QKSession::cmdSetVoicemailReadBulk(const std::vector<int>& ids) {
    if (!canRequest()) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting cmdSetVoicemailReadBulk for [%1] items").arg(ids.size()));
    for (int id : ids) {
        cmdSetVoicemailRead(id);
    }
    return true;
}

// Same contract as cmdSetVoicemailReadBulk, with the flag set the other way.
bool QKSession::cmdSetVoicemailNewBulk(const std::vector<int>& ids) {
    if (!canRequest()) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting cmdSetVoicemailNewBulk for [%1] items").arg(ids.size()));
    for (int id : ids) {
        cmdSetVoicemailNew(id);
    }
    return true;
}

// Same contract again: false only when the session cannot send at the start, and one separate
// request for each id.
bool QKSession::cmdDeleteVoicemailBulk(const std::vector<int>& ids) {
    if (!canRequest()) {
        return false;
    }
    klv(m_nSession, QStringLiteral("requesting cmdDeleteVoicemailBulk for [%1] items").arg(ids.size()));
    for (int id : ids) {
        cmdDeleteVoicemail(id);
    }
    return true;
}

// The folder number is part of the key, so a voicemail and a recording with the same name get
// different paths. The line breaks keep the parts apart: without them, "ab" with "c" and "a" with
// "bc" would give the same key. Changing the key or its order moves the cache, and files already
// downloaded are no longer found.
QString QKSession::pathForRecordingsFile(int folder, const QString& fileName) const {
    // Names are reused across accounts and PBXs: each keeps its own cache.
    const QByteArray key =
        (m_strAccountKey + '\n' + m_strServerBase + '\n' + QString::number(folder)).toUtf8();
    // The first 24 of the 64 hex digits are enough for a folder name and keep the account and
    // server out of the path.
    const QString sub =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    // An empty result means that childPath did not accept the name; getAudioFile relies on it to
    // stop before touching the disk or the PBX.
    return DataFolder::childPath(DataFolder::path(DataFolder::kRecordings) + '/' + sub, fileName)
        .value_or(QString());
}

namespace {

// A cached copy counts only when it holds something: an empty file is a failed download.
bool isCached(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

}  // namespace

namespace {

// Folder 0 (voicemail) or 1 (recording): the file from the cache, else from the PBX into the cache.
bool getAudioFile(QKSession& s, int folder, const QString& fileName, int soundId) {
    // True means either that a cached file was passed on or that startCall accepted the request.
    // It does not promise that a file will arrive, since a later failure ends in the answer
    // handler.
    const QString path = s.pathForRecordingsFile(folder, fileName);
    auto deliver =
        folder == FolderVoiceMail ? &QKSession::onGotVoicemailFile : &QKSession::onGotRecordingFile;
    if (path.isEmpty()) {
        // An empty name also yields no path, but that is a missing name and not a refused one, so
        // it is not logged.
        if (!fileName.isEmpty()) {
            klv(s.number(), QStringLiteral("refused PBX file name that is not a plain name"));
        }
        return false;
    }
    // A cached copy is delivered without a request, so startCall and its conditions play no part
    // here.
    if (isCached(path)) {
        deliver(path, soundId);
        return true;
    }
    const QString what =
        folder == FolderVoiceMail ? QStringLiteral("GetVoicemailFile") : QStringLiteral("GetRecordingFile");
    const std::string name = fileName.toStdString();
    return s.startCall(
        QStringLiteral("requesting cmd%1").arg(what), what, 105,
        [folder, name](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_getfile();
            r->set_folder(UsersFolder(folder));
            r->set_filename(name);
        },
        [path, soundId, deliver](QKSession& session, const GenericMessage* answer, int) {
            if (!answer) {
                return;
            }
            klv(session.number(), QStringLiteral("HTTP GetGenericAudioFile response"));
            // Empty content is dropped before saving, which matches isCached: a file of no bytes
            // would not count as a copy anyway.
            if (!answer->has_fileresult() || answer->fileresult().content().empty()) {
                return;
            }
            // The view hears of the file only after the save has committed, so the path it gets
            // points to a complete file.
            if (saveDownload(session.number(), path, answer->fileresult().content())) {
                deliver(path, soundId);
            }
        });
}

}  // namespace

bool QKSession::cmdGetVoicemailFile(int recordId, const QString& fileName, int soundId) {
    // With a record id of -1 only a cached file will do, and nothing is requested. For example, -1
    // with a cached file goes on to getAudioFile, which finds the same copy and delivers it. A
    // name that is not accepted gives an empty path, which isCached turns down. The id has no
    // other use here.
    if (recordId == -1 && !isCached(pathForRecordingsFile(FolderVoiceMail, fileName))) {
        return false;
    }
    return getAudioFile(*this, FolderVoiceMail, fileName, soundId);
}

bool QKSession::cmdGetRecordingFile(const QString& fileName, int soundId) {
    return getAudioFile(*this, FolderRecordings, fileName, soundId);
}

// Called without a session object, so the delayed function holds only the path and the sound id
// and does not depend on a session still being there.
void QKSession::onGotVoicemailFile(const QString& path, int soundId) {
    if (!QKViewSlots::instance().voicemails) {
        return;
    }
    // Read the slot again when the call runs: the tab may have closed meanwhile.
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), nullptr, [path, soundId] {
        if (QKVoicemailsView* view = QKViewSlots::instance().voicemails) {
            view->onQKGotVoicemailFile({path, soundId});
        }
    });
}

// The recordings counterpart of onGotVoicemailFile, with the same delay and the same second look
// at the slot.
void QKSession::onGotRecordingFile(const QString& path, int soundId) {
    if (!QKViewSlots::instance().recordings) {
        return;
    }
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), nullptr, [path, soundId] {
        if (QKRecordingsView* view = QKViewSlots::instance().recordings) {
            view->onQKGotRecordingFile({path, soundId});
        }
    });
}

bool QKSession::cmdPlayVoicemailFile(int id) {
    return startCall(QStringLiteral("requesting cmdPlayVoicemailFile"), QStringLiteral("PlayVoicemailFile"),
                     127, [id](QKSession&, GenericMessage& msg) { msg.mutable_playvm()->set_id(id); }, {});
}

// A recording is named by its file, whereas cmdPlayVoicemailFile names a voicemail by its id.
bool QKSession::cmdPlayRecordFile(const QString& fileName) {
    const std::string name = fileName.toStdString();
    return startCall(QStringLiteral("requesting cmdPlayRecordFile"), QStringLiteral("PlayRecordingFile"), 130,
                     [name](QKSession&, GenericMessage& msg) { msg.mutable_playrec()->set_file(name); }, {});
}

bool QKSession::cmdGetFolder(int folder) {
    return startCall(
        QStringLiteral("requesting GetFolder"), QStringLiteral("GetFolder"), 128,
        [folder](QKSession&, GenericMessage& msg) {
            msg.mutable_getfolderrequest()->set_folder(UsersFolder(folder));
        },
        [folder](QKSession& s, const GenericMessage* answer, int messageId) {
            QKViewSlots& views = QKViewSlots::instance();
            // Lets an answer through only for greetings or recordings and only while the matching
            // view is open; for another folder the condition is false and the answer is dropped.
            // The calls below use the view pointers without a check and rely on this.
            if (!answer || !(folder == FolderGreetings ? views.greetings != nullptr
                                                       : folder == FolderRecordings && views.recordings)) {
                return;
            }
            QString reason;
            // An acknowledge holds no file names, so it must not fall through to the listing,
            // where it would look like an empty folder. Only the recordings view is told of a
            // refusal.
            if (messageId == 207) {
                if (refused(*answer, messageId, &reason) && folder == FolderRecordings) {
                    views.recordings->onQKGetRecordingsFailed(reason);
                }
                return;
            }
            QStringList names;
            // A folder without files gives an empty list, which is still passed on so that the
            // view can clear what it showed.
            for (const std::string& name : answer->getfolderresponse().files()) {
                names << QString::fromStdString(name);
            }
            if (folder == FolderGreetings) {
                views.greetings->onGotList(names);
            } else {
                views.recordings->onQKGotRecordings(names, s.extension());
            }
        });
}

bool QKSession::cmdDeleteFile(int folder, const QString& fileName) {
    const std::string name = fileName.toStdString();
    return startCall(
        QStringLiteral("requesting cmdDeleteFile"), QStringLiteral("DeleteFile"), 129,
        [folder, name](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_deletefile();
            r->set_folder(UsersFolder(folder));
            r->set_file(name);
        },
        [](QKSession& s, const GenericMessage* answer, int messageId) {
            if (!answer) {
                return;
            }
            klv(s.number(), QStringLiteral("HTTP DeleteFile response"));
            QKRecordingsView* view = QKViewSlots::instance().recordings;
            if (!view) {
                return;
            }
            // Only an acknowledge that does not refuse is a deletion; any other answer is a failure.
            QString reason;
            // The order matters: refused fills in the reason as it is tested. An acknowledge with
            // success false reports failure with the PBX's reason, if any; an answer with another
            // id reports failure with a null reason; an acknowledge without the success field
            // counts as a deletion.
            if (messageId == 207 && answer->has_acknowledge() && !refused(*answer, messageId, &reason)) {
                view->onQKRecordingDeleted();
            } else {
                view->onQKDeleteRecordingFailed(reason);
            }
        });
}

// The image the PBX offers is downloaded into the Updates folder and left there for the user: it is never
// opened or run. A failed download is not tried again in this session.
bool QKSession::cmdDownloadUpdate() {
    // Returns true when there is nothing to do, either because the download was already started or
    // because the PBX offers no file, so the result does not tell whether one began.
    if (m_bUpdateDownloadStarted || m_directory->updateFile.isEmpty()) {
        return true;
    }
    // Set before the hub is called, so a repeated call cannot start a second download.
    m_bUpdateDownloadStarted = true;
    klv(m_nSession, QStringLiteral("downloading the update [%1]").arg(m_directory->updateFile));
    QKHub::instance().startUpdateDownload(m_strRootUrl, m_directory->updateFile, m_nSession);
    return true;
}
