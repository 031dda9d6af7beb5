// Contact editing (add, change, delete a phonebook entry) and the rights request. None of these changes the
// contacts store: the PBX reports the changed phonebook on the stream.
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/kelvo/QKViews.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::kld;
using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// The 14 texts of an edited contact, copied when the command is built.
struct ContactTexts {
    std::string first, last, company;
    // Slots follow the item's own phone constants (Mobile, Home, Pager and so on), not the order
    // in which the request carries them; fillContact does the mapping.
    std::string phones[ContactPhonebookItem::PhoneCount];
    std::string email, businessFax, homeFax;
    // Tells a company entry from a personal one. The field named company above is different: it
    // holds the company name the user typed.
    bool company_ = false;
};

// A text of white space alone is sent empty; any other text goes untrimmed.
std::string textOf(const QString& text) {
    return text.trimmed().isEmpty() ? std::string() : text.toStdString();
}

ContactTexts textsOf(const ContactPhonebookItem& c) {
    ContactTexts t;
    t.first = textOf(c.firstname);
    t.last = textOf(c.lastname);
    t.company = textOf(c.company());
    for (int i = 0; i < ContactPhonebookItem::PhoneCount; ++i) {
        t.phones[i] = textOf(c.phone(i));
    }
    t.email = textOf(c.opt_email());
    t.businessFax = textOf(c.opt_businessfax());
    t.homeFax = textOf(c.opt_homefax());
    // The book is decided by contactid, while the id sent to the PBX comes from kelvoid in
    // cmdUpdateContact; the two must not be swapped.
    t.company_ = c.contactid == kContactCompany;
    return t;
}

// Shared by add and update, which differ only in the action and the id. The action goes on the
// request and again on the contact inside it, and both must agree. Each text is set even when
// empty, so a field the user has cleared is written as an empty string and not skipped.
void fillContact(GenericMessage& msg, ActionType action, int32_t id, const ContactTexts& t) {
    auto* req = msg.mutable_updatecontact();
    req->set_action(action);
    auto* c = req->mutable_newcontact();
    c->set_id(id);
    c->set_action(action);
    c->set_contacttype(t.company_ ? ContactCompany : ContactPersonal);
    using P = ContactPhonebookItem;
    c->set_firstname(t.first);
    c->set_lastname(t.last);
    c->set_company(t.company);
    // The numbered fields have a fixed meaning by position: Mobile goes in the plain number, then
    // Mobile2 starts at 0. The e-mail sits at 5 between Business2 and Other, the faxes take 7 and
    // 8, and Pager comes last at 9. Moving one line to another field would store a number under
    // the wrong label.
    c->set_number(t.phones[P::Mobile]);
    c->set_addressnumberordata0(t.phones[P::Mobile2]);
    c->set_addressnumberordata1(t.phones[P::Home]);
    c->set_addressnumberordata2(t.phones[P::Home2]);
    c->set_addressnumberordata3(t.phones[P::Business]);
    c->set_addressnumberordata4(t.phones[P::Business2]);
    c->set_addressnumberordata5(t.email);
    c->set_addressnumberordata6(t.phones[P::Other]);
    c->set_addressnumberordata7(t.businessFax);
    c->set_addressnumberordata8(t.homeFax);
    c->set_addressnumberordata9(t.phones[P::Pager]);
}

enum class ContactOp { Add, Update, Delete };

