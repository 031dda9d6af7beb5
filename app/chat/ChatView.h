// One chat window's content: the partners (the participants table, which is this view), the transcript, the
// composer, the history and date check boxes and the delete and web-meeting buttons. It receives the
// routed messages of its partner set and account as ChatHeader records, keeps them by chat id, rebuilds the
// transcript when a batch is complete, reports unread ids once and sends what the user writes. Windows are
// made, found and closed only by ChatWndManager. Main thread only.
#pragma once

#include <QPointer>
#include <vector>

#include "app/core/ModalWindow.h"
#include "app/core/ModalWindowContent.h"
#include "app/kelvo/QKCommandFailure.h"
#include "app/kelvo/QKViews.h"
#include "app/mainwindow/ContentView.h"

class ChatComposer;
class ChatTranscript;
class QCheckBox;
class QMenu;
class QToolButton;
class ContactPhonebookItem;
using ContactPtr = std::shared_ptr<ContactPhonebookItem>;

// One addressee of the window's messages.
struct ChatRecipient {
    QString m_extension;
    QString m_bridge;  // the bridge's virtual extension; empty on the local PBX
};

class ChatView : public ContentView, public ModalWindowContent, public QKChatWindow {
    Q_OBJECT
public:
    // One message of the transcript.
    struct Line {
        ChatHeader h;
        QString time;
        qint64 datecompare = 0;
    };
    enum class LinkAction { OpenInBrowser, AskThenMail, Ignore };

    explicit ChatView(QWidget* parent = nullptr);

    // The window's widgets (made by ChatWindow, which lays them out).
    ChatTranscript* m_sent = nullptr;
    ChatComposer* m_composer = nullptr;
    QCheckBox* m_ckHistory = nullptr;
    QCheckBox* m_ckDate = nullptr;
    QToolButton* m_btnDeleteChat = nullptr;
    QToolButton* m_btnWebMeeting = nullptr;
    QMenu* m_ctxMenuContacts = nullptr;

    bool setChatPartner(const std::vector<ContactPtr>& partners, const QString& account, bool bManual);
    void setM_bSetup(bool setup) override { m_bSetup = setup; }
    void onQKGotChatMessage(const ChatHeader& header, bool byRequest, int loopMode) override;
    bool isChatForThisSender(const std::vector<ContactPtr>& contacts);
    bool isChatForThisSenderByExtension(const QStringList& addresses, const QString& account) const;
    QString getTitleForChatMenu() const { return m_menuTitle; }
    QString windowTitleText() const { return m_windowTitle; }
    void onChatStatusChanged();
    void onChatBlockChanged() { updateTitles(); }
    void grayChatContent();
    void onDeleteChatComplete(const QString& party);
    void onColorSchemeChanged() override;

    // Sends the given text, or the composer's for a null one. A message that cannot go, or that the PBX
    // does not take, is kept in the composer.
    void clearAndSend(const QString& text = QString());
    // `why` is null when the message could not go at all.
    void onNotSent(const QString& text, const QKCommandFailure* why);
    // What the transcript says of such a message; at most this much of a refusal's text from the PBX.
    static QString notSentText(const QKCommandFailure* why);
    static constexpr int kRefusalChars = 200;
    void onCtlDeleteChat();
    void onCtlWebmeeting();
    void onCtlToggleHistory(bool on);
    void onCtlToggleDate(bool on);
    void blockChats(bool block);
    static LinkAction linkAction(const QUrl& url);
    void onLinkClicked(const QUrl& url);
    void updateMessageList();

    const std::vector<ContactPtr>& partners() const { return m_partners; }
    const std::vector<::ChatRecipient>& recipients() const { return m_recipients; }
    const QString& parties() const { return m_strParties; }
    const QString& account() const { return m_account; }
    const std::vector<Line>& lines() const { return m_ids; }
    bool isSetUp() const { return m_bSetup; }
    bool ignoresNew() const { return m_bIgnoreNew; }
    qint64 startTimeCompare() const { return m_startTimeCompare; }
    // The row's partner of the participants table.
    ContactPtr phonebookItemFromRow(int row) const;
    std::vector<ContactPtr> selectedPartners() const;
    // Enables and titles the participants menu for the current selection.
    void validateMenu();

    // Table hooks.
    int tableGetNumberOfRows() const override { return int(m_partners.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    QString tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const override;
    void onListSortChanged(QVariantList* results) override;
    void onListRightClicked(int row, const QPoint& globalPos) override;
    void onAlertEnded(AlertWindow* alert, qint64 returnCode) override;
    void onWindowWillClose() override;
    bool onWindowCanClose() override { return true; }
    void onWindowPreFirstShow() override;
    void onWindowWillFirstShow() override;

signals:
    void closing(ChatView* view);

private:
    void updateTitles();
    void updateSorting();
    bool isKeyWindow() const;
    void keepWhatIsNewerThanTheBatch();

    std::vector<ContactPtr> m_partners;
    std::vector<::ChatRecipient> m_recipients;  // qualified: the schema has a ChatRecipient too
    QString m_strParties;
    QString m_account;
    QString m_menuTitle;
    QString m_windowTitle;
    std::vector<Line> m_ids;
    // What a batch of several found shown; sorted out when the batch is complete.
    std::vector<Line> m_shownBeforeBatch;
    QSet<int32_t> m_dict;
    std::vector<int32_t> m_lastReported;
    qint64 m_startTimeCompare = 0;
    bool m_bShowDate = true;
    bool m_bShowHistory = false;
    bool m_bSetup = false;
    bool m_bNeedClear = true;
    bool m_bNeedBeep = true;
    bool m_bIgnoreNew = false;
    bool m_bManualOpened = false;
    bool m_bGrayed = false;
};

// The window around a ChatView; no persistence name, so it is neither stored nor reopened.
class ChatWindow : public ModalWindow {
    Q_OBJECT
public:
    explicit ChatWindow(QWidget* parent = nullptr);
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void applyAppearance();
    ChatView* view() const { return m_chat; }

private:
    ChatView* m_chat;
};

// The date key of a local time (second + 60 minute + 3600 hour + 86400 day + 2678400 month + 31536000 year).
qint64 chatDateKey(const QDateTime& local);
