// A plain, non-editable text that follows the colour scheme's text colours, can shrink its font to fit a
// fixed frame (fixed mode keeps the frame's width and vertical centre), and can act as a link with a hand
// cursor whose action runs 0.1 s after the click. Used by the buttons, the display and the status pop-up.
// Main thread only.
#pragma once

#include "app/core/ColorSchemeAware.h"

#include <QColor>
#include <QLabel>
#include <functional>

class FancyLabel : public QLabel, public ColorSchemeAware {
    Q_OBJECT
public:
    explicit FancyLabel(QWidget* parent = nullptr);

    // Follows the scheme again: normal text colour, no background.
    void applyStyles();
    // The colour asked for; shown as the disabled text colour while disabled and following the scheme.
    void setTextColor(const QColor& colour);
    QColor textColor() const { return m_shown; }
    void onColorSchemeChanged() override;

    // Blank text becomes "". Fixed mode refits the font; otherwise the label sizes itself to its text, a
    // right-aligned one keeping its right edge.
    void setText(const QString& text);
    // Fixed mode: the largest size from the initial one down in steps of 0.5 (not below the readable floor)
    // at which the text fits the width; answers the new height. A text that does not fit at the floor is cut
    // with an ellipsis and shows whole in the tooltip.
    double adjustFontToFit(const QString& text);
    // The smallest size fixed mode shrinks to before it cuts the text (a label that starts smaller keeps its
    // size): kReadableFloor unless set. Below it thin glyphs blur into the ground and read far fainter than
    // their colour.
    static constexpr double kReadableFloor = 11;
    void setReadableFloor(double pointSize) { m_readableFloor = pointSize; }
    // The text as given, before any cut.
    QString fullText() const { return m_fullText; }

    void setClickAction(std::function<void()> action);
    bool hasClickAction() const { return bool(m_click); }

    void setFixed(bool fixed) { m_bFixed = fixed; }
    bool isFixed() const { return m_bFixed; }
    void setUseColorScheme(bool use) { m_bUseColorScheme = use; }
    bool usesColorScheme() const { return m_bUseColorScheme; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateCursor();

    std::function<void()> m_click;
    QColor m_normalClr;
    QColor m_shown;
    double m_cyInit = 0;
    double m_yMiddle = 0;
    double m_readableFloor = 0;
    QString m_fullText;
    bool m_bCut = false;
    QString m_fontName;
    bool m_bSysNormalColor = false;
    bool m_bFixed = false;
    bool m_bUseColorScheme = true;
};
