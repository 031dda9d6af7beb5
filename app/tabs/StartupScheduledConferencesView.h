// The scheduled-conferences tab: the private conference alone while it exists, else the running audio
// conferences, else every conference and web meeting, latest first. One delegate paints each row (bullet,
// subject, date, edit/delete/join buttons) and its participant lines (state, drop or redial, mute); a click
// on a button acts on the row of that cell. Main thread only.
#pragma once

#include "app/kelvo/QKViews.h"
#include "app/model/V15ConferenceStats.h"
#include "app/tabs/TabListBase.h"

#include <QFontMetrics>

// What one participant line shows for a state code (the PBX's status plus one).
struct ParticipantLook {
    QString stateKey;
    bool alert = false;  // red text (else the accent colour)
    QString callImage, callTip;
    bool muteShown = false;
    QString muteImage, muteTip;
    static ParticipantLook forCode(int code, bool light);
};

class StartupScheduledConferencesView : public TabListBase, public QKConferencesTabView, public IHubView {
    Q_OBJECT
public:
    enum Tag { Edit = 1, Delete, CopyPin, New };
    enum Button { EditButton, DeleteButton, JoinButton };

    explicit StartupScheduledConferencesView(TabDeps& deps, QWidget* parent = nullptr);
    void configure();

    void setShowAddParticipants() override;
    void onConferencesChanged();
    void doEditWM(const V15ConferenceStatsPtr& e);
    void doJoinWM(const V15ConferenceStatsPtr& e);
    void doDeleteWM(const V15ConferenceStatsPtr& e);
    void onMenuNew();
    // A row button or a participant button, from the cell the user activated.
    void onRowButton(int row, Button button);
    void onParticipantMute(int row, int participant);
    void onParticipantCall(int row, int participant);
    V15ConferenceStatsPtr entryAt(int row) const;
    // A row's head line as it shows in `width`: the name first, then the start when both fit; the name
    // alone, cut when it must be, otherwise.
    static QString headline(const QString& name, const QString& start, const QFontMetrics& fm, int width);
    // The room of the head line in a row `rowWidth` wide (between the picture and the row's buttons).
    static int headlineWidth(int rowWidth) { return rowWidth - 122; }
    // The participants a row shows, in line order (the not-new ones, last first).
    std::vector<V15AudioConfParticipantPtr> participantLines(int row) const;
    bool addParticipantsShown() const { return m_bAddParticipantsShown; }

    // QKConferencesTabView
    void onQKGotConferences(const std::vector<std::shared_ptr<V15ConferenceStats>>& rows) override;
    void switchToPresenceView() override {}
    void onQKDeleteConferenceFailed(const QString& message) override;
    void onQKGotConferences(const QVariant& v) override;
    void onConnectionLost() override;

    int tableGetNumberOfRows() const override { return int(m_conferences.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    // A row whose head line is cut has the whole of it (name and start) as tooltip.
    QString tableGetTooltipForColumn(const QString& column, int row, const QVariantList*) const override;
    bool isTheSameSelection(const QVariant& kept, const QVariant& row) const override;
    int rowHeight(int row) const override;
    bool onListOpenSelectedRow() override;
    void onListRightClicked(int, const QPoint& globalPos) override { popupMenu(globalPos); }
    void onListSortChanged(QVariantList*) override;
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void onColorSchemeChanged() override { TabListBase::onColorSchemeChanged(); }
    void alertDidEnd(const TabAlert& alert, int returnCode) override;
    void doListsSetup() override {
        m_bShowAddParticipants = false;
        m_bAddParticipantsShown = false;
    }

protected:
    void validateMenuItem(QAction* item, int tag) override;

private:
    V15ConferenceStatsPtr selected() const;
    void showAddParticipantsWindow();
    static bool isRunning(const V15ConferenceStats& e);

    std::vector<V15ConferenceStatsPtr> m_conferences;
    bool m_bShowAddParticipants = false;
    bool m_bAddParticipantsShown = false;
};

Q_DECLARE_METATYPE(V15ConferenceStatsPtr)
