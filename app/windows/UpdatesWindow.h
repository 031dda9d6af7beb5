// The updates window: says whether the PBX offers a newer client and, on request, starts its download into
// the Updates folder. It never opens or runs the downloaded file. It re-evaluates on every onUpdates (the hub
// sends one after a login and on an update announcement). Lives in the hub's updates slot while open.
#pragma once

#include <QLabel>
#include <QPushButton>

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class UpdatesWindow : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    explicit UpdatesWindow(QWidget* parent = nullptr);

    QString getPersistName() const override { return QStringLiteral("UpdatesWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;

    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }
    void onUpdates() override;
    void onBtnClick();

    // The button installs (1) or only closes (0).
    int buttonTag() const { return m_btnOK->property("tag").toInt(); }

    QLabel* m_lbMessage = nullptr;
    QPushButton* m_btnOK = nullptr;
};
