// The incompatible-PBX notice, opened by the API client when the PBX refuses this client's version. Lives in
// the hub's slot while open.
#pragma once

#include <QLabel>
#include <QPushButton>

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class Update14Window : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    explicit Update14Window(QWidget* parent = nullptr);

    QString getPersistName() const override { return QStringLiteral("Update14Window"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }

    QLabel* m_lbMessage = nullptr;
    QPushButton* m_btnOK = nullptr;
};
