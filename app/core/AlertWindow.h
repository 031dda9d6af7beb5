// A question or message shown window-modal on the window that asks, centred over it. The alert carries a tag
// (which question), an integer and an object for the answer; when a button is pressed the target is told
// through one operation, with 1000 for the first button added, 1001 for the second and so on. The alert
// deletes itself after telling the target, and dies unanswered with the window it is shown on. It carries the
// warning icon unless told otherwise (a success carries the information icon) and, unless given one, the
// title of the window it is shown on. Main thread only.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QVariant>

class AlertWindow;
class QPushButton;

// Titles `box` by the window that asks (the application's name when that window has none): a window manager
// frames an alert as a window of its own. A title already set stays.
void titleAlertByAskingWindow(QMessageBox* box, QWidget* asking);

class AlertTarget {
public:
    virtual ~AlertTarget() = default;
    virtual void alertDidEnd(AlertWindow* alert, qint64 returnCode) = 0;
};

class AlertWindow : public QMessageBox {
public:
    static constexpr qint64 kFirstButton = 1000;

    AlertWindow();

    // Buttons in order, the affirmative one first. With several, Escape answers the last.
    QPushButton* addButtonWithTitle(const QString& title);

    // Shown on `window`; a null window shows nothing and the target is never told (the alert is deleted).
    void showInWindow(QWidget* window, AlertTarget* target);
    // On the window holding `view`; a null view, or one that is in no window, shows nothing.
    void showInView(QWidget* view, AlertTarget* target);

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    int customInt() const { return m_customInt; }
    void setCustomInt(int value) { m_customInt = value; }
    QVariant customObj() const { return m_customObj; }
    void setCustomObj(const QVariant& object) { m_customObj = object; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onFinished();
    // Moves the alert (its frame) to the middle of `window`'s frame, inside the screen's free area.
    void centreOver(const QWidget* window);

    int m_tag = 0;
    int m_customInt = 0;
    QVariant m_customObj;
    QList<QPushButton*> m_buttons;
    AlertTarget* m_target = nullptr;
    QPointer<QWidget> m_over;  // the window it is centred over, until its frame is known
};
