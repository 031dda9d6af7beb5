// The status pop-up: opened over the top of the main window from the display's status line, it offers the
// five forwarding profiles of the PBX and the status message that goes with the chosen one. A click on
// another profile saves at once; Return in the message saves it; Escape closes without saving; the pop-up
// also closes when the focus moves elsewhere. While the PBX connection is lost everything is greyed. It fills
// the hub's status pop-up slot; everything under it gets no clicks, keys or wheel turns. Main thread only.
#pragma once

#include "app/core/HubViews.h"
#include "app/model/FwProfile.h"

#include <QPixmap>
#include <QWidget>
#include <array>

class FancyLabel;
class FwProfileManager;
class IMainViewServices;
class ImageView;
class PhoneEngine;
class PhoneMainView;
class QLineEdit;

class CompactStatusView : public QWidget, public IHubView {
    Q_OBJECT
public:
    struct Row {
        int type;
        const char* nameKey;
        QPixmap PhoneEngine::*picture;
        FancyLabel* label = nullptr;
        ImageView* image = nullptr;
        bool chosen = false;
    };

    explicit CompactStatusView(QWidget* parent = nullptr);

    void setMainView(PhoneMainView* view) { m_mainView = view; }
    void setProfiles(FwProfileManager* profiles) { m_profiles = profiles; }
    void setServices(IMainViewServices* services) { m_services = services; }

    // Open: shown over the main view.
    bool isExpanded() const { return !isHidden(); }
    // The display passes the profile in force on as a FwProfilePtr: one means the PBX connection is up, none
    // that it is lost.
    void onQKGotFwProfile(const QVariant& profile) override;
    void onQKGotFwCustomParams(const QVariant&) override { syncProfiles(); }
    void onConnectionLost() override;
    void onConnectionOn();
    void syncProfiles();
    void resetNames();
    void clearCheckboxes();
    void resetFlags();
    void setStatus(const QString& text);
    void saveStatus();
    // A click on the row at `index` (row order: types 1, 4, 2, 3, 5).
    void performProfileClick(int index);
    void onStatusDone();
    void checkFirstResponder();
    void becomeFirstResponder();
    void onColorSchemeChanged() override;
    QWidget* hubWindow() override { return window(); }

    const std::array<Row, 5>& rows() const { return m_rows; }
    QLineEdit* messageField() const { return m_edStatus; }
    FancyLabel* caption() const { return m_lbStatus; }
    int lastProfile() const { return m_lastFW; }
    // The row marked as the profile in force; -1 for none.
    int markedRow() const;
    bool isOverride() const { return m_isOverride; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColours();
    // The row of the profile in force (m_lastFW) is drawn bold with a check mark; the others plain.
    void showCurrent();

    PhoneMainView* m_mainView = nullptr;
    FwProfileManager* m_profiles = nullptr;
    IMainViewServices* m_services = nullptr;
    FancyLabel* m_lbStatus;
    QLineEdit* m_edStatus;
    std::array<Row, 5> m_rows;
    int m_lastFW = -1;
    bool m_isOverride = false;
    bool m_bCheckPending = false;
};
