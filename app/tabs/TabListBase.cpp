/*
 * Builds the frame the tabs share, a button bar above the list and a context menu, and leaves
 * their contents to subclasses. Buttons and tagged menu items are registered once, while titles
 * and enabled states are worked out again each time the menu is used. Button icons are derived
 * from stored pairs of names, so a scheme change can rebuild them. When the dependencies hold a
 * menu or alert sink, it receives the menu or alert and no window opens here.
 */
#include "app/tabs/TabListBase.h"

#include "app/core/AlertWindow.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/PickMenuItem.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

TabListBase::TabListBase(TabDeps& deps, QWidget* parent) : StartupView(parent), m_deps(deps) {
    m_bar = new QWidget(this);
    m_menu = new QMenu(this);
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        // Only the top-level actions are walked; the entries of a submenu are made while its
        // parent item is validated.
        for (QAction* a : m_menu->actions())
            validateMenuItem(a, a->data().toInt());
    });
}

bool TabListBase::isLightScheme() {
    // Without an engine the answer is the dark scheme.
    return theEngine && theEngine->m_nScheme == 1;
}

QColor TabListBase::accentColour() {
    return isLightScheme() ? QColor(0x00, 0x75, 0xA0) : QColor(0x25, 0xA0, 0xDA);
}

QString TabListBase::trKey(const QString& key) {
    return mw::tr(key);
}

QString TabListBase::transferVerb(const QString& transfer, const QString& divert, const QString& call) const {
    if (m_deps.hub && m_deps.hub->transferLine() == -1) {
        if (m_deps.hub->transferMode() == 1)
            return transfer;
        if (m_deps.hub->transferMode() == 2)
            return divert;
    }
    return call;
}

bool TabListBase::validateContactItem(QAction* item, int tag, const ContactPtr& c, bool one) {
    switch (tag) {
        case ContactCallExt:
            item->setText(trKey(transferVerb(".cnt.trsfext", ".cnt.divertext", ".cnt.callext")));
            // The title is set even without a contact; a null `c` stops the condition before it is
            // dereferenced and leaves the item disabled.
            item->setEnabled(c && one && c->isEnabledForCallExtension());
            return true;
        case ContactCallMobile: {
            item->setText(trKey(transferVerb(".cnt.trsfmobile", ".cnt.divertmobile", ".cnt.callmobile")));
            item->setEnabled(c && one && c->isEnabledForCallMobile());
            QMenu* sub = item->menu();
            // Validation runs again at each opening, so the old numbers must go first or they
            // would pile up. The item under this tag has to come from addSubmenuItem, which gives
            // it the menu used here.
            sub->clear();
            if (c)
                for (const PickMenuItem& p : c->menuPatchForCallMobile())
                    connect(sub->addAction(p.title), &QAction::triggered, this, [this, p] {
                        // `p` is a copy held by the connection, because the click comes after the
                        // loop that produced it has ended.
                        if (m_deps.hub)
                            m_deps.hub->dial(p.number, p.pbitem);
                    });
            return true;
        }
        case ContactLeaveVoicemail:
            item->setText(trKey(".cnt.leavevm"));
            item->setEnabled(c && one && c->isEnabledForLeaveVoicemail());
            return true;
        case ContactIntercom:
            item->setText(trKey(".cnt.intercom"));
            item->setEnabled(c && one && c->isEnabledForIntercom());
            return true;
    }
    return false;
}

QToolButton* TabListBase::addBarButton(const QString& dark, const QString& light, const QString& tipKey,
                                       std::function<void()> action) {
    auto* b = new QToolButton(m_bar);
    b->setAutoRaise(true);
    // A click on the bar must not take the keyboard focus away from the list.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(28, 24);
    b->setIconSize(QSize(20, 20));
    b->setToolTip(trKey(tipKey));
    connect(b, &QToolButton::clicked, this, [action] { action(); });
    // The button has to be in m_buttons before the next two calls: both walk that list, one to set
    // the icons and the other to place the buttons.
    m_buttons << b;
    setBarButtonImages(b, dark, light);
    layoutBar();
    return b;
}

