#include "app/chat/StartupChatsView.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include "app/chat/ChatEnv.h"
#include "app/chat/ChatWndManager.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/ListDates.h"
#include "app/model/ContactPhonebookItem.h"

namespace {

bool chatPossible() {
    return ChatEnv::instance().hasSession() && ChatEnv::instance().isLogged() &&
           ChatEnv::instance().chatAllowed();
}

// Unread rows in the scheme's unread colour, blocked or deleted ones greyed.
class ChatRowDelegate : public ListSelectionDelegate {
public:
    ChatRowDelegate(StartupChatsView* tab, QObject* parent) : ListSelectionDelegate(parent), m_tab(tab) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        ListSelectionDelegate::initStyleOption(option, index);
        QColor colour;
        const bool light = ChatEnv::instance().theme() == 1;
        if (!m_tab->rowEnabled(index.row())) {
            colour = light ? QColor(0x63, 0x63, 0x63) : QColor(0xA0, 0xA0, 0xA0);
        } else if (m_tab->rowUnread(index.row())) {
            // The schemes' accent.
            colour = light ? QColor(0x00, 0x75, 0xA0) : QColor(0x25, 0xA0, 0xDA);
        }
        if (colour.isValid()) {
            option->palette.setColor(QPalette::Text, colour);
            option->palette.setColor(QPalette::HighlightedText, colour);
        }
    }

private:
    StartupChatsView* m_tab;
};

QPixmap schemeImage(const QString& name) {
    return ImageStore::named(name);
}

}  // namespace

