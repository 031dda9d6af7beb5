// The tab lists at the main window's default width, with the English titles and the PBX's texts: every
// column shows inside the window and no name, date or duration is cut (recordings once pushed the date out
// with a worded direction column, recents and voicemails their duration, and a long date cut every name to
// a few letters).
#include "app/core/ColorScheme.h"
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsDurations.h"
#include "app/core/TranslationManager.h"
#include "app/kelvo/NSVoicemail.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/mainwindow/tests/ColumnsFit.h"
#include "app/model/UICallHistoryChunk.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/StartupRecordingsView.h"
#include "app/tabs/StartupVoicemailsView.h"
#include "app/tabs/tests/TabFixture.h"

#include <QApplication>

namespace {

class TabColumns : public TabTest {
protected:
    void SetUp() override {
        TabTest::SetUp();
        deps.player = &player;
        engine.m_schemeDark = COLORSCHEME::dark();
        engine.m_schemeLight = COLORSCHEME::light();
        engine.m_translationManager =
            std::make_unique<TranslationManager>(QStringLiteral(QP_SOURCE_DIR "/resources"));
        engine.m_translationManager->loadTranslation(QStringLiteral("en"));
    }
    // Shown at the window's default width, as the tab sits in it.
    void check(TabListBase& tab, const QStringList& whole) {
        tab.resize(int(PhoneMainWindow::kMainPanelWidth), 300);
        tab.onColorSchemeChanged();
        tab.show();
        QApplication::processEvents();
        expectColumnsFit(tab, whole);
    }
    PhoneEngine engine;
};

// Long calls in both duration forms the lists show.
const QString kLongDurations[] = {tools::stringFormatDuration(3723, true), QStringLiteral("1:02:03")};
// A name of common length, which the date once cut to "Fio…".
const QString kLongName = QStringLiteral("Fiona McAllister");

TEST_F(TabColumns, EveryColumnFitsTheDefaultWindowAndNoNameDateOrDurationIsCut) {
    for (int scheme : {0, 1}) {
        SCOPED_TRACE(scheme ? "light" : "dark");
        engine.setScheme(scheme, false);
        {
            SCOPED_TRACE("recents");
            StartupRecentsView tab(deps);
            tab.configure();
            auto chunk = historyChunk(tab.engine().getMTCookie(), 6);
            for (size_t i = 0; i < chunk->m_records.size(); ++i)
                chunk->m_records[i]->m_strDuration = kLongDurations[i % 2];
            chunk->m_records[0]->m_name = kLongName;
            tab.onCallHistoryChanged(chunk);
            check(tab, {"name", "date", "duration"});
            // A larger header font (the window's, set after the columns) widens the duration column with
            // its title, which shows whole.
            QHeaderView* header = tab.m_list->horizontalHeader();
            QFont larger = header->font();
            larger.setPointSizeF(larger.pointSizeF() + 3);
            header->setFont(larger);
            QApplication::processEvents();
            EXPECT_EQ(header->model()->headerData(3, Qt::Horizontal).toString(), "Duration");
            tab.onWindowWillClose();
        }
        {
            SCOPED_TRACE("voicemails");
            StartupVoicemailsView tab(deps);
            tab.configure();
            auto voicemails = sampleVoicemails();
            for (size_t i = 0; i < voicemails.size(); ++i)
                voicemails[i].m_tDuration = kLongDurations[i % 2];
            voicemails[0].m_callerName = kLongName;
            tab.onQKGotVoicemails(voicemails);
            check(tab, {"name", "date", "duration"});
            tab.onWindowWillClose();
        }
        {
            SCOPED_TRACE("recordings");
            StartupRecordingsView tab(deps);
            tab.configure();
            tab.onQKGotRecordings(sampleRecordingNames(), "201");
            check(tab, {"datetime"});
            tab.onWindowWillClose();
        }
    }
}

}  // namespace