void TabListBase::setBarButtonImages(QToolButton* b, const QString& dark, const QString& light) {
    m_buttonImages[b] = {dark, light};
    // The name for the current scheme is kept on the button, since a change to one button asks for
    // the pictures of all of them again.
    b->setProperty("imageName", schemeName(dark, light));
    // The bar's pictures come as one set: the theme's icons for all of them or for none.
    QStringList names;
    for (QToolButton* button : m_buttons)
        names << button->property("imageName").toString();
    const QList<QPixmap> pictures = ImageStore::forBar(names);
    // Pictures are matched to buttons by index, so the names above must be gathered in the order
    // of m_buttons.
    for (qsizetype i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setIcon(QIcon(pictures[i]));
}

QAction* TabListBase::addMenuItem(int tag, std::function<void()> action) {
    // The title stays empty until validateMenuItem sets one, so a subclass must handle the tag
    // there.
    QAction* a = m_menu->addAction(QString());
    a->setData(tag);
    connect(a, &QAction::triggered, this, [action] { action(); });
    return a;
}

QMenu* TabListBase::addSubmenuItem(int tag) {
    auto* sub = new QMenu(m_menu);
    QAction* a = m_menu->addMenu(sub);
    a->setData(tag);
    return sub;
}

// Goes through all items even after a match, so the whole menu is current afterwards. Null means
// that no item has the tag; if two share it, the later one is returned.
QAction* TabListBase::validatedMenuItem(int tag) {
    QAction* found = nullptr;
    for (QAction* a : m_menu->actions()) {
        validateMenuItem(a, a->data().toInt());
        if (a->data().toInt() == tag)
            found = a;
    }
    return found;
}

void TabListBase::popupMenu(const QPoint& globalPos) {
    if (m_deps.menuSink) {
        // The sink gets a menu that was never shown, so aboutToShow has not fired and the items
        // are validated by hand.
        for (QAction* a : m_menu->actions())
            validateMenuItem(a, a->data().toInt());
        m_deps.menuSink(m_menu);
        return;
    }
    m_list->setFocus();
    m_menu->popup(globalPos);
}

void TabListBase::showAlert(const TabAlert& alert) {
    if (m_deps.alertSink) {
        m_deps.alertSink(alert);
        return;
    }
    auto* box = new QMessageBox(this);
    // open() returns at once, so the box outlives this method and has to delete itself when it
    // closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The PBX's texts are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    titleAlertByAskingWindow(box, this);
    QList<QAbstractButton*> buttons;
    for (const QString& title : alert.buttons)
        buttons << box->addButton(title,
                                  buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, alert, buttons](QAbstractButton* b) {
        // The code is 1000 plus the button's place in alert.buttons: 1000 for the first, 1001 for
        // the second. The alert is captured by value so that the answer still carries its data.
        alertDidEnd(alert, 1000 + int(buttons.indexOf(b)));
    });
    box->open();
}

QVariant TabListBase::imageCell(const QString& name) const {
    if (name.isEmpty())
        return {};
    // A status in its form for the list's rows: the list paints its selected rows in a grey of the same
    // scheme, as plain rows.
    const QPixmap p = ImageStore::forGround(
        name, (m_list ? m_list->palette() : QGuiApplication::palette()).color(QPalette::Base));
    return p.isNull() ? QVariant() : QVariant(p);
}

void TabListBase::onKeyboardShowChanged(bool shown) {
    // The bar keeps its place while the keyboard is up; only its buttons are hidden.
    m_bar->setVisible(getBarHeight() > 0);
    for (QToolButton* b : m_buttons)
        b->setHidden(shown);
}

void TabListBase::onColorSchemeChanged() {
    StartupView::onColorSchemeChanged();
    QPalette p = m_bar->palette();
    p.setColor(QPalette::Window, mw::listBackground());
    // A checked filter button fills with the button role; the default one is near white in the dark scheme.
    p.setColor(QPalette::Button, mw::buttonColour(1));
    m_bar->setPalette(p);
    m_bar->setAutoFillBackground(true);
    // Each call writes back a key that is already there, so nothing is inserted during the walk.
    // Until the last call some buttons still carry the old scheme's name; that call sets the final
    // icons for all.
    for (auto it = m_buttonImages.begin(); it != m_buttonImages.end(); ++it)
        setBarButtonImages(it.key(), it->dark, it->light);
}

void TabListBase::layoutBar() {
    // A tab without a bar (presence) gives the list the whole height: no empty bar may cover its first rows.
    const int height = int(getBarHeight());
    m_bar->setGeometry(0, 0, width(), height);
    m_bar->setVisible(height > 0);
    int x = 4;
    // Buttons are 28 wide and placed 30 apart, at x = 4, 34, 64 and so on, which leaves a gap of
    // 2. Hidden buttons keep their place.
    for (QToolButton* b : m_buttons) {
        b->move(x, 2);
        x += 30;
    }
}

void TabListBase::resizeEvent(QResizeEvent* event) {
    StartupView::resizeEvent(event);
    layoutBar();
}

void TabListBase::onSearchBarSearchFor(const QString& text) {
    m_strSearchString = text;
    m_bSearching = !text.isEmpty();
    m_copyExtensions.clear();
    refreshSearch();
}

void TabListBase::enableSearchBar(bool enable) {
    // Enabling does nothing, and without a running search the rows are not refreshed.
    if (!enable && m_bSearching)
        onSearchBarEndSearch();
}
