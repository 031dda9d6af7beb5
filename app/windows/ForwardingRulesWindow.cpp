/*
 * Shows a selector for profile types 1 to 5 and, under it, one of two rule pages that the five
 * types share. A choice passes through onSelectorChanged, which may refuse it, and then
 * selectView, which loads the type's profile into the page. A rule page opens a destination page
 * through its openDestination callback; Back writes the destination record, has the rule page send
 * the profile and returns to the rules. m_curView and m_propPage hold what is open, and either may
 * be null.
 */
#include "app/windows/ForwardingRulesWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/CoreLog.h"
#include "app/core/ImageStore.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/SchemePalette.h"
#include "app/core/ToolsDurations.h"
#include "app/model/FwProfileManager.h"
#include "app/windows/WindowsEnv.h"

using tools::translate;

namespace {

// The manager comes through a function in the environment that may be unset. Both that and a
// missing manager end as null, which callers must check.
FwProfileManager* profiles() {
    const auto& p = WindowsEnv::instance().profiles;
    return p ? p() : nullptr;
}

// The selector's titles by profile type (1 to 5).
QString typeTitle(int type) {
    // Indexed by type - 1, so type 3 takes titles[2], ".pre.dnd". A type outside 1 to 5 gives an
    // empty title instead of reading past the array.
    static const char* const titles[] = {".pfws.available", ".pfws.away", ".pre.dnd", ".pfws.available2",
                                         ".pfws.oooffice2"};
    return type >= 1 && type <= 5 ? translate(QString::fromLatin1(titles[type - 1])) : QString();
}

}  // namespace

ForwardingRulesView::ForwardingRulesView(QWidget* parent) : QWidget(parent) {
    m_lbType = new QLabel(QStringLiteral("%1:").arg(translate(QStringLiteral(".fwrules.lab.rule"))), this);
    m_cbTypes = new QComboBox(this);
    m_cbTypes->setObjectName(QStringLiteral("m_cbTypes"));
    // activated fires for the user's choice only, not for setCurrentIndex, so filling the selector
    // or putting a refused choice back does not run the handler again.
    connect(m_cbTypes, qOverload<int>(&QComboBox::activated), this, [this](int) { onSelectorChanged(true); });
    m_frame = new QStackedWidget(this);
    m_availableView = new FwAvailableView(m_frame);
    m_awayView = new FwAwayView(m_frame);
    m_frame->addWidget(m_availableView);
    m_frame->addWidget(m_awayView);
    for (FwBasicView* page :
         {static_cast<FwBasicView*>(m_availableView), static_cast<FwBasicView*>(m_awayView)})
        page->openDestination = [this](int tag, const FwProfileDestPtr& dest, int slot, bool r302,
                                       const QString& caption) {
            openDestination(tag, dest, slot, r302, caption);
        };

    auto* rules = new QWidget(this);
    auto* selector = new QHBoxLayout;
    selector->addWidget(m_lbType);
    selector->addWidget(m_cbTypes, 1);
    auto* rv = new QVBoxLayout(rules);
    rv->addLayout(selector);
    rv->addWidget(m_frame);

    m_layers = new QStackedWidget(this);
    // The rules must be added first: hidePropertyPage returns to them by index 0.
    m_layers->addWidget(rules);
    m_paneFwToExtension = new FwPropPageFwToExtensionView(m_layers);
    m_paneFwToMyMobile = new FwPropPageFwToMyMobileView(m_layers);
    m_paneFwToExtNumber = new FwPropPageFwToExtNumberView(m_layers);
    m_paneFwToSysExt = new FwPropPageFwToSysExtView(m_layers);
    for (FwPropPageView* page :
         {static_cast<FwPropPageView*>(m_paneFwToExtension), static_cast<FwPropPageView*>(m_paneFwToMyMobile),
          static_cast<FwPropPageView*>(m_paneFwToExtNumber),
          static_cast<FwPropPageView*>(m_paneFwToSysExt)}) {
        m_layers->addWidget(page);
        // Back wrote the page: the rule page sends the profile, then the page closes.
        page->onBack = [this] {
            if (m_curView)
                m_curView->applyFwSettings();
            hidePropertyPage();
        };
    }
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(m_layers);
}