// An acknowledge with Success false is a refusal whether or not the PBX says why; the editor then shows its
// own heading with the PBX's text, if any.
void reportContactAnswer(QKSession& s, ContactOp op, const GenericMessage* answer, int id) {
    // Without an answer the editor gets neither the success nor the failure call, and nothing is
    // logged here.
    if (!answer) {
        return;
    }
    klv(s.number(), op == ContactOp::Delete
                        ? QStringLiteral("HTTP DeleteContact response")
                        : (op == ContactOp::Add ? QStringLiteral("HTTP AddContact response")
                                                : QStringLiteral("HTTP UpdateContact response")));
    // The slot is read when the answer is handled, not when the command was started, because the
    // editor may have closed in between.
    QKContactEditorView* editor = QKViewSlots::instance().contactEditor;
    if (!editor) {
        return;
    }
    if (id == 207 && answer->has_acknowledge() && !answer->acknowledge().success()) {
        const QString message = recordText(answer->acknowledge().message(), recordtext::kReason);
        if (op == ContactOp::Delete) {
            editor->onQKContactDeleteFailed(message);
        } else {
            editor->onQKContactUpdateFailed(message);
        }
        return;
    }
    // Reached by every answer that is not a refusal, including one whose id is not 207.
    editor->onQKContactOpOK();
}

}  // namespace

// The texts are copied into the request builder, so it does not depend on the caller's contact
// outliving this call. A new entry has no PBX id yet and goes out with id 0.
bool QKSession::cmdAddContact(const ContactPhonebookItem& contact) {
    const ContactTexts t = textsOf(contact);
    return startCall(
        QStringLiteral("requesting AddContact"), QStringLiteral("AddContact"), 120,
        [t](QKSession&, GenericMessage& msg) { fillContact(msg, Inserted, 0, t); },
        [](QKSession& s, const GenericMessage* answer, int id) {
            reportContactAnswer(s, ContactOp::Add, answer, id);
        });
}

bool QKSession::cmdUpdateContact(const ContactPhonebookItem& contact) {
    const ContactTexts t = textsOf(contact);
    const int32_t apiId = contact.kelvoid;
    return startCall(
        QStringLiteral("requesting UpdateContact"), QStringLiteral("UpdateContact"), 120,
        [t, apiId](QKSession&, GenericMessage& msg) { fillContact(msg, Updated, apiId, t); },
        [](QKSession& s, const GenericMessage* answer, int id) {
            reportContactAnswer(s, ContactOp::Update, answer, id);
        });
}

bool QKSession::cmdDeleteContact(int32_t id, bool company) {
    // Zero is what cmdAddContact sends for an entry without an id, so it cannot name one to
    // delete; zero and negative ids return false before a request is started.
    if (id <= 0) {
        return false;
    }
    return startCall(
        QStringLiteral("requesting DeleteContact [%1]").arg(id), QStringLiteral("DeleteContact"), 120,
        [id, company](QKSession&, GenericMessage& msg) {
            // A deletion carries only the id, the action and the book, so fillContact and its
            // texts are not used. The caller passes the book as a flag because there is no contact
            // item to read it from.
            auto* req = msg.mutable_updatecontact();
            req->set_action(Deleted);
            auto* c = req->mutable_newcontact();
            c->set_id(id);
            c->set_action(Deleted);
            c->set_contacttype(company ? ContactCompany : ContactPersonal);
        },
        [](QKSession& s, const GenericMessage* answer, int messageId) {
            reportContactAnswer(s, ContactOp::Delete, answer, messageId);
        });
}

void QKSession::onGotMyRights(const GenericMessage* answer, int messageId) {
    if (!answer) {
        return;
    }
    if (messageId == 221) {
        kld(m_nSession, QStringLiteral("HTTP GetMyRights response"));
        // The right changes only when the answer really carries the field. If it is missing, the
        // earlier value stays and the tab is not called, instead of a default being taken for a
        // refusal.
        if (answer->has_myrights() && answer->myrights().has_canmodifycompanybook()) {
            // Stored before the tab is told, because onGotRights gets no argument and the new
            // value has to be in place by then.
            m_bRight = answer->myrights().canmodifycompanybook();
            if (QKContactsTabView* tab = QKViewSlots::instance().contactsTab) {
                tab->onGotRights();
            }
        }
    } else if (messageId == 207) {
        // An acknowledge carries no rights, so it is logged and m_bRight keeps its value.
        kld(m_nSession, QStringLiteral("HTTP GetMyRights response ack"));
    }
}
