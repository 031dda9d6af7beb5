// Greetings (read the selection, select, play on the phone, record through the phone, upload) and the
// welcome e-mail.
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// Gives a null QString for empty text, where fromStdString would give an empty one that is not
// null. The greetings view can thus tell an unset greeting by isNull.
QString nonEmpty(const std::string& text) {
    return text.empty() ? QString() : QString::fromStdString(text);
}

// A name of white space alone is no name.
std::string nameOf(const QString& fileName) {
    return fileName.trimmed().isEmpty() ? std::string() : fileName.toStdString();
}

// After a selection or a recording the window shows what the PBX now plays.
void refreshGreetings(QKSession& s) {
    // With the window closed there is nothing to show, so no request is made.
    if (!QKHub::instance().isViewOpen(QKView::GreetingsWindow)) {
        return;
    }
    // The current session is asked first, and it need not be the one that got the answer. That one
    // is used only when there is no current session or it is not logged in; if neither is logged
    // in, nothing is requested.
    if (QKSession* current = QKHub::instance().currentSession(); current && current->isLogged()) {
        current->cmdGetGreetings();
    } else if (s.isLogged()) {
        s.cmdGetGreetings();
    }
}

}  // namespace

bool QKSession::cmdGetGreetings() {
    return startCall(QStringLiteral("requesting GetGreetings"), QStringLiteral("GetGreetings"), 141, {},
                     [](QKSession& s, const GenericMessage* answer, int) {
                         QKGreetingsView* view = QKViewSlots::instance().greetings;
                         if (!answer) {
                             klv(s.number(), QStringLiteral("HTTP GetGreetings response empty"));
                             if (view) {
                                 // A null pointer means that no answer came, which differs from a
                                 // record whose names are all null because no greeting is set.
                                 view->onGotGreetings(nullptr);
                             }
                             return;
                         }
                         klv(s.number(), QStringLiteral("HTTP GetGreetings response"));
                         const ResponseGreetings& g = answer->greetings();
                         // The values must stay in the order of the Greetings members. It is also
                         // the order of the kinds in cmdSetGreeting, from 0 for the default to 5
                         // for custom2.
                         const Greetings record{nonEmpty(g.default_()), nonEmpty(g.available()),
                                                nonEmpty(g.away()),     nonEmpty(g.outofoffice()),
                                                nonEmpty(g.custom1()),  nonEmpty(g.custom2())};
                         if (view) {
                             // The record lives on this handler's stack, so the pointer is good
                             // only during the call and the view has to copy what it wants to
                             // keep.
                             view->onGotGreetings(&record);
                         }
                     });
}

bool QKSession::cmdPlayGreeting(const QString& fileName) {
    const std::string name = nameOf(fileName);
    // Playing needs a name, so a blank one returns false before a request is started. Selecting
    // and recording do not make this check and pass a blank name on as an empty string.
    if (name.empty()) {
        return false;
    }
    return startCall(
        QStringLiteral("requesting PlayGreeting"), QStringLiteral("PlayGreeting"), 143,
        [name](QKSession&, GenericMessage& msg) { msg.mutable_playvmgreetingonphone()->set_filename(name); },
        [](QKSession& s, const GenericMessage* answer, int) {
            if (answer) {
                klv(s.number(), QStringLiteral("HTTP PlayGreeting response"));
            }
        });
}

bool QKSession::cmdSetGreeting(const QString& fileName, int kind) {
    const std::string name = nameOf(fileName);
    return startCall(
        QStringLiteral("requesting SetGreeting"), QStringLiteral("SetGreeting"), 142,
        [name, kind](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_setgreetings();
            // Only the field of the chosen kind is set, so the request names one greeting and
            // leaves the others out: kind 2 with a file name sets away alone. A blank name sets
            // that field to an empty string.
            switch (kind) {
                case 0:
                    r->set_default_(name);
                    break;
                case 1:
                    r->set_available(name);
                    break;
                case 2:
                    r->set_away(name);
                    break;
                case 3:
                    r->set_outofoffice(name);
                    break;
                case 4:
                    r->set_custom1(name);
                    break;
                case 5:
                    r->set_custom2(name);
                    break;
                default:
                    break;
            }
        },
        [](QKSession& s, const GenericMessage* answer, int) {
            if (answer) {
                klv(s.number(), QStringLiteral("HTTP SetGreeting response"));
                // Runs for refusals too, since the acknowledge is not examined; reading the
                // selection back shows what really holds on the PBX.
                refreshGreetings(s);
            }
        });
}

