// The row of line buttons: one LineButton per user-interface line, titled ".line" 1 to 5 in five equal
// cells, each mirroring its line's state and opening it when clicked. The row stores itself in the hub's
// line-row slot; a line manager made later binds its lines with initWithLine, and a row made after the
// lines is handed to the binder the program installs. Main thread only.
#pragma once

#include "app/core/HubViews.h"
#include "app/mainwindow/FancyButton.h"

#include <QList>
#include <QWidget>
#include <functional>

class IUiLine;
class IUiLineManager;

class LineButton : public FancyButton {
    Q_OBJECT
public:
    explicit LineButton(QWidget* parent = nullptr);

    void setLine(IUiLine* line) { m_line = line; }
    IUiLine* line() const { return m_line; }
    void setLineManager(IUiLineManager* manager) { m_manager = manager; }

    // The looks the line sends as its call state changes. Idle shows a line free after a failed call as
    // failed, with the reason as its tooltip, for as long as the line holds the failure.
    void onIdle();
    void onOpened();
    void onEstablished();
    void onHold(bool active);
    void onIncoming();

    void onClicked();

    // A ringing line is striped, a line with a call (open or held) framed and a failed one crossed, as well
    // as coloured, so that each state stands apart from the others without its hue: on a greyscale screen,
    // to a colour-blind eye, and in a scheme whose colours meet in lightness (the dark scheme's free grey,
    // open green and failed red).
    bool striped() const { return m_striped; }
    bool framed() const { return m_framed; }
    bool crossed() const { return m_crossed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void look(int style, bool active, const QString& tooltip);

    IUiLine* m_line = nullptr;
    IUiLineManager* m_manager = nullptr;
    bool m_striped = false;
    bool m_framed = false;
    bool m_crossed = false;
};

class PhoneLineView : public QWidget, public IHubView {
    Q_OBJECT
public:
    static constexpr int kLines = 5;

    explicit PhoneLineView(QWidget* parent = nullptr);
    ~PhoneLineView() override;

    // Binds each new row, once it is in the hub's slot, to the lines that exist already (empty: none do).
    static void setBinder(std::function<void(PhoneLineView&)> binder);

    // Binds a line to the button at `index` both ways; an index out of range is ignored.
    void initWithLine(int index, IUiLine* line);
    void setLineManager(IUiLineManager* manager);
    void setButtonsEnabled(bool enabled);
    const QList<LineButton*>& buttons() const { return m_digits; }
    QWidget* hubWindow() override { return window(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void relayout();

    QList<LineButton*> m_digits;
};
