// The about window: the client's version, the PBX's version and the PBX's API protocol, as the hub reports
// them (PhoneEngine::getAboutInfo) at open and after each login. Lives in the hub's about slot while open.
#pragma once

#include <QLabel>
#include <QLineEdit>

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class AboutWindow : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    QString getPersistName() const override { return QStringLiteral("AboutWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;

    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }
    // A map with "version", "pbxVersion" and "protocol"; a missing value shows empty.
    void onAboutInfo(const QVariant& info) override;

    QLineEdit* m_edVersion = nullptr;
    QLineEdit* m_edPBXVersion = nullptr;
    QLineEdit* m_edPBXProtocol = nullptr;
    QLabel* m_lbCopyright = nullptr;
    QLabel* m_lbBuildNumber = nullptr;
};
