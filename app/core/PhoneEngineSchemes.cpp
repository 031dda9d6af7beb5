// The colour scheme change: the scheme's strings and names become the hub's colours and images.
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsData.h"
#include "app/core/ToolsUi.h"

#include <QApplication>
#include <QSet>
#include <QWidget>

namespace {

QColor schemeColour(const QString& hex, double alpha = 1.0) {
    return hex.isEmpty() ? QColor() : tools::colorFromHex(hex, alpha);
}

void load(QPixmap& member, const QString& name) {
    member = ImageStore::named(name);
}

void load(NSImageHolderPtr& holder, const QString& name) {
    if (!holder)
        holder = std::make_shared<NSImageHolder>();
    holder->setM_image(ImageStore::named(name));
}

void redrawWindowOf(IHubView* view) {
    if (QWidget* w = view ? view->hubWindow() : nullptr)
        tools::redrawView(w);
}

}  // namespace

void PhoneEngine::makeFixedImages() {
#define QP_X(member, holder, name) load(member, QStringLiteral(name));
    QP_FIXED_IMAGES(QP_X)
#undef QP_X
    m_clrTooltipText = QColor(Qt::black);
    m_clrSwitchboardHighlight = tools::colorFromHex(QStringLiteral("006f99"), 1.0);
    m_clrWhite = QColor(Qt::white);
    m_cursorFinger = m_imgFinger.isNull() ? QCursor(Qt::PointingHandCursor) : QCursor(m_imgFinger, 6, 2);
}

void PhoneEngine::setScheme(int scheme, bool redraw) {
    m_nScheme = scheme == 1 ? 1 : 0;
    m_pScheme = m_nScheme == 1 ? &m_schemeLight : &m_schemeDark;
    const COLORSCHEME& s = *m_pScheme;
#define QP_X(member, holder, dark, light) load(member, s.member);
    QP_SCHEME_IMAGES(QP_X)
#undef QP_X
#define QP_X(member, dark, light) member = schemeColour(s.member);
    QP_SCHEME_COLOURS(QP_X)
#undef QP_X
    m_clrPlaceholder = schemeColour(s.m_clrPlaceholder, s.m_fPlaceholderAlpha);
    m_fAnonymousPictureAlpha = s.m_fAnonymousPictureAlpha;
    m_fUserPictureAlpha = s.m_fUserPictureAlpha;
    m_clrRed = QColor(Qt::red);
    m_clrToolbarBackground = tools::colorFromHex(QStringLiteral("242424"), 1.0);
    setToolbarScheme(false);
    m_fRowHeight = 20.0;
    applySchemeToApplication();
    if (!redraw)
        return;
    // The windows the hub holds first, then every other open window (configuration windows, editors,
    // dialogs): its own restyle hook (palette, headers, pictures), then every scheme-aware widget in it.
    QSet<QWidget*> done;
    const auto windowOf = [](IHubView* view) { return view ? view->hubWindow() : nullptr; };
    if (m_mainWindow) {
        m_mainWindow->onColorSchemeChanged();
        done << windowOf(m_mainWindow.get());
    }
    if (m_mainView) {
        redrawWindowOf(m_mainView.get());
        done << windowOf(m_mainView.get());
    }
    if (m_switchboardWindow) {
        m_switchboardWindow->onColorSchemeChanged();
        redrawWindowOf(m_switchboardWindow.get());
        done << windowOf(m_switchboardWindow.get());
    }
    if (m_chatWindows)
        m_chatWindows->onColorSchemeChanged();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (done.contains(window) || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
            continue;
        if (auto* view = dynamic_cast<IHubView*>(window))
            view->onColorSchemeChanged();
        tools::redrawView(window);
    }
}

void PhoneEngine::setToolbarScheme(bool redraw) {
    m_clrToolbar = m_clrToolbarBackground;
    m_clrToolbarButton = m_clrToolbarBackground;
#define QP_X(member, holder, name) load(member, QStringLiteral(name));
    QP_TOOLBAR_IMAGES(QP_X)
#undef QP_X
    if (redraw && m_mainView)
        redrawWindowOf(m_mainView.get());
}
