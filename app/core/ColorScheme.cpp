#include "app/core/ColorScheme.h"

QString schemeWhiteName(const QString& name) {
    static const QString k2x = QStringLiteral("@2x");
    if (name.endsWith(k2x))
        return name.left(name.size() - k2x.size()) + QStringLiteral("_white") + k2x;
    return name + QStringLiteral("_white");
}

COLORSCHEME COLORSCHEME::dark() {
    COLORSCHEME s;
#define QP_X(member, dark, light) s.member = QStringLiteral(dark);
    QP_SCHEME_COLOURS(QP_X)
#undef QP_X
#define QP_X(member, holder, dark, light) s.member = QStringLiteral(dark);
    QP_SCHEME_IMAGES(QP_X)
#undef QP_X
    s.m_fAnonymousPictureAlpha = 1.0;
    s.m_fUserPictureAlpha = 0.5;
    return s;
}

COLORSCHEME COLORSCHEME::light() {
    COLORSCHEME s;
#define QP_X(member, dark, light) s.member = QStringLiteral(light);
    QP_SCHEME_COLOURS(QP_X)
#undef QP_X
#define QP_X(member, holder, dark, light) \
    s.member =                            \
        QStringLiteral(light).isEmpty() ? schemeWhiteName(QStringLiteral(dark)) : QStringLiteral(light);
    QP_SCHEME_IMAGES(QP_X)
#undef QP_X
    // The anonymous caller's picture is drawn whole: faded, it fell below 3:1 on either display.
    s.m_fAnonymousPictureAlpha = 1.0;
    s.m_fUserPictureAlpha = 0.4;
    return s;
}
