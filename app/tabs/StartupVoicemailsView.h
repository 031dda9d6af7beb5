// The voicemails tab: the session's voicemail list, newest first, new ones in the accent colour; plays a
// voicemail on the computer (downloaded first) or on the desk phone, calls back, marks new or heard, deletes
// after a confirmation, opens the greetings window. A voicemail keeps its sound id for as long as its record
// id is listed. Main thread only.
#pragma once

#include "app/kelvo/QKViews.h"
#include "app/tabs/TabPlayerList.h"

#include <QHash>

class StartupVoicemailsView : public TabPlayerList, public QKVoicemailsView, public IHubView {
    Q_OBJECT
public:
    enum Tag { Play = 1, Call, MarkNew, MarkRead, Delete, Stop, Pause, PlayInPhone, Greetings };

    explicit StartupVoicemailsView(TabDeps& deps, QWidget* parent = nullptr);
    void configure();

    bool doPlay(int row = -1);
    bool doCall();
    bool doMarkNew() { return mark(true); }
    bool doMarkOld() { return mark(false); }
    bool doDelete();
    bool doPlayInPhone();
    const NSVoicemail* voicemailAt(int row) const;

    // QKVoicemailsView
    void onQKGotVoicemails(const std::vector<NSVoicemail>& voicemails) override;
    void onQKGotVoicemailFile(const SoundFile& file) override { m_audio.gotFile(file); }
    // IHubView: the null list (session gone) empties the tab.
    void onQKGotFullVoicemails(const QVariant& list) override;
    void onConnectionLost() override;

    int tableGetNumberOfRows() const override { return int(m_shown.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    QVariant tableGetTextColourForRow(int row) const override;
    QString tableGetTooltipForColumn(const QString& column, int row,
                                     const QVariantList* results) const override;
    bool onListOpenSelectedRow() override { return doPlay(); }
    bool onListDeleteSelectedRow() override { return doDelete(); }
    void onListRightClicked(int, const QPoint& globalPos) override { popupMenu(globalPos); }
    void onListSortChanged(QVariantList* results) override;
    // Search: the caller's name, or without one the number, without regard to case.
    void tableFillSearch(QVariantList& results, const QString& text) override;
    QVariant tableGetObjectValueForColumnInSearch(const QVariantList&, const QString& column,
                                                  int row) const override {
        return tableGetObjectValueForColumn(column, row);
    }
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void onColorSchemeChanged() override { TabListBase::onColorSchemeChanged(); }
    void alertDidEnd(const TabAlert& alert, int returnCode) override;

protected:
    void validateMenuItem(QAction* item, int tag) override;
    std::optional<int> soundIdAt(int row) const override { return soundIdOf(voicemailAt(row)); }
    std::optional<int> selectedSoundId() const override { return soundIdOf(selected()); }

private:
    bool mark(bool asNew);
    const NSVoicemail* byRecordId(int recid) const;
    const NSVoicemail* selected() const;
    std::vector<const NSVoicemail*> selectedAll() const;
    int soundIdFor(int recid);

    std::vector<NSVoicemail> m_shown;
    QHash<int, int> m_soundIds;  // record id → sound id
};
