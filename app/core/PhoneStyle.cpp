#include "app/core/PhoneStyle.h"

#include <QStyleOption>
#include <algorithm>

namespace {

QColor mix(const QColor& from, const QColor& to, double share) {
    auto m = [share](int a, int b) { return int(a + (b - a) * share + 0.5); };
    return QColor(m(from.red(), to.red()), m(from.green(), to.green()), m(from.blue(), to.blue()));
}

}  // namespace

int PhoneStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* data) const {
    if (hint == SH_ToolTip_WakeUpDelay)
        return 150;
    // An etched disabled caption is drawn twice, the second time in the palette's light colour: on a dark
    // menu that reads brighter than an enabled entry.
    if (hint == SH_EtchDisabledText)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
}

QSize PhoneStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                   const QWidget* widget) const {
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    // The default style leaves a long caption four pixels from its button's sides: it reads as touching.
    if (type == CT_PushButton)
        size.setWidth(std::max(size.width(), contents.width() + 2 * kCaptionSideRoom));
    return size;
}

QPalette PhoneStyle::indicatorPalette(const QPalette& palette) {
    QPalette p = palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor text = palette.color(group, QPalette::Text);
        const QColor window = palette.color(group, QPalette::Window);
        // The frame is a darkened Window, which the indicator uses for nothing else.
        if (window.lightness() < 128) {
            p.setColor(group, QPalette::Base, mix(base, text, 0.2));
            p.setColor(group, QPalette::Window, text);
        } else {
            p.setColor(group, QPalette::Window, mix(window, text, 0.3));
        }
    }
    return p;
}

void PhoneStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    // A list's check goes through the check box's element, so it is changed there, once.
    const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
    if (!indicator || baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    if (auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QStyleOptionButton copy(*button);
        copy.palette = indicatorPalette(option->palette);
        QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        return;
    }
    QStyleOption copy(*option);
    copy.palette = indicatorPalette(option->palette);
    QProxyStyle::drawPrimitive(element, &copy, painter, widget);
}
