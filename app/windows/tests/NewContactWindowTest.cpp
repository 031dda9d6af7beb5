/*
 * Tests the contact editor in its create, edit and view modes, from the controls it shows to the
 * requests it sends. A test opens the window with a contact, or with none for a new one, fills
 * fields and calls the button handlers. The fake session records each request as a short text, and
 * the test then plays the server's answer. A sent request leaves the window open until that answer
 * comes: success closes it, refusal keeps the input and allows another try.
 */
#include <gtest/gtest.h>

#include "app/kelvo/QKViews.h"
#include "app/windows/NewContactWindow.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/tests/FakeWindowsSession.h"
#include "app/windows/tests/WindowsTestKit.h"
#include "testing/FakeMainLoop.h"

namespace {

// The contact id picks the kind of contact, which the editor turns into a mode. The blanks around
// the first name are deliberate, since a test expects them trimmed, and 42 is the number that
// returns in the recorded "update 42" and "delete 42 1".
ContactPtr contactOf(int id, bool editable = true) {
    auto c = ContactPhonebookItem::create();
    c->contactid = id;
    c->kelvoid = 42;
    c->firstname = QStringLiteral(" Ann ");
    c->lastname = QStringLiteral("Lee");
    c->setCompany(QStringLiteral("Acme"));
    c->setDef_mobile(QStringLiteral("555 1234"));
    c->opt_bEditable = editable;
    return c;
}

class ContactEditor : public ::testing::Test {
protected:
    void SetUp() override { registerConfigurationWindows(); }
    // A null contact is passed as an invalid QVariant, which the window takes as a request for a
    // new contact.
    NewContactWindow* open(const ContactPtr& c) {
        return openWindow<NewContactWindow>(QStringLiteral("NewContact"),
                                            c ? QVariant::fromValue(c) : QVariant());
    }
    FakeMainLoop loop;
    FakeWindowsSession session;
};

}  // namespace

TEST_F(ContactEditor, ModeFollowsContactKindAndCompanyRight) {
    // Kind and rights together decide the mode. Id -3 can be edited without the company right,
    // while -2 needs both the right and the editable flag: taking away either one turns it into a
    // view. The company box appears just for a new contact made with the right.
    struct Case {
        int id;
        bool right, editable;
        const char *title, *ok;
        bool companyBox, deleteButton, readOnly, extensionRows;
    } cases[] = {
        {-1, false, true, ".newcnt.cap.new", ".newcnt.btn.create", false, false, false, false},
        {-1, true, true, ".newcnt.cap.new", ".newcnt.btn.create", true, false, false, false},
        {-3, false, true, ".newcnt.cap.edit", ".newcnt.btn.update", false, true, false, false},
        {-2, true, true, ".newcnt.cap.edit", ".newcnt.btn.update", false, true, false, false},
        {-2, true, false, ".newcnt.cap.view", ".ok", false, false, true, false},
        {-2, false, true, ".newcnt.cap.view", ".ok", false, false, true, false},
        {-4, true, true, ".newcnt.cap.view", ".ok", false, false, true, false},
        {7, true, true, ".newcnt.cap.view", ".ok", false, false, true, true},
        {-5, true, true, ".newcnt.cap.view", ".ok", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        session.companyRight = c.right;
        // Id -1 stands for no contact at all, so those two rows open the window empty.
        NewContactWindow* w = open(c.id == -1 ? nullptr : contactOf(c.id, c.editable));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), QLatin1String(c.title));
        EXPECT_EQ(w->m_btnOK->text(), QLatin1String(c.ok));
        // isHidden reports the widget's own hidden state, whereas isVisible would also depend on
        // its parents being shown.
        EXPECT_EQ(!w->m_ckCompanyPhonebook->isHidden(), c.companyBox);
        EXPECT_EQ(!w->m_btnDelete->isHidden(), c.deleteButton);
        EXPECT_EQ(w->m_fields[NewContactWindow::FirstName]->isReadOnly(), c.readOnly);
        EXPECT_EQ(w->m_fields[NewContactWindow::Pager]->isHidden(), c.extensionRows);
        w->closeImmediately();
    }
}

