#include "app/core/SchemePalette.h"

#include "app/core/PhoneEngine.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QWidget>

namespace {

const QColor kDarkButtonText(0xFF, 0xFF, 0xFF);
// The dark scheme's push buttons and tab panes: the style lightens this by a fifth to a third, which on the
// main window's button grey left small captions (a browse button's dots) below 4.5:1.
const QColor kDarkButton(0x38, 0x38, 0x38);

bool hasScheme(const PhoneEngine* hub) {
    return hub && hub->m_nScheme >= 0 && hub->m_clrText.isValid();
}

// Disabled text lies halfway between the text and the panel: clearly fainter than enabled text (a disabled
// menu entry must not read as available), yet legible, about 3.5:1 on either scheme's panel. The scheme's
// grey text is too near the dark scheme's text, and too faint (1.9:1) on the light one's white.
QColor disabledText(const PhoneEngine& hub) {
    const QColor a = hub.m_clrText, b = hub.m_clrPanelBackground;
    auto mid = [](int x, int y) { return (x + y + 1) / 2; };
    return QColor(mid(a.red(), b.red()), mid(a.green(), b.green()), mid(a.blue(), b.blue()));
}

}  // namespace

QPalette schemePalette(const QPalette& base) {
    PhoneEngine* hub = theEngine;
    QPalette p = base;
    if (!hasScheme(hub))
        return p;
    p.setColor(QPalette::Window, hub->m_clrPanelBackground);
    p.setColor(QPalette::Base, hub->m_clrListBackground);
    p.setColor(QPalette::AlternateBase, hub->m_clrRowAlternate);
    p.setColor(QPalette::Button, hub->m_nScheme == 0 ? kDarkButton : hub->m_clrButtonBk1);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, hub->m_clrText);
    // The style lightens a push button's fill and tints the default one: the dark scheme's captions go a
    // step lighter to stay readable on both.
    if (hub->m_nScheme == 0)
        p.setColor(QPalette::ButtonText, kDarkButtonText);
    p.setColor(QPalette::PlaceholderText, hub->m_clrGrayText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText(*hub));
    // Selected rows and text: white on the scheme's selection fill.
    p.setColor(QPalette::Highlight, hub->m_clrSelectionFill);
    p.setColor(QPalette::HighlightedText, QColor(Qt::white));
    // Tooltips in the scheme rather than the platform's pale yellow: the alternate row colour under the
    // scheme's text.
    p.setColor(QPalette::ToolTipBase, hub->m_clrRowAlternate);
    p.setColor(QPalette::ToolTipText, hub->m_clrText);
    return p;
}

void applySchemePalette(QWidget* window) {
    if (!window || !hasScheme(theEngine))
        return;
    window->setPalette(schemePalette(window->palette()));
    for (QHeaderView* header : window->findChildren<QHeaderView*>())
        applySchemeHeader(header);
}

void applySchemeToApplication() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || !hasScheme(theEngine))
        return;
    // From the style's own palette each time, so that nothing of the other scheme stays.
    QApplication::setPalette(schemePalette(QApplication::style()->standardPalette()));
}

void applySchemeHeader(QHeaderView* header, QColor empty) {
    PhoneEngine* hub = theEngine;
    if (!header || !hasScheme(hub))
        return;
    if (!empty.isValid())
        empty = hub->m_clrListBackground;
    header->setStyleSheet(
        QStringLiteral(
            "QHeaderView { background: %1; } QHeaderView::section { background: %2; color: %3; "
            "border: none; border-left: 1px solid %4; border-bottom: 1px solid %4; padding: 2px; }")
            .arg(empty.name(), hub->m_clrHeaderBackground.name(), hub->m_clrHeaderText.name(),
                 hub->m_clrHeaderLine.name()));
}
