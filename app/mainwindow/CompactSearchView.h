// The search pop-up: while the user types into the display, the contacts' numbers that match the typed text
// drop down under it (at most five rows of 18 points visible, more scroll); Return or a click on a row calls
// that number at once. The main view owns it, places it and shows or hides it. Main thread only.
#pragma once

#include "app/core/ColorSchemeAware.h"
#include "app/model/SearchMatch.h"

#include <QVariant>
#include <QWidget>
#include <vector>

class PhoneMainView;
class QTableWidget;
struct ImageRef;

class CompactSearchView : public QWidget, public ColorSchemeAware {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 18;
    static constexpr int kVisibleRows = 5;

    explicit CompactSearchView(QWidget* parent = nullptr);

    void setMainView(PhoneMainView* view) { m_mainView = view; }

    // Takes the matches over (the vector is emptied; nullptr empties the pop-up) and answers the height the
    // pop-up needs.
    double updateSearchMatches(std::vector<SearchMatch>* matches);
    // Calls the selected row's number; false when no row is selected.
    bool openSelected();
    void focusList();
    void onColorSchemeChanged() override;

    QTableWidget* list() const { return m_list; }
    const std::vector<SearchMatch>& matches() const { return m_matches; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reload();
    QVariant pictureOf(const ImageRef& ref) const;

    PhoneMainView* m_mainView = nullptr;
    QTableWidget* m_list;
    std::vector<SearchMatch> m_matches;
    bool m_bUpdating = false;
};