TEST_F(ContactEditor, ExtensionShowsItsOwnRowsAndAPhonebookEntryGetsThemBack) {
    auto ext = contactOf(7);
    ext->setExtension(QStringLiteral("201"));
    ext->setDef_email(QStringLiteral("ann@example.com"));
    NewContactWindow* w = open(ext);
    EXPECT_EQ(w->m_labels[NewContactWindow::Mobile]->text(), QStringLiteral(".newcnt.lb.extension"));
    EXPECT_EQ(w->m_fields[NewContactWindow::Mobile]->text(), QStringLiteral("201"));
    // An extension reuses the rows of a phonebook entry under other labels, so the mobile number
    // from contactOf turns up in the Company field and the extension in the Mobile field.
    EXPECT_EQ(w->m_fields[NewContactWindow::Company]->text(), QStringLiteral("555 1234"));
    EXPECT_EQ(w->m_fields[NewContactWindow::Mobile2]->text(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(w->m_labels[NewContactWindow::Home]->text(), QStringLiteral(".bridges"));
    EXPECT_EQ(w->m_fields[NewContactWindow::FirstName]->text(), QStringLiteral("Ann"));

    // The same window is given another kind of contact, so labels and hidden rows changed for the
    // extension have to be put back.
    w->setContact(contactOf(-3));
    EXPECT_EQ(w->m_labels[NewContactWindow::Mobile]->text(), QStringLiteral(".newcnt.lb.mobile"));
    EXPECT_FALSE(w->m_fields[NewContactWindow::Pager]->isHidden());
    EXPECT_EQ(w->mode(), NewContactWindow::Edit);
    w->closeImmediately();
}

TEST_F(ContactEditor, NewContactRequestAlwaysGivesAnEmptyEditor) {
    NewContactWindow* w = open(contactOf(-3));
    ASSERT_EQ(w->mode(), NewContactWindow::Edit);
    // Asking for a new contact while another is being edited must not leave the old values behind,
    // or they would be saved as a second contact.
    w->setContact(QVariant());
    EXPECT_EQ(w->mode(), NewContactWindow::Create);
    EXPECT_TRUE(w->m_fields[NewContactWindow::FirstName]->text().isEmpty());
    w->m_fields[NewContactWindow::Company]->setText(QStringLiteral("Acme"));
    // A company without a person's name is enough to be accepted. The contact goes out with id -3;
    // with the company box ticked it would be -2, as a later test shows.
    w->onBtnOK();
    ASSERT_EQ(session.calls, QStringList{QStringLiteral("add -3")});
    w->closeImmediately();
}

TEST_F(ContactEditor, BlankNamesAreRefusedAndNothingIsSent) {
    NewContactWindow* w = open(nullptr);
    // Two blanks count as no name, and the mobile number alone does not make the contact complete.
    w->m_fields[NewContactWindow::FirstName]->setText(QStringLiteral("  "));
    w->m_fields[NewContactWindow::Mobile]->setText(QStringLiteral("555"));
    w->onBtnOK();
    EXPECT_EQ(alertText(w), QStringLiteral(".newcnt.msg.incomplete"));
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_EQ(w->mode(), NewContactWindow::Create);
    EXPECT_EQ(w->m_fields[NewContactWindow::Mobile]->text(), QStringLiteral("555"));
    w->closeImmediately();
}

TEST_F(ContactEditor, CreateWaitsForThePbxAndKeepsInputOnRefusal) {
    session.companyRight = true;
    QPointer<NewContactWindow> w = open(nullptr);
    w->m_ckCompanyPhonebook->setChecked(true);
    w->m_fields[NewContactWindow::FirstName]->setText(QStringLiteral("Bo"));
    // The blanks around the number are removed before sending, so the session receives "777".
    w->m_fields[NewContactWindow::Business]->setText(QStringLiteral(" 777 "));
    w->onBtnOK();
    ASSERT_EQ(session.calls, QStringList{QStringLiteral("add -2")});
    EXPECT_EQ(session.sentContacts.back().opt_business(), QStringLiteral("777"));
    EXPECT_TRUE(w->waitingForAnswer());
    // The button is off while an answer is pending, which keeps a second click from adding the
    // contact twice.
    EXPECT_FALSE(w->m_btnOK->isEnabled());
    loop.advance(std::chrono::seconds(1));
    ASSERT_FALSE(isClosed(w));  // still open: no answer yet

    // The server's reason is appended to the window's own text after an empty line, and its
    // accented letter must survive. The window stays in create mode, so the next OK sends an add
    // again.
    w->onQKContactUpdateFailed(QStringLiteral("Duplicate entrée"));
    EXPECT_EQ(alertText(w), QStringLiteral(".contacts.err.cantupd\r\n\r\nDuplicate entrée"));
    EXPECT_TRUE(w->m_btnOK->isEnabled());
    EXPECT_EQ(w->mode(), NewContactWindow::Create);
    EXPECT_EQ(w->m_fields[NewContactWindow::FirstName]->text(), QStringLiteral("Bo"));

    w->onBtnOK();
    // This answer arrives through the shared slot instead of a direct call, so it also checks that
    // the open window is the one registered there.
    QKViewSlots::instance().contactEditor->onQKContactOpOK();
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(isClosed(w));
}

TEST_F(ContactEditor, UpdateAndDeleteGoThroughTheAnswer) {
    session.companyRight = true;
    QPointer<NewContactWindow> w = open(contactOf(-2));
    w->m_fields[NewContactWindow::LastName]->setText(QStringLiteral("Lee-Smith"));
    w->onBtnOK();
    ASSERT_EQ(session.calls.back(), QStringLiteral("update 42"));
    EXPECT_EQ(session.sentContacts.back().lastname, QStringLiteral("Lee-Smith"));
    // With no reason given, the alert holds the bare text without the separating empty line.
    w->onQKContactDeleteFailed(QString());
    EXPECT_EQ(alertText(w), QStringLiteral(".contacts.err.cantdel"));
    answerAlert(w, QStringLiteral(".ok"));

    w->onBtnDelete();
    EXPECT_EQ(alertText(w), QStringLiteral(".newcnt.msg.delete"));
    answerAlert(w, QStringLiteral(".cancel"));
    // Cancelling the question sends nothing: the one recorded call is still the earlier update.
    EXPECT_EQ(session.calls.size(), 1);
    w->onBtnDelete();
    answerAlert(w, QStringLiteral(".ok"));
    EXPECT_EQ(session.calls.back(), QStringLiteral("delete 42 1"));
    w->onQKContactOpOK();
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(isClosed(w));
}

TEST_F(ContactEditor, WithoutSessionOnlyViewModeCloses) {
    session.logged = false;
    // Without a session neither button may send or close, since closing would lose the user's
    // input with nothing saved.
    QPointer<NewContactWindow> w = open(contactOf(-3));
    w->onBtnOK();
    w->onBtnDelete();
    loop.advance(std::chrono::milliseconds(200));
    ASSERT_FALSE(isClosed(w));
    EXPECT_TRUE(session.calls.isEmpty());
    // Id 9 is an extension and opens as a view, where OK has nothing to send and may close the
    // window offline.
    w->setContact(contactOf(9));
    w->onBtnOK();
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(isClosed(w));
}
