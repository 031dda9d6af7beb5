// The voicemail number dialog. Nothing in the application opens it any more; the opened-windows manager
// reopens it when it was open at the last exit. Its field is neither filled nor read.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/core/HubViews.h"
#include "app/core/ModalWindow.h"

class DRSetWindow : public ModalWindow, public IHubView {
    Q_OBJECT
public:
    explicit DRSetWindow(QWidget* parent = nullptr);

    QString getPersistName() const override { return QStringLiteral("DRSetWindow"); }
    void onInitDialog(ModalWindowController* controller, const QVariant& userData) override;
    void onWindowWillClose() override;
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;
    void closeWindow() override { close(); }
    void setCallOnClose(bool call) override {
        if (call)
            m_bCallOnClose = true;
    }

    bool m_bCallOnClose = false;
    QLabel* m_lbNumber = nullptr;
    QLineEdit* m_edNumber = nullptr;
    QPushButton* m_btnOK = nullptr;
};
