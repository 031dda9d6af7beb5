// The common part of the main window's tab lists: a StartupView with a 28-point bar of image buttons, a
// context menu whose items are known by tag and validated (enabled state and title) each time it opens,
// alerts whose first button answers 1000, and the scheme's images by resource name. Main thread only.
#pragma once

#include "app/core/HubViews.h"
#include "app/mainwindow/MainViewDeps.h"
#include "app/mainwindow/StartupView.h"
#include "app/tabs/TabDeps.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>

class TabListBase : public StartupView, public IStartupTab {
    Q_OBJECT
public:
    explicit TabListBase(TabDeps& deps, QWidget* parent = nullptr);

    double getBarHeight() const override { return 28; }
    void onKeyboardWillShow() override { onKeyboardShowChanged(true); }
    void onKeyboardDidHide() override { onKeyboardShowChanged(false); }
    virtual void onKeyboardShowChanged(bool shown);
    void onColorSchemeChanged() override;
    virtual void onConnectionLost() {}

    // The list search: no search bar of the tabs starts one in this program, but a tab answers its hooks
    // (tableFillSearch and the InSearch readers). A text runs a search over the current rows; an empty text
    // or the end of the search shows every row again.
    void onSearchBarSearchFor(const QString& text) override;
    void onSearchBarEndSearch() override { onSearchBarSearchFor(QString()); }
    // A lost connection or an emptied list ends a running search.
    void enableSearchBar(bool enable) override;

    // The resource name a cell shows (image columns); empty for none. Tests read it instead of pixels.
    virtual QString cellImageName(const QString& /*column*/, int /*row*/) const { return {}; }
    // Validates every item of the context menu (as opening it would) and answers the item of a tag.
    QAction* validatedMenuItem(int tag);
    QMenu* contextMenu() const { return m_menu; }
    QList<QToolButton*> barButtons() const { return m_buttons; }
    bool isConnectionLost() const { return m_bConnectionLost; }
    virtual void alertDidEnd(const TabAlert& alert, int returnCode) {
        (void)alert;
        (void)returnCode;
    }

    static bool isLightScheme();
    // The dark name in the dark scheme, the light one in the light scheme.
    static QString schemeName(const QString& dark, const QString& light) {
        return isLightScheme() ? light : dark;
    }
    static QColor accentColour();
    static QString trKey(const QString& key);

protected:
    QToolButton* addBarButton(const QString& dark, const QString& light, const QString& tipKey,
                              std::function<void()> action);
    void setBarButtonImages(QToolButton* b, const QString& dark, const QString& light);
    QAction* addMenuItem(int tag, std::function<void()> action);
    QMenu* addSubmenuItem(int tag);
    // Sets enabled state and title of one item; called for every item before the menu shows.
    virtual void validateMenuItem(QAction* item, int /*tag*/) { item->setEnabled(true); }
    void popupMenu(const QPoint& globalPos);
    void showAlert(const TabAlert& alert);
    QVariant imageCell(const QString& name) const;
    // The call-item verb under a transfer or divert being set up: transfer, divert or call key.
    QString transferVerb(const QString& transfer, const QString& divert, const QString& call) const;
    // The call items the contacts and presence tabs share, under the same tags in both: titled and enabled
    // for the selected contact `c` (`one`: the only one selected); the mobile item's submenu dials the
    // contact's numbers. False for any other tag.
    static constexpr int ContactCallExt = 1, ContactCallMobile = 2, ContactLeaveVoicemail = 3,
                         ContactIntercom = 5;
    bool validateContactItem(QAction* item, int tag, const ContactPtr& c, bool one);
    void layoutBar();
    void resizeEvent(QResizeEvent* event) override;

    TabDeps& m_deps;
    QWidget* m_bar = nullptr;
    QMenu* m_menu = nullptr;
    QList<QToolButton*> m_buttons;
    bool m_bConnectionLost = true;

private:
    struct ButtonImages {
        QString dark, light;
    };
    QHash<QToolButton*, ButtonImages> m_buttonImages;
};
