// The forwarding rules window: a profile selector for the five fixed profiles and the rule page of the
// selected type; a destination that needs details opens its destination page in place of the rules. The
// rules view lives in the hub's forwarding slot while open and takes the forwarding-profile manager's
// notifications. A profile update never closes a destination page the user is typing in, and closing sends
// the shown profile only when the user changed something not sent yet. Main thread only.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>

#include "app/core/ColorSchemeAware.h"
#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"
#include "app/core/ModalWindowContent.h"
#include "app/windows/FwDestinations.h"
#include "app/windows/FwRulePages.h"

class ForwardingRulesView : public QWidget, public ModalWindowContent, public IHubView {
    Q_OBJECT
public:
    explicit ForwardingRulesView(QWidget* parent = nullptr);

    void onWindowWillFirstShow();
    void prepareTypesMenu();
    void updateMenuTitles();
    // `byUser`: the selector's own action (vetoed while the shown page is not valid).
    void onSelectorChanged(bool byUser);
    void selectView();
    FwBasicView* getCurView() const { return m_curView; }
    FwPropPageView* propPage() const { return m_propPage; }
    int type() const { return m_type; }

    void showPropertyPage(FwPropPageView* page);
    void hidePropertyPage();

    // ModalWindowContent
    bool onWindowCanClose() override;
    void onWindowWillClose() override;

    // IHubView: the forwarding-profile manager's notifications.
    QWidget* hubWindow() override { return window(); }
    void onColorSchemeChanged() override;
    void closeWindow() override;
    void onQKReloadProfiles() override;
    void onQKGotFwProfile(const QVariant& profile) override;
    void onQKCurrentProfileOverrideChanged() override;

    QComboBox* m_cbTypes = nullptr;
    QLabel* m_lbType = nullptr;
    FwAvailableView* m_availableView = nullptr;
    FwAwayView* m_awayView = nullptr;
    FwPropPageFwToExtensionView* m_paneFwToExtension = nullptr;
    FwPropPageFwToMyMobileView* m_paneFwToMyMobile = nullptr;
    FwPropPageFwToExtNumberView* m_paneFwToExtNumber = nullptr;
    FwPropPageFwToSysExtView* m_paneFwToSysExt = nullptr;

private:
    void openDestination(int tag, const FwProfileDestPtr& dest, int slot, bool support302,
                         const QString& caption);

    QStackedWidget* m_layers = nullptr;  // 0 the rules, 1 a destination page
    QStackedWidget* m_frame = nullptr;   // the rule page of the selected type
    FwBasicView* m_curView = nullptr;
    FwPropPageView* m_propPage = nullptr;
    int m_type = 1;
    bool m_bShown = false;
};

class ForwardingRulesWindow : public ModalWindow, public ColorSchemeAware {
    Q_OBJECT
public:
    explicit ForwardingRulesWindow(QWidget* parent = nullptr);
    void onColorSchemeChanged() override;

    QString getPersistName() const override { return QStringLiteral("ForwardingRulesWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    bool isZoomedForPersist() const override { return false; }

    ForwardingRulesView* rulesView() const { return m_rules; }

private:
    ForwardingRulesView* m_rules = nullptr;
};
