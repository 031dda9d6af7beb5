#include "app/mainwindow/gallery/ButtonSheet.h"

#include "app/core/PhoneEngine.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/MwStyle.h"

#include <QWidget>

ButtonSheet renderButtonSheet(const std::function<QPixmap(QWidget&)>& grab) {
    QWidget window;
    window.resize(9 * 70 + 10, 150);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, mw::windowBackground());
    window.setPalette(p);
    window.setAutoFillBackground(true);
    std::vector<FancyButton*> buttons;
    ButtonSheet sheet;
    for (int style = 0; style <= 8; ++style) {
        for (int row = 0; row < 3; ++row) {
            auto* b = new FancyButton(&window);
            b->setGeometry(5 + style * 70, 5 + row * 48, 68, 46);
            b->setBkgStyle(style);
            b->setStyle(style);
            b->setText(row == 2 ? QString("off %1").arg(style) : QString("style %1").arg(style));
            if (row == 1) {
                b->setImage2(theEngine ? theEngine->m_imgHold1 : nullptr);
                b->setFontSize(11, false);
            }
            b->setEnabled(row != 2);
            buttons.push_back(b);
            sheet.cells.push_back({style, row != 2, row == 1, {}, {}, {}});
        }
    }
    window.show();
    sheet.shot = grab ? grab(window) : window.grab();
    for (size_t i = 0; i < buttons.size(); ++i) {
        const FancyButton* b = buttons[i];
        sheet.cells[i].button = b->geometry();
        sheet.cells[i].caption = b->label()->geometry().translated(b->pos());
        sheet.cells[i].image = b->imageRect().toAlignedRect().translated(b->pos());
    }
    return sheet;
}
