// The application's image view: draws its picture scaled down proportionally and centred, at an opacity,
// and, when it has an action, is clickable with a hand cursor (the action runs 0.1 s after the click, with
// the view as argument). Main thread only.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    // Sets the picture and redraws the view's parent.
    void changeImage2(const QPixmap& image);
    QPixmap image() const { return m_image; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

    void setAction(const QString& name, std::function<void(ImageView*)> action);
    QString actionName() const { return m_actionName; }
    bool isClickable() const { return bool(m_action); }
    void onImageClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateCursor();

    QPixmap m_image;
    double m_opacity = 1.0;
    QString m_actionName;
    std::function<void(ImageView*)> m_action;
};
