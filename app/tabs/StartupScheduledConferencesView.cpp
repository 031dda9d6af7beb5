#include "app/tabs/StartupScheduledConferencesView.h"

#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MwText.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

ParticipantLook ParticipantLook::forCode(int code, bool light) {
    ParticipantLook l;
    static const char* keys[] = {".msg.connected", ".conf.muted",         ".conf.held",     ".conf.hold",
                                 ".conf.joining",  ".conf.failedtoreach", ".conf.notjoined"};
    if (code < 1 || code > 7)
        return l;
    l.stateKey = keys[code - 1];
    l.alert = code >= 6;
    l.callImage = code >= 6 ? "ContactGreen" : "ContactDrop";
    l.callTip = code >= 6 ? ".conf.tip.redial" : ".conf.drop";
    l.muteShown = code <= 2;
    if (code == 1) {
        l.muteImage = light ? "mute_on_white" : "mute_on";
        l.muteTip = ".conf.mute";
    } else if (code == 2) {
        l.muteImage = light ? "mute_off_white" : "mute_off";
        l.muteTip = ".conf.unmute";
    }
    return l;
}

namespace {

constexpr int kLine = 20;
constexpr int kParticipant = 36;

QRect buttonRect(const QRect& row, int fromRight) {
    return QRect(row.right() - 24 * (fromRight + 1), row.top() + 2, 20, 16);
}

class ConferenceDelegate : public QStyledItemDelegate {
public:
    explicit ConferenceDelegate(StartupScheduledConferencesView* tab)
        : QStyledItemDelegate(tab), m_tab(tab) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const V15ConferenceStatsPtr e = m_tab->entryAt(index.row());
        if (!e)
            return;
        const ConferenceCellContent cell = e->createCell();
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected)
            p->fillRect(r, ListSelectionDelegate::selectionColour(m_tab->m_list));
        const QRect head(r.left(), r.top(), r.width(), kLine);
        p->drawPixmap(QRect(head.left() + 4, head.top() + 2, 16, 16), ImageStore::named(cell.bullet.name));
        p->setPen(option.palette.color(QPalette::Text));
        p->setFont(option.font);
        p->drawText(head.adjusted(26, 0, -96, 0), Qt::AlignVCenter | Qt::AlignLeft,
                    StartupScheduledConferencesView::headline(
                        cell.subject, cell.date, option.fontMetrics,
                        StartupScheduledConferencesView::headlineWidth(head.width())));
        // The row's buttons are one bar: all themed or all drawn.
        const QList<QPixmap> buttons =
            ImageStore::forBar({cell.editImage.name, cell.deleteImage.name, cell.joinImage.name});
        p->drawPixmap(buttonRect(head, 2), buttons[0]);
        p->drawPixmap(buttonRect(head, 1), buttons[1]);
        if (!cell.joinHidden)
            p->drawPixmap(buttonRect(head, 0), buttons[2]);
        const auto lines = m_tab->participantLines(index.row());
        const bool light = TabListBase::isLightScheme();
        for (size_t i = 0; i < lines.size(); ++i) {
            const QRect line(r.left(), r.top() + kLine + int(i) * kParticipant, r.width(), kParticipant);
            const ParticipantLook look = ParticipantLook::forCode(lines[i]->m_status, light);
            p->setPen(option.palette.color(QPalette::Text));
            p->drawText(line.adjusted(26, 0, -80, -18), Qt::AlignVCenter | Qt::AlignLeft,
                        lines[i]->m_name.isEmpty() ? lines[i]->m_number : lines[i]->m_name);
            // The alarm red a step lighter on the dark list, a step darker on the light one.
            p->setPen(look.alert ? (light ? QColor(0xC8, 0x00, 0x02) : QColor(0xFF, 0x6B, 0x6B))
                                 : TabListBase::accentColour());
            p->drawText(line.adjusted(26, 18, -80, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        TabListBase::trKey(look.stateKey));
            const QRect mid(line.left(), line.top() + 10, line.width(), 16);
            p->drawPixmap(buttonRect(mid, 1), ImageStore::named(look.callImage));
            if (look.muteShown)
                p->drawPixmap(buttonRect(mid, 0), ImageStore::named(look.muteImage));
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(option.rect.width(), m_tab->rowHeight(index.row()));
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        const int row = index.row();
        const QRect& r = option.rect;
        const QRect head(r.left(), r.top(), r.width(), kLine);
        for (int b = 0; b < 3; ++b) {
            if (buttonRect(head, 2 - b).contains(pos)) {
                m_tab->onRowButton(row, StartupScheduledConferencesView::Button(b));
                return true;
            }
        }
        const int lineIndex = (pos.y() - r.top() - kLine) / kParticipant;
        if (pos.y() >= r.top() + kLine && lineIndex < int(m_tab->participantLines(row).size())) {
            const QRect mid(r.left(), r.top() + kLine + lineIndex * kParticipant + 10, r.width(), 16);
            if (buttonRect(mid, 1).contains(pos))
                m_tab->onParticipantCall(row, lineIndex);
            else if (buttonRect(mid, 0).contains(pos))
                m_tab->onParticipantMute(row, lineIndex);
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    StartupScheduledConferencesView* m_tab;
};

}  // namespace

StartupScheduledConferencesView::StartupScheduledConferencesView(TabDeps& deps, QWidget* parent)
    : TabListBase(deps, parent) {
    setColumns({{"conference", QString()}});
    m_list->horizontalHeader()->hide();
    m_list->setItemDelegate(new ConferenceDelegate(this));
    addBarButton("add", "add_white", ".mnu.conf.confcreate", [this] {
        if (m_deps.session && m_deps.session->isLogged())
            onMenuNew();
    });
    addMenuItem(Edit, [this] { doEditWM(selected()); });
    addMenuItem(Delete, [this] { doDeleteWM(selected()); });
    addMenuItem(CopyPin, [this] {
        const auto e = selected();
        if (e && !e->pin().trimmed().isEmpty() && m_deps.hub)
            m_deps.hub->setClipboard(e->pin());
    });
    addMenuItem(New, [this] { onMenuNew(); });
}

void StartupScheduledConferencesView::configure() {
    StartupView::configure(trKey(".mnu.conf.confviewsched"), false);
    m_conferences.clear();
    m_bConnectionLost = true;
    onKeyboardShowChanged(m_deps.hub && m_deps.hub->keypadShown());
}

bool StartupScheduledConferencesView::isRunning(const V15ConferenceStats& e) {
    return e.m_bIsAudio && e.m_audioConference && e.m_audioConference->m_bActive;
}

V15ConferenceStatsPtr StartupScheduledConferencesView::entryAt(int row) const {
    return row >= 0 && row < int(m_conferences.size()) ? m_conferences[size_t(row)] : nullptr;
}

V15ConferenceStatsPtr StartupScheduledConferencesView::selected() const {
    return getTableObjectForSelectedRow().value<V15ConferenceStatsPtr>();
}

std::vector<V15AudioConfParticipantPtr> StartupScheduledConferencesView::participantLines(int row) const {
    std::vector<V15AudioConfParticipantPtr> out;
    const V15ConferenceStatsPtr e = entryAt(row);
    if (!e || !e->m_bIsAudio || !e->m_audioConference)
        return out;
    const auto& all = e->m_audioConference->m_participants;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (*it && !(*it)->m_bNew)
            out.push_back(*it);
    return out;
}

int StartupScheduledConferencesView::rowHeight(int row) const {
    return kLine + kParticipant * int(participantLines(row).size());
}

QVariant StartupScheduledConferencesView::tableGetObjectValueForRow(int row) const {
    const auto e = entryAt(row);
    return e ? QVariant::fromValue(e) : QVariant();
}

QVariant StartupScheduledConferencesView::tableGetObjectValueForColumn(const QString&, int row) const {
    const auto e = entryAt(row);
    return e ? QVariant(e->name()) : QVariant();
}

QString StartupScheduledConferencesView::headline(const QString& name, const QString& start,
                                                  const QFontMetrics& fm, int width) {
    const QString both = name.isEmpty() ? start : start.isEmpty() ? name : name + "  " + start;
    if (fm.horizontalAdvance(both) <= width)
        return both;
    return fm.elidedText(name.isEmpty() ? start : name, Qt::ElideRight, width);
}

QString StartupScheduledConferencesView::tableGetTooltipForColumn(const QString&, int row,
                                                                  const QVariantList*) const {
    const auto e = entryAt(row);
    if (!e || !m_list)
        return {};
    const QString name = e->name(), start = e->startDate();
    const QString whole = name.isEmpty() ? start : start.isEmpty() ? name : name + "  " + start;
    const QString shown = headline(name, start, m_list->fontMetrics(), headlineWidth(m_list->columnWidth(0)));
    return shown == whole ? QString() : whole;
}

bool StartupScheduledConferencesView::isTheSameSelection(const QVariant& kept, const QVariant& row) const {
    return kept.value<V15ConferenceStatsPtr>() == row.value<V15ConferenceStatsPtr>();
}

void StartupScheduledConferencesView::onQKGotConferences(const std::vector<V15ConferenceStatsPtr>& rows) {
    m_bConnectionLost = false;
    const QVariantList kept = getTableSelection();
    m_conferences.clear();
    for (const auto& e : rows)
        if (e && e->m_bIsPrivate && e->m_bIsAudio && e->m_audioConference) {
            m_conferences.push_back(e);
            break;
        }
    if (m_conferences.empty())
        for (const auto& e : rows)
            if (e && isRunning(*e))
                m_conferences.push_back(e);
    if (m_conferences.empty())
        for (const auto& e : rows)
            if (e)
                m_conferences.push_back(e);
    refreshSearch();
    setTableSelection(kept);
    showAddParticipantsWindow();
}

void StartupScheduledConferencesView::onQKGotConferences(const QVariant& v) {
    if (v.isValid())
        return;
    m_bConnectionLost = true;
    m_conferences.clear();
    refreshSearch();
}

void StartupScheduledConferencesView::onConnectionLost() {
    m_bConnectionLost = true;
    reloadTable();
}

void StartupScheduledConferencesView::onListSortChanged(QVariantList*) {
    std::vector<std::pair<QString, V15ConferenceStatsPtr>> keyed;
    for (const auto& e : m_conferences)
        keyed.emplace_back(e->sortingDate(), e);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        m_conferences[i] = keyed[i].second;
    reloadTable();
}

void StartupScheduledConferencesView::setShowAddParticipants() {
    if (m_bShowAddParticipants)
        return;
    m_bShowAddParticipants = true;
    showAddParticipantsWindow();
}

void StartupScheduledConferencesView::showAddParticipantsWindow() {
    if (m_bAddParticipantsShown || !m_bShowAddParticipants)
        return;
    for (const auto& e : m_conferences) {
        if (e->m_bIsPrivate && e->m_bIsAudio && e->m_audioConference &&
            e->m_audioConference->m_participants.size() == 2) {
            m_bAddParticipantsShown = true;
            e->doEdit();
            return;
        }
    }
}

void StartupScheduledConferencesView::onConferencesChanged() {
    if (!m_deps.session || !m_deps.session->exists())
        return;
    m_deps.session->refillScheduledConferences();
    m_deps.session->cmdGetWebMeetings();
}

void StartupScheduledConferencesView::doEditWM(const V15ConferenceStatsPtr& e) {
    if (m_bConnectionLost || !e)
        return;
    mw::logUser(QStringLiteral("User Edit Conference from StartupScheduledConferences"));
    e->doEdit();
}

void StartupScheduledConferencesView::doJoinWM(const V15ConferenceStatsPtr& e) {
    if (m_bConnectionLost || !e)
        return;
    mw::logUser(QStringLiteral("User Join Conference from StartupScheduledConferences"));
    e->doJoin();
}

void StartupScheduledConferencesView::doDeleteWM(const V15ConferenceStatsPtr& e) {
    if (m_bConnectionLost || !e)
        return;
    QString message = isRunning(*e) ? QStringLiteral("Are you sure you want to stop the conference?")
                                    : trKey(".schconfs.msg.delete");
    // Name what is deleted, so that a wrong row cannot go unnoticed.
    const QString name = e->name().isEmpty() ? e->startDate() : e->name();
    if (!name.isEmpty())
        message += QStringLiteral("\r\n%1").arg(name);
    showAlert({1, message, {trKey(".ok"), trKey(".cancel")}, QVariant::fromValue(e)});
}

void StartupScheduledConferencesView::alertDidEnd(const TabAlert& alert, int returnCode) {
    if (returnCode == 1000 && alert.tag != 0)
        if (const auto e = alert.object.value<V15ConferenceStatsPtr>())
            e->doDelete();
}

void StartupScheduledConferencesView::onQKDeleteConferenceFailed(const QString& message) {
    const QString text = trKey(".ch.cantdel");
    showAlert(
        {0, message.isEmpty() ? text : QStringLiteral("%1\r\n%2").arg(text, message), {trKey(".ok")}, {}});
}

void StartupScheduledConferencesView::onMenuNew() {
    mw::logUser(QStringLiteral("User Create Conference from StartupSCheduledConferences popup menu"));
    if (m_deps.session && m_deps.session->exists())
        m_deps.session->cmdCreateScheduleConferenceTemplate();
}

void StartupScheduledConferencesView::onRowButton(int row, Button button) {
    const auto e = entryAt(row);
    if (!e)
        return;
    m_list->selectRow(row);
    if (button == EditButton)
        doEditWM(e);
    else if (button == DeleteButton)
        doDeleteWM(e);
    else if (!e->m_bIsAudio)
        doJoinWM(e);
}

void StartupScheduledConferencesView::onParticipantMute(int row, int participant) {
    const auto lines = participantLines(row);
    const auto e = entryAt(row);
    if (participant < 0 || participant >= int(lines.size()) || !m_deps.session || !m_deps.session->isLogged())
        return;
    const auto& p = lines[size_t(participant)];
    if (p->m_status == 1 || p->m_status == 2)
        m_deps.session->cmdMuteConferencePartner(QString::number(p->m_id), e->pin(), p->m_status == 1);
}

void StartupScheduledConferencesView::onParticipantCall(int row, int participant) {
    const auto lines = participantLines(row);
    const auto e = entryAt(row);
    if (participant < 0 || participant >= int(lines.size()) || !m_deps.session || !m_deps.session->isLogged())
        return;
    const auto& p = lines[size_t(participant)];
    if (p->m_status >= 1 && p->m_status <= 5) {
        m_deps.session->cmdDropConferencePartner(QString::number(p->m_id), e->pin());
    } else if ((p->m_status == 6 || p->m_status == 7) && !p->m_number.isEmpty()) {
        p->m_status = 5;  // "joining" at once, before the PBX answers
        reloadTable();
        m_deps.session->cmdAddConferencePartner(p->m_number, e->pin());
    }
}

bool StartupScheduledConferencesView::onListOpenSelectedRow() {
    const auto e = selected();
    if (!e)
        return false;
    doEditWM(e);
    return true;
}

void StartupScheduledConferencesView::validateMenuItem(QAction* item, int tag) {
    const auto e = selected();
    const bool session = m_deps.session && m_deps.session->exists();
    const bool running = e && isRunning(*e);
    switch (tag) {
        case Edit:
            item->setText(trKey(running ? ".addmorepeople" : ".schconfs.mnu.edit"));
            item->setEnabled(e && session);
            break;
        case Delete:
            item->setText(trKey(running ? ".confend" : ".schconfs.mnu.del"));
            item->setEnabled(e && session);
            break;
        case CopyPin:
            item->setText(trKey(".schconfs.mnu.copy"));
            item->setEnabled(e && !e->pin().trimmed().isEmpty());
            break;
        case New:
            item->setText(trKey(".mnu.conf.confcreate"));
            item->setEnabled(session);
            break;
        default:
            item->setEnabled(e != nullptr);
    }
}

void StartupScheduledConferencesView::onWindowWillFirstShow() {
    QKViewSlots::instance().conferencesTab = this;
    if (theEngine)
        theEngine->m_scheduledConferencesView.set(static_cast<IHubView*>(this), this);
    onConferencesChanged();
}

void StartupScheduledConferencesView::onWindowWillClose() {
    if (QKViewSlots::instance().conferencesTab == this)
        QKViewSlots::instance().conferencesTab = nullptr;
    if (theEngine && theEngine->m_scheduledConferencesView.object() == this)
        theEngine->m_scheduledConferencesView.clear();
    m_conferences.clear();
    TabListBase::onWindowWillClose();
}
