// The recordings tab: the PBX recordings folder as NSRecording rows (newest first by the name's date), played
// on the computer (downloaded first) or on the desk phone, the other party called, one recording deleted
// after a confirmation that names it. Main thread only.
#pragma once

#include "app/kelvo/QKViews.h"
#include "app/tabs/NSRecording.h"
#include "app/tabs/TabPlayerList.h"

class StartupRecordingsView : public TabPlayerList, public QKRecordingsView, public IHubView {
    Q_OBJECT
public:
    enum Tag { Play = 1, Delete, Stop, Pause, PlayInPhone, Call };

    explicit StartupRecordingsView(TabDeps& deps, QWidget* parent = nullptr);
    void configure();

    bool doPlay();
    bool doDelete();
    bool doPlayInPhone();
    bool doCall();
    void doRefresh();
    const NSRecording* recordingAt(int row) const;

    // QKRecordingsView
    void onQKGotRecordingFile(const SoundFile& file) override { m_audio.gotFile(file); }
    void onQKGotRecordings(const QStringList& fileNames, const QString& ownExtension) override;
    void onQKGetRecordingsFailed(const QString& message) override;
    void onQKDeleteRecordingFailed(const QString& message) override;
    void onQKRecordingDeleted() override { doRefresh(); }
    // IHubView: the null list (session gone) empties the tab.
    void onQKGotRecordings(const QVariant& list) override;
    void onConnectionLost() override;

    int tableGetNumberOfRows() const override { return int(m_shown.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    // The direction shows as the recents tab's incoming or outgoing picture, so that the date fits the
    // narrow window beside it.
    QString cellImageName(const QString& column, int row) const override;
    QString tableGetTooltipForColumn(const QString& column, int row,
                                     const QVariantList* results) const override;
    bool onListOpenSelectedRow() override { return doPlay(); }
    bool onListDeleteSelectedRow() override { return doDelete(); }
    void onListRightClicked(int row, const QPoint& globalPos) override;
    void onListSortChanged(QVariantList*) override;
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void onColorSchemeChanged() override { TabListBase::onColorSchemeChanged(); }
    void alertDidEnd(const TabAlert& alert, int returnCode) override;

protected:
    void validateMenuItem(QAction* item, int tag) override;
    std::optional<int> soundIdAt(int row) const override { return soundIdOf(recordingAt(row)); }
    std::optional<int> selectedSoundId() const override { return soundIdOf(selected()); }

private:
    const NSRecording* selected() const;
    void emptyList();

    std::vector<NSRecording> m_shown;
};
