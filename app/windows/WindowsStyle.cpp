#include "app/windows/WindowsStyle.h"

#include <QPalette>
#include <QWidget>

#include "app/core/PhoneEngine.h"

void applySchemePalette(QWidget* window) {
    PhoneEngine* hub = theEngine;
    if (!window || !hub || !hub->m_clrText.isValid())
        return;
    QPalette p = window->palette();
    p.setColor(QPalette::Window, hub->m_clrPanelBackground);
    p.setColor(QPalette::Base, hub->m_clrListBackground);
    p.setColor(QPalette::AlternateBase, hub->m_clrRowAlternate);
    p.setColor(QPalette::Button, hub->m_clrButtonBk1);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, hub->m_clrText);
    p.setColor(QPalette::PlaceholderText, hub->m_clrGrayText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, hub->m_clrGrayText);
    p.setColor(QPalette::Disabled, QPalette::Text, hub->m_clrGrayText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, hub->m_clrGrayText);
    p.setColor(QPalette::Highlight, hub->m_clrAccent);
    window->setPalette(p);
}
