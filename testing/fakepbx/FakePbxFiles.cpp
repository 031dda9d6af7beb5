// Voicemails, folders, files and greetings: 105 serves a file, 113 stores one, 114/126 change the voicemail
// box and push it (201), 128 lists a folder, 129 deletes a file, 142 selects a greeting.
#include "app/schema/GenericMessage.pb.h"
#include "testing/fakepbx/FakePbx.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

namespace {}  // namespace

// Serves and changes the files, voicemails and greetings held in m_state. File contents sit in a
// map keyed by folder number and name, while the names shown in a folder come from two separate
// lists, recordings and greetingFiles. A handler that adds or removes a file therefore has to deal
// with the map and a list. Voicemail changes share one lambda that edits the box and then pushes
// the changed item.
void FakePbx::installFileHandlers() {
    setHandler(105, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const auto it = m_state.files.find(
            {int(req.getfile().folder()), QString::fromStdString(req.getfile().filename())});
        answer.set_messageid(203);
        auto* file = answer.mutable_fileresult();
        // A missing file is not refused: the client gets a 203 whose file result has no content.
        if (it != m_state.files.end()) {
            // The size is passed explicitly so that audio or other binary data is not cut at its
            // first zero byte.
            file->set_content(it->second.constData(), size_t(it->second.size()));
        }
    });
    setHandler(113, [this](const QString&, const GenericMessage& req, GenericMessage&) {
        const RequestPutFile& put = req.putfile();
        // Storing under an existing folder and name replaces the earlier content.
        m_state.files[{int(put.folder()), QString::fromStdString(put.filename())}] =
            QByteArray::fromStdString(put.content());
        // The name is listed only once, so uploading a greeting again replaces its content without
        // a second line in the folder listing.
        if (put.folder() == FolderGreetings &&
            !m_state.greetingFiles.contains(QString::fromStdString(put.filename()))) {
            m_state.greetingFiles << QString::fromStdString(put.filename());
        }
    });
    // Shared by the read and delete handlers, which each hold a copy of this lambda because the
    // local variable is gone once installation returns. An unknown id changes nothing and pushes
    // nothing.
    auto voicemailChange = [this](int id, bool remove, bool isNew) {
        auto it = std::find_if(m_state.voicemails.begin(), m_state.voicemails.end(),
                               [id](const Voicemail& v) { return v.id == id; });
        if (it == m_state.voicemails.end()) {
            return;
        }
        GenericMessage push;
        push.set_messageid(201);
        auto* info = push.mutable_myinfo();
        info->set_action(Updated);
        info->set_id(m_state.user(m_streamUser) ? m_state.user(m_streamUser)->id : 0);
        auto* box = info->mutable_voicemailbox();
        box->set_action(Updated);
        auto* item = box->add_items();
        item->set_id(id);
        item->set_action(remove ? Deleted : Updated);
        // The new flag is sent only for an update. For a removal the item carries just its id and
        // the Deleted action, and the isNew argument is ignored.
        if (remove) {
            m_state.voicemails.erase(it);
        } else {
            it->isNew = isNew;
            item->set_isnew(isNew);
        }
        if (streamOpen()) {
            pushMessage(push);
        }
    };
    setHandler(114, [voicemailChange](const QString&, const GenericMessage& req, GenericMessage&) {
        // The request says heard while the state says new, hence the negation: isheard true stores
        // isNew false.
        voicemailChange(req.setvmread().id(), false, !req.setvmread().isheard());
    });
    setHandler(126, [voicemailChange](const QString&, const GenericMessage& req, GenericMessage&) {
        voicemailChange(req.deletevm().id(), true, false);
    });
    setHandler(128, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        answer.set_messageid(216);
        auto* folder = answer.mutable_getfolderresponse();
        folder->set_folder(req.getfolderrequest().folder());
        // Every folder other than the greetings one is answered with the recordings list.
        const QStringList& names =
            req.getfolderrequest().folder() == FolderGreetings ? m_state.greetingFiles : m_state.recordings;
        for (const QString& name : names) {
            folder->add_files(name.toStdString());
        }
    });
    setHandler(129, [this](const QString&, const GenericMessage& req, GenericMessage& answer) {
        const QString name = QString::fromStdString(req.deletefile().file());
        const bool known = m_state.recordings.removeAll(name) > 0;
        // Erasing by key does nothing when no content was stored under that name, so a recording
        // that is merely listed can be deleted too.
        m_state.files.erase({int(req.deletefile().folder()), name});
        answer.set_messageid(207);
        answer.mutable_acknowledge()->set_success(known);
        if (!known) {
            answer.mutable_acknowledge()->set_message("No such file");
        }
    });
    setHandler(142, [this](const QString&, const GenericMessage& req, GenericMessage&) {
        const RequestSetGreetings& g = req.setgreetings();
        // The two arrays must list the greetings in the same order, because the index also selects
        // the slot in m_state.greetings. A request with only away set changes slot 2 and leaves
        // the other five alone.
        const bool has[] = {g.has_default_(),    g.has_available(), g.has_away(),
                            g.has_outofoffice(), g.has_custom1(),   g.has_custom2()};
        const std::string* values[] = {&g.default_(),    &g.available(), &g.away(),
                                       &g.outofoffice(), &g.custom1(),   &g.custom2()};
        for (int i = 0; i < 6; ++i) {
            // Presence is tested, not emptiness, so a field sent as an empty string does overwrite
            // its slot.
            if (has[i]) {
                m_state.greetings[i] = QString::fromStdString(*values[i]);
            }
        }
    });
}

}  // namespace fakepbx
