// The flat push button of the main window: a rectangle filled in a colour picked by style numbers (0-8, see
// mw::buttonColour), an optional image from a colour-scheme image slot, and its text in an embedded label,
// with a hover highlight, a pressed look and the hooks through which the dial pad presses it from the
// keyboard. Owned by its parent widget; main thread only.
#pragma once

#include "app/core/ColorSchemeAware.h"
#include "app/core/NSImageHolder.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <functional>

class FancyLabel;
class QGraphicsOpacityEffect;

class FancyButton : public QAbstractButton, public ColorSchemeAware {
    Q_OBJECT
public:
    // Marks a toolbar button: no hover, no inset, no border, 18-point images.
    static constexpr qintptr kToolbarUserData = 666666;

    explicit FancyButton(QWidget* parent = nullptr);

    void setStyle(int style) { applyColors(style, false); }
    void setBkgStyle(int style) { applyColors(style, true); }
    void applyColors(int style, bool background);
    void onColorSchemeChanged() override;

    void setText(const QString& text);
    QString fullText() const { return m_text; }
    // 0 image left of the text, 1 image centred with the text along the bottom, other: no image.
    void setTextStyle(int mode);
    void setImage2(NSImageHolderPtr holder);
    NSImageHolderPtr image2() const { return m_imgHolder; }
    void setFontSize(double size, bool bold);
    // An inert button (false) looks the same but sends nothing.
    void setIndent(bool active);
    bool indent() const { return m_indent; }

    // The action, known by name so that its owner and tests can tell which one is set.
    void setAction(const QString& name, std::function<void(FancyButton*)> action);
    QString actionName() const { return m_actionName; }
    // What a click or a key sends: the action when the button is active and has one.
    void defaultAction();

    // Dial-pad keys: a key press clicks the button and shows it pressed; its release only lifts the look.
    void onKeyDown();
    void onKeyUp();

    void setDigit(const QString& digit);
    QString digit() const { return m_digit; }
    void setUserData(qintptr data);
    qintptr userData() const { return m_userData; }
    bool isToolbarButton() const { return m_userData == kToolbarUserData; }

    // One hover check: the pointer over the button in the active window (see the rules in the source).
    void doMouseCheck();
    // The hover poll is running (the pointer entered and has not been seen outside since).
    bool isHoverPolling() const { return m_hoverPoll.isActive(); }

    // State for the owners and tests.
    int bgStyle() const { return m_bgStyle; }
    int fgStyle() const { return m_fgStyle; }
    bool whiteText() const { return m_bWhiteText; }
    bool ignoresDisable() const { return m_bIgnoreDisable; }
    bool isHighlighted() const { return m_bHighlight; }
    int textStyle() const { return m_nTextMode; }
    QColor normalColour() const { return m_clrBkNormal; }
    QColor pressedColour() const { return m_clrBkSet; }
    QColor fillColour() const;
    QColor labelColour() const;
    // Where the image goes, in widget coordinates; empty without an image.
    QRectF imageRect() const;
    FancyLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutContent();
    QSizeF imageSize() const;
    bool enabledLook() const { return isEnabled() || m_fgStyle == 5; }

    bool m_bHighlight = false;
    int m_nTextMode = 1;
    FancyLabel* m_label = nullptr;
    NSImageHolderPtr m_imgHolder;
    bool m_s = false;
    QColor m_clrBkNormal;
    QColor m_clrBkSet;
    bool m_indent = true;
    QString m_actionName;
    std::function<void(FancyButton*)> m_action;
    int m_bgStyle = -1;
    int m_fgStyle = -1;
    bool m_bWhiteText = false;
    bool m_bIgnoreDisable = false;
    QString m_digit;
    qintptr m_userData = 0;
    QString m_text;
    // The font given to the caption; a long caption under an image is drawn smaller, down to the floor.
    QFont m_captionFont;
    static constexpr double kMinCaptionSize = 11;
    // The hover poll lives with the button and runs only while the pointer may be over it: from the pointer's
    // entry until a check finds it outside and the highlight off. Polling every shown button for ever woke
    // the idle program hundreds of times a second, one X round trip each.
    QTimer m_hoverPoll;
    QGraphicsOpacityEffect* m_dim = nullptr;
};
