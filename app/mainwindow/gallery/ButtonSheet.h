// The sheet of custom buttons that the gallery renders and the caption test measures: every style number
// (0-8) as background and pressed style, each as a plain button, one with an image and one disabled, drawn
// in the hub's current colour scheme. Main thread only; needs a QApplication and a hub with a scheme.
#pragma once

#include <QPixmap>
#include <QRect>
#include <functional>
#include <vector>

class QWidget;

struct ButtonSheet {
    struct Cell {
        int style = 0;
        bool enabled = true;
        bool withImage = false;
        QRect button;   // in the sheet's pixels
        QRect caption;  // the caption label's frame, in the sheet's pixels
        QRect image;    // where the image went; empty without one
    };
    QPixmap shot;
    std::vector<Cell> cells;
};

// `grab` takes the picture (the gallery measures its captions as it does); QWidget::grab without one.
ButtonSheet renderButtonSheet(const std::function<QPixmap(QWidget&)>& grab = {});
