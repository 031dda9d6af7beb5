/*
 * Runs the search field above a startup list and reports what happens in it to the StartupView.
 * The field forwards focus changes and special keys to the bar, which looks after the placeholder
 * label and tells the parent when a search begins, changes or ends. configure() comes first and
 * leaves the bar disabled, showing only its title; enableSearchBar(true) then brings up the field.
 * Opening or focusing does nothing while the bar is disabled.
 */
#include "app/mainwindow/StartupSearchBarView.h"

#include "app/core/HubViews.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/StartupView.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

// Scheme 1 picks the light colour; any other scheme, or no hub, picks the dark one.
QColor schemed(const char* dark, const char* light) {
    return QColor(theEngine && theEngine->m_nScheme == 1 ? light : dark);
}

}  // namespace

NSTextField2::NSTextField2(StartupSearchBarView* bar) : QLineEdit(bar), m_bar(bar) {
    setFrame(false);
}

void NSTextField2::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The flag pairs the calls: the bar hears of one gain for each loss, even if Qt repeats a
    // focus event.
    if (!m_bHasFocus) {
        m_bHasFocus = true;
        m_bar->textFieldGotFocus();
    }
}

void NSTextField2::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (m_bHasFocus) {
        m_bHasFocus = false;
        m_bar->textFieldLostFocus();
    }
}

void NSTextField2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // Up is swallowed, so the line edit does not see it.
        case Qt::Key_Up:
            return;
        case Qt::Key_Down:
            m_bar->onDown();
            return;
        case Qt::Key_Escape:
            m_bar->onEscape();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (StartupView* p = m_bar->parentView())
                p->onSearchBarWantExecute(text());
            return;
        default:
            QLineEdit::keyPressEvent(event);
    }
}

StartupSearchBarView::StartupSearchBarView(QWidget* parent)
    : QWidget(parent), m_edSearch(new NSTextField2(this)), m_lbPlaceholder(new QLabel(this)) {
    // The label covers the same rectangle as the field, so clicks have to pass through it.
    m_lbPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // textEdited fires for typing only, not for setText() or clear(). That is why onOpened() and
    // onClosed() notify the parent themselves.
    connect(m_edSearch, &QLineEdit::textEdited, this, &StartupSearchBarView::onTextEdited);
}

void StartupSearchBarView::configure(StartupView* parent, const QString& title) {
    m_title = title;
    m_parent = parent;
    m_bEnabled = false;
    const QFont font = mw::fontNamed(QStringLiteral("Arial"), 12);
    m_edSearch->setFont(font);
    m_lbPlaceholder->setFont(font);
    m_edSearch->hide();
    updatePlaceholderText();
    updatePlaceholder(true);
    onColorSchemeChanged();
}

void StartupSearchBarView::updatePlaceholderText() {
    m_strPlaceholder = m_bEnabled ? QStringLiteral("Search %1").arg(m_title) : m_title;
}

void StartupSearchBarView::updatePlaceholder(bool show) {
    m_lbPlaceholder->setText(show ? m_strPlaceholder : QString());
}

void StartupSearchBarView::enableSearchBar(bool enable) {
    // Disabling twice must not end the search twice, since onClosed() notifies the parent each
    // time.
    if (enable == m_bEnabled)
        return;
    m_bEnabled = enable;
    updatePlaceholderText();
    if (enable) {
        updatePlaceholder(true);
        m_edSearch->show();
        m_lbPlaceholder->raise();
    } else {
        onClosed();
        m_edSearch->hide();
    }
}

void StartupSearchBarView::focusSearchBar() {
    if (m_bEnabled)
        m_edSearch->setFocus();
}

void StartupSearchBarView::openSearchBar(const QString& text) {
    if (m_bEnabled)
        onOpened(text);
}

void StartupSearchBarView::clearSearchBar() {
    onClosed();
}

void StartupSearchBarView::onOpened(const QString& text) {
    if (!m_bEnabled || text.isEmpty())
        return;
    m_edSearch->setText(text);
    // In an active window this reaches textFieldGotFocus() at once, so the parent hears of the
    // beginning before it gets the text.
    m_edSearch->setFocus();
    if (m_parent)
        m_parent->onSearchBarSearchFor(text);
}

void StartupSearchBarView::onClosed() {
    // Cleared before the focus goes, so textFieldLostFocus() finds an empty field and shows the
    // placeholder.
    m_edSearch->clear();
    updatePlaceholder(true);
    m_edSearch->clearFocus();
    if (m_parent)
        m_parent->onSearchBarEndSearch();
}

void StartupSearchBarView::onTextEdited(const QString& text) {
    if (!m_parent)
        return;
    if (text.isEmpty())
        m_parent->onSearchBarEndSearch();
    else
        m_parent->onSearchBarSearchFor(text);
}

void StartupSearchBarView::textFieldGotFocus() {
    updatePlaceholder(false);
    if (m_parent)
        m_parent->onSearchBarBeginSearch();
    // The search takes the room of the dial pad.
    if (theEngine && theEngine->m_mainView)
        theEngine->m_mainView->startupShowKeyboard(false, true);
}

void StartupSearchBarView::textFieldLostFocus() {
    // Text left in the field keeps the placeholder away after the focus has gone.
    if (m_edSearch->text().isEmpty())
        updatePlaceholder(true);
}

// Gives up the focus but leaves the text; whether the search closes is up to the parent.
void StartupSearchBarView::onEscape() {
    m_edSearch->clearFocus();
    if (m_parent)
        m_parent->onSearchBarWantClosed();
}

bool StartupSearchBarView::onDown() {
    // False without a parent, or when the parent did not move to its list.
    return m_parent && m_parent->onSearchBarWantMoveToList();
}

void StartupSearchBarView::onColorSchemeChanged() {
    const QColor text = schemed("#D4D4D4", "#777777");
    QPalette p = m_lbPlaceholder->palette();
    p.setColor(QPalette::Window, schemed("#484848", "#FFFFFF"));
    p.setColor(QPalette::WindowText, text);
    m_lbPlaceholder->setAutoFillBackground(true);
    m_lbPlaceholder->setPalette(p);
    QPalette f = m_edSearch->palette();
    // A transparent base lets the background painted by paintEvent() show through the field.
    f.setColor(QPalette::Base, Qt::transparent);
    f.setColor(QPalette::Text, text);
    m_edSearch->setPalette(f);
    update();
}

void StartupSearchBarView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), mw::listBackground());
}

void StartupSearchBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect r = rect().adjusted(4, 2, -4, -2);
    m_edSearch->setGeometry(r);
    m_lbPlaceholder->setGeometry(r);
}