void ForwardingRulesView::onWindowWillFirstShow() {
    // The selector and page get their first fill once; repeated calls do nothing.
    if (m_bShown)
        return;
    m_bShown = true;
    m_curView = nullptr;
    prepareTypesMenu();
    onSelectorChanged(false);
    // The slot is taken after the selector and page are filled, so a notification arriving through
    // it does not meet an empty view.
    if (theEngine)
        theEngine->m_forwardingRulesView.set(static_cast<IHubView*>(this), this);
    corelog::write(QStringLiteral("WND: Forwarding Rules Window opened"));
}

void ForwardingRulesView::prepareTypesMenu() {
    m_cbTypes->clear();
    for (int type = 1; type <= 5; ++type)
        m_cbTypes->addItem(typeTitle(type), type);
    updateMenuTitles();
    // Each item carries its type as data, so the selection is found by type, not by position.
    // m_type starts at 1, which selects index 0.
    m_cbTypes->setCurrentIndex(m_cbTypes->findData(m_type));
}

// Texts and icons are changed in place, so the selection survives and this can run at any time
// after the fill. Without a manager, or for a type that has no profile, the present title stays.
void ForwardingRulesView::updateMenuTitles() {
    FwProfileManager* manager = profiles();
    if (!manager)
        return;
    for (int i = 0; i < m_cbTypes->count(); ++i) {
        const FwProfilePtr p = manager->getFwProfileByType(m_cbTypes->itemData(i).toInt());
        if (!p)
            continue;
        // A profile without a name of its own (no alternative name, no PBX name) keeps the type's title:
        // its image alone would not say which status it is.
        const QString name = p->getName();
        m_cbTypes->setItemText(i,
                               name.trimmed().isEmpty() ? typeTitle(m_cbTypes->itemData(i).toInt()) : name);
        const QString image = FwProfileManager::getFwProfileImageByStatus(p->m_strKey2).name;
        if (!image.isEmpty())
            m_cbTypes->setItemIcon(i, ImageStore::icon(image, QGuiApplication::palette()));
    }
}

void ForwardingRulesView::onSelectorChanged(bool byUser) {
    // The combo box has already moved when this runs, but m_type still holds the old type. Going
    // from type 2 to 4 on an invalid page, findData(2) gives index 1, the box returns there and
    // neither m_type nor the page changes.
    if (byUser && m_curView && !m_curView->isResultOK()) {
        const int back = m_cbTypes->findData(m_type);
        if (back >= 0) {
            m_cbTypes->setCurrentIndex(back);
            return;
        }
    }
    m_type = m_cbTypes->currentData().toInt();
    selectView();
}

void ForwardingRulesView::selectView() {
    FwBasicView* page = nullptr;
    // Types 1 and 4 use the available page; 2, 3 and 5 use the away page. Another value, such as
    // the 0 read from an empty selector, hides the frame and leaves m_curView null.
    if (m_type == 1 || m_type == 4)
        page = m_availableView;
    else if (m_type == 2 || m_type == 3 || m_type == 5)
        page = m_awayView;
    m_curView = page;
    if (!page) {
        m_frame->hide();
        return;
    }
    FwProfileManager* manager = profiles();
    // A page serves several types, so it must receive this type's profile before it is told to
    // refresh. Without a manager it receives null.
    page->setProfile(manager ? manager->getFwProfileByType(m_type) : nullptr);
    page->showProfileOverride(m_type != 1);
    page->onFwProfileUpdated();
    page->onQKCurrentProfileOverrideChanged();
    m_frame->setCurrentWidget(page);
    m_frame->show();
}