StartupChatsView::StartupChatsView(QWidget* parent) : StartupView(parent) {
    configure(ChatEnv::translated(".more.chat"), false);
    setColumns({{QStringLiteral("bullet"), QString()},
                {QStringLiteral("party"), ChatEnv::translated(".pre.col.name")},
                {QStringLiteral("date"), ChatEnv::translated(".chat.col.date")},
                {QStringLiteral("message"), ChatEnv::translated(".chat.col.message")}});
    m_list->setItemDelegate(new ChatRowDelegate(this, m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    m_bar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(4, 2, 4, 2);
    auto button = [this, bar](const QString& tip) {
        auto* b = new QToolButton(m_bar);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    m_imgChatCompose = button(ChatEnv::translated(".chat.compose"));
    m_imgChatSettings = button(ChatEnv::translated(".chat.btntip.settings"));
    bar->addStretch();
    m_imgChatDelete = button(ChatEnv::translated(".chat.delete"));
    connect(m_imgChatCompose, &QToolButton::clicked, this,
            [] { ChatEnv::instance().switchToChatComposerWindow(); });
    connect(m_imgChatSettings, &QToolButton::clicked, this,
            [] { ChatEnv::instance().switchToChatSettingsWindow(); });
    connect(m_imgChatDelete, &QToolButton::clicked, this, [this] {
        if (selectedChat()) {
            onMenuDelete();
        }
    });

    m_ctxMenuItem = new QMenu(this);
    const struct {
        int tag;
        const char* title;
    } items[] = {{kChat, ".chat.chat"},
                 {kCall, ".chat.call"},
                 {kDelete, ".chat.delete"},
                 {kCompose, ".chat.compose"},
                 {kSettings, ".chat.btntip.settings"}};
    for (const auto& item : items) {
        QAction* a = m_ctxMenuItem->addAction(ChatEnv::translated(item.title));
        a->setData(item.tag);
        connect(a, &QAction::triggered, this, [this, tag = item.tag] {
            switch (tag) {
                case kChat:
                    doChat(nullptr);
                    break;
                case kCall:
                    if (ChatInfoPtr c = selectedChat()) {
                        c->doCall();
                    }
                    break;
                case kDelete:
                    onMenuDelete();
                    break;
                case kCompose:
                    ChatEnv::instance().switchToChatComposerWindow();
                    break;
                case kSettings:
                    ChatEnv::instance().switchToChatSettingsWindow();
                    break;
            }
        });
    }
    connect(m_ctxMenuItem, &QMenu::aboutToShow, this, &StartupChatsView::validateMenu);
    onKeyboardShowChanged(ChatEnv::instance().keypadShown());
    onColorSchemeChanged();
}

StartupChatsView::~StartupChatsView() {
    if (ChatWndManager* m = ChatWndManager::instance(); m && m->chatsTab() == this) {
        m->setChatsTab(nullptr);
    }
}

void StartupChatsView::resizeEvent(QResizeEvent* event) {
    StartupView::resizeEvent(event);
    placeBar();
}

void StartupChatsView::placeBar() {
    // The band above the list that the list base leaves for a tab's bar: at the bottom the bar covered the
    // list's last row.
    m_bar->setGeometry(0, 0, width(), int(getBarHeight()));
    m_bar->raise();
}

void StartupChatsView::onKeyboardShowChanged(bool shown) {
    for (QToolButton* b : {m_imgChatCompose, m_imgChatSettings, m_imgChatDelete}) {
        b->setVisible(!shown);
    }
}

void StartupChatsView::onColorSchemeChanged() {
    StartupView::onColorSchemeChanged();
    if (!m_imgChatDelete) {
        return;  // the base's configuration runs before the bar exists
    }
    const bool light = ChatEnv::instance().theme() == 1;
    m_imgChatDelete->setIcon(
        schemeImage(light ? QStringLiteral("garbage_white") : QStringLiteral("garbage")));
    m_imgChatSettings->setIcon(
        schemeImage(light ? QStringLiteral("Advanced_white") : QStringLiteral("Advanced")));
    m_imgChatCompose->setIcon(
        schemeImage(light ? QStringLiteral("ComposeChat_white") : QStringLiteral("ComposeChat")));
    enableButtons();
}

void StartupChatsView::onWindowWillFirstShow() {
    if (ChatWndManager* m = ChatWndManager::instance()) {
        m->setChatsTab(this);
        if (ChatEnv::instance().hasSession()) {
            m->conversations().refreshChats();
        }
    }
    if (theEngine) {
        theEngine->m_chatsView.set(static_cast<IHubView*>(this), static_cast<QObject*>(this));
    }
    enableButtons();
}

void StartupChatsView::onWindowWillClose() {
    if (ChatWndManager* m = ChatWndManager::instance(); m && m->chatsTab() == this) {
        m->setChatsTab(nullptr);
    }
    if (theEngine && theEngine->m_chatsView.object() == this) {
        theEngine->m_chatsView.clear();
    }
    m_shown.clear();
    StartupView::onWindowWillClose();
}

void StartupChatsView::onQKGotChats(const std::vector<ChatInfoPtr>* list) {
    if (!ChatEnv::instance().hasSession() || !ChatEnv::instance().chatAllowed()) {
        list = nullptr;
    }
    m_bConnectionLost = list == nullptr;
    enableSearchBar(list != nullptr);
    const QVariantList kept = getTableSelection();
    m_shown.clear();
    if (list) {
        m_shown = *list;
    }
    sortShown();
    reloadTable();
    setTableSelection(kept);
    enableButtons();
}

void StartupChatsView::sortShown() {
    std::stable_sort(m_shown.begin(), m_shown.end(), [](const ChatInfoPtr& a, const ChatInfoPtr& b) {
        return a->m_datecompare > b->m_datecompare;
    });
}

void StartupChatsView::onListSortChanged(QVariantList*) {
    // Newest first, whatever column the user chose.
    sortShown();
    reloadTable();
}

void StartupChatsView::onChatStatusChanged() {
    const QVariantList kept = getTableSelection();
    for (const ChatInfoPtr& c : m_shown) {
        c->onChatStatusChanged();
    }
    sortShown();
    reloadTable();
    setTableSelection(kept);
}

void StartupChatsView::onConnectionLost() {
    m_bConnectionLost = true;
    enableSearchBar(false);
    reloadTable();
    enableButtons();
}

void StartupChatsView::enableButtons() {
    const bool possible = chatPossible();
    m_imgChatCompose->setEnabled(possible);
    m_imgChatDelete->setEnabled(possible && selectedChat() != nullptr);
    m_imgChatSettings->setEnabled(true);
}

QVariant StartupChatsView::tableGetObjectValueForRow(int row) const {
    return row >= 0 && row < int(m_shown.size()) ? QVariant::fromValue<void*>(m_shown[row].get())
                                                 : QVariant();
}

QVariant StartupChatsView::tableGetObjectValueForColumn(const QString& column, int row) const {
    if (row < 0 || row >= int(m_shown.size())) {
        return {};
    }
    const NSChatInfo& c = *m_shown[row];
    if (column == QLatin1String("bullet")) {
        const QString name = m_bConnectionLost ? QStringLiteral("Messagein_grey")
                                               : c.getStatusImageName(ChatEnv::instance().theme());
        const QPixmap image = schemeImage(name);
        return image.isNull() ? QVariant() : QVariant(image);
    }
    if (column == QLatin1String("party")) {
        return c.getName();
    }
    if (column == QLatin1String("date")) {
        return mw::compactDateText(c.m_dtLocal);
    }
    if (column == QLatin1String("message")) {
        return c.m_message;
    }
    return {};
}

QString StartupChatsView::tableGetTooltipForColumn(const QString& column, int row,
                                                   const QVariantList*) const {
    if (column == QLatin1String("date") && row >= 0 && row < int(m_shown.size())) {
        return m_shown[row]->m_date;
    }
    if (m_bConnectionLost || column != QLatin1String("bullet") || row < 0 || row >= int(m_shown.size())) {
        return {};
    }
    return m_shown[row]->getStatusText();
}

bool StartupChatsView::rowEnabled(int row) const {
    return !m_bConnectionLost && row >= 0 && row < int(m_shown.size()) && !m_shown[row]->isBlockedOrDeleted();
}

bool StartupChatsView::rowUnread(int row) const {
    return rowEnabled(row) && m_shown[row]->m_bNew;
}

ChatInfoPtr StartupChatsView::selectedChat() const {
    if (!m_list || !m_list->selectionModel()) {
        return nullptr;
    }
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    const int row = rows.front().row();
    return row >= 0 && row < int(m_shown.size()) ? m_shown[row] : nullptr;
}

bool StartupChatsView::doChat(ChatInfoPtr chat) {
    if (!chat) {
        chat = selectedChat();
    }
    if (!chat || !chatPossible() || chat->m_pbitems.empty()) {
        return false;
    }
    if (ChatWndManager* m = ChatWndManager::instance()) {
        m->openChatWindow(chat->m_pbitems, ChatEnv::instance().accountKey(), true);
    }
    return true;
}

bool StartupChatsView::onListDeleteSelectedRow() {
    onMenuDelete();
    return true;
}

void StartupChatsView::onMenuDelete() {
    auto* alert = new AlertWindow;
    alert->setTag(1);
    alert->setText(ChatEnv::translated(".chat.del.msg"));
    alert->addButtonWithTitle(ChatEnv::translated(".yes"));
    alert->addButtonWithTitle(ChatEnv::translated(".cancel"));
    alert->showInView(this, this);
}

void StartupChatsView::alertDidEnd(AlertWindow* alert, qint64 returnCode) {
    if (alert->tag() == 1 && returnCode == AlertWindow::kFirstButton) {
        doDelete();
    }
}

bool StartupChatsView::doDelete() {
    const ChatInfoPtr c = selectedChat();
    return c && c->deleteChat();
}

void StartupChatsView::onListRightClicked(int, const QPoint& globalPos) {
    m_ctxMenuItem->popup(globalPos);
}

void StartupChatsView::validateMenu() {
    const ChatInfoPtr c = selectedChat();
    const bool session = ChatEnv::instance().isLogged();
    for (QAction* a : m_ctxMenuItem->actions()) {
        switch (a->data().toInt()) {
            case kChat:
                a->setEnabled(c && session && ChatEnv::instance().chatAllowed());
                break;
            case kCall:
                a->setEnabled(c && c->getCallContact());
                break;
            case kDelete:
                a->setEnabled(c && session);
                break;
            case kCompose:
            case kSettings:
                a->setEnabled(session);
                break;
            default:
                a->setEnabled(c != nullptr);
        }
    }
}