bool QKSession::cmdRecordGreeting(const QString& fileName, int) {
    const std::string name = nameOf(fileName);
    return startCall(
        QStringLiteral("requesting RecordGreeting"), QStringLiteral("RecordGreeting"), 144,
        [name](QKSession&, GenericMessage& msg) {
            msg.mutable_recordvmgreetingfromphone()->set_filename(name);
        },
        [](QKSession& s, const GenericMessage* answer, int) {
            if (answer) {
                klv(s.number(), QStringLiteral("HTTP RecordGreeting response"));
                // As after a selection, the window reads the state back from the PBX and does not
                // assume that the recording took effect.
                refreshGreetings(s);
            }
        });
}

bool QKSession::cmdUploadGreeting(const QString& fileName, const QByteArray& data, int kind) {
    // Everything the upload needs is checked before data is copied: a session that can send, a
    // name, some content, and the user, which goes into the request as the extension. If one is
    // missing, the result is false and nothing is sent.
    if (!canRequest() || fileName.trimmed().isEmpty() || data.isEmpty() || m_strUser.isEmpty()) {
        return false;
    }
    const std::string name = fileName.toStdString();
    const std::string extension = m_strUser.toStdString();
    return startCall(
        QStringLiteral("requesting UploadGreeting"), QStringLiteral("UploadFile"), 113,
        [name, extension, data](QKSession&, GenericMessage& msg) {
            auto* r = msg.mutable_putfile();
            r->set_folder(FolderGreetings);
            r->set_filename(name);
            r->set_extension(extension);
            // The length is passed explicitly because audio may contain zero bytes, at which a
            // plain C string would end.
            r->set_content(data.constData(), size_t(data.size()));
        },
        [fileName, kind](QKSession& s, const GenericMessage* answer, int messageId) {
            if (!answer) {
                return;
            }
            klv(s.number(), QStringLiteral("HTTP UploadFile response"));
            // Only an explicit refusal stops here, so that a file the PBX did not take is not
            // selected. An acknowledge without the success field goes on like an accepted upload.
            if (messageId == 207 && answer->has_acknowledge() && answer->acknowledge().has_success() &&
                !answer->acknowledge().success()) {
                return;
            }
            if (s.isLogged()) {
                // Selecting waits for the upload's answer, so the file is sent before its name is
                // used. Two things then need refreshing: the answer to cmdSetGreeting reloads the
                // selection, and qkGetGreetings reloads the list of files, which now has a new
                // name.
                s.cmdSetGreeting(fileName, kind);
                s.qkGetGreetings();
            }
        });
}

// Fetches the file names in the greetings folder, while cmdGetGreetings fetches which of them are
// selected. Like refreshGreetings, it does nothing with the window closed.
void QKSession::qkGetGreetings() {
    if (QKHub::instance().isViewOpen(QKView::GreetingsWindow)) {
        cmdGetFolder(FolderGreetings);
    }
}

bool QKSession::cmdRequestWelcomeEmail(bool tellMainView) {
    return startCall(
        QStringLiteral("requesting cmdRequestWelcomeEmail"), QStringLiteral("RequestWelcomeEmail"), 151, {},
        [tellMainView](QKSession& s, const GenericMessage* answer, int messageId) {
            // Only an acknowledge settles this request; an answer with another id tells the view
            // neither success nor failure.
            if (!answer || messageId != 207) {
                return;
            }
            QKViewSlots& views = QKViewSlots::instance();
            // The request can be made from two places, and the flag kept from the call decides
            // which of them hears the outcome. The slot is read now, so a view that has closed is
            // skipped while the log line is still written.
            QKWelcomeMailView* view = tellMainView ? views.mainView : views.accountEditor;
            const ResponseAcknowledge& ack = answer->acknowledge();
            // A missing success field counts as success; failure needs the field present and
            // false. The log prints both values, so an explicit yes reads 1 1, while a first
            // number of 0 shows that the field was missing.
            if (!ack.has_success() || ack.success()) {
                klv(s.number(), QStringLiteral("HTTP RequestWelcomeEmail response has success %1 %2")
                                    .arg(int(ack.has_success()))
                                    .arg(int(ack.success())));
                if (view) {
                    view->onRequestWelcomeMailOK();
                }
                return;
            }
            // The view gets the reason, or null if the PBX gave none, while the log gets the form
            // made by recordtext::forLog and not the text meant for the user.
            const QString reason = textOrNull(ack.message(), recordtext::kReason);
            klv(s.number(), QStringLiteral("HTTP RequestWelcomeEmail failed, error [%1]")
                                .arg(recordtext::forLog(ack.message())));
            if (view) {
                view->onRequestWelcomeMailFailed(reason);
            }
        });
}