void ForwardingRulesView::openDestination(int tag, const FwProfileDestPtr& dest, int slot, bool support302,
                                          const QString& caption) {
    // Only the four tags with a page of their own are handled; the remaining ones need no details,
    // so nothing opens.
    FwPropPageView* page = nullptr;
    switch (tag) {
        case fwdest::Extension:
            page = m_paneFwToExtension;
            break;
        case fwdest::MyMobile:
            page = m_paneFwToMyMobile;
            break;
        case fwdest::Number:
            page = m_paneFwToExtNumber;
            break;
        case fwdest::SysExtension:
            page = m_paneFwToSysExt;
            break;
        default:
            return;
    }
    // The page is loaded before it is raised, so it never appears with the previous destination.
    page->setup(slot, dest, support302, caption);
    showPropertyPage(page);
}

void ForwardingRulesView::showPropertyPage(FwPropPageView* page) {
    // One destination page at a time: further requests are ignored until hidePropertyPage resets
    // m_propPage.
    if (m_propPage || !page)
        return;
    m_propPage = page;
    m_layers->setCurrentWidget(page);
}

void ForwardingRulesView::hidePropertyPage() {
    if (!m_propPage)
        return;
    m_propPage = nullptr;
    m_layers->setCurrentIndex(0);
}

bool ForwardingRulesView::onWindowCanClose() {
    // The same check that guards a change of type also guards closing. Before the first fill there
    // is no page, and closing is allowed.
    return !m_curView || m_curView->isResultOK();
}

void ForwardingRulesView::onWindowWillClose() {
    // A profile changed elsewhere must not be overwritten by an untouched copy.
    if (m_curView && m_curView->isDirty())
        m_curView->applyFwSettings();
    // Released only if the slot still holds this view, so another view registered since then keeps
    // its place.
    if (theEngine && theEngine->m_forwardingRulesView.object() == this)
        theEngine->m_forwardingRulesView.clear();
    m_propPage = nullptr;
}

void ForwardingRulesView::closeWindow() {
    // This view is only the content; the close request has to go to the top-level window, and is
    // dropped when that is not a ModalWindow.
    if (auto* w = qobject_cast<ModalWindow*>(window()))
        w->close();
}

void ForwardingRulesView::onColorSchemeChanged() {
    applySchemePalette(window());
    // The types' pictures in the new scheme's forms.
    updateMenuTitles();
}

void ForwardingRulesView::onQKReloadProfiles() {
    // m_type is left alone, so the user stays on the same type while its profile is fetched again
    // and the titles follow new names.
    updateMenuTitles();
    selectView();
    // An open destination page keeps its destination record: the manager updates profiles in place.
}

void ForwardingRulesView::onQKGotFwProfile(const QVariant&) {
    // The push that follows the user's own change: the destination page stays open with what was typed.
}

void ForwardingRulesView::onQKCurrentProfileOverrideChanged() {
    if (m_curView)
        m_curView->onQKCurrentProfileOverrideChanged();
}

ForwardingRulesWindow::ForwardingRulesWindow(QWidget* parent) : ModalWindow(parent) {
    m_rules = new ForwardingRulesView(this);
    m_view = m_rules;
    auto* v = new QVBoxLayout(this);
    v->addWidget(m_rules);
}

void ForwardingRulesWindow::onColorSchemeChanged() {
    applySchemePalette(this);
}

void ForwardingRulesWindow::onInitDialog(ModalWindowController* controller, const QVariant& userData) {
    ModalWindow::onInitDialog(controller, userData);
    applySchemePalette(this);
    setWindowTitle(translate(QStringLiteral(".fwrules")));
    // The fill runs 100 ms after the dialog is initialised; until then the selector is empty. The
    // view may be destroyed in the meantime, in which case the QPointer reads null and the fill is
    // skipped.
    QPointer<ForwardingRulesView> rules(m_rules);
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), this, [rules] {
        if (rules)
            rules->onWindowWillFirstShow();
    });
}
