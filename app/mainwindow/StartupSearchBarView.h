// The search bar a tab list may put above its table: a field over a placeholder label ("Search <title>")
// that reports begin, typing, Return, Down and Escape to its StartupView. It starts disabled; focusing the
// field hides the dial pad. No tab list of the main window configures one today. Main thread only; the bar
// does not own its parent view.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class StartupView;
class StartupSearchBarView;

// The bar's field: tells the bar when it gains or loses the keyboard focus, and hands it Up, Down and Escape.
class NSTextField2 : public QLineEdit {
    Q_OBJECT
public:
    explicit NSTextField2(StartupSearchBarView* bar);
    bool hasFocusFlag() const { return m_bHasFocus; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    StartupSearchBarView* m_bar;
    bool m_bHasFocus = false;
};

class StartupSearchBarView : public QWidget {
    Q_OBJECT
public:
    explicit StartupSearchBarView(QWidget* parent = nullptr);

    void configure(StartupView* parent, const QString& title);
    void enableSearchBar(bool enable);
    bool isSearchEnabled() const { return m_bEnabled; }
    void focusSearchBar();
    void openSearchBar(const QString& text);
    void clearSearchBar();
    void updatePlaceholderText();
    void updatePlaceholder(bool show);
    void onColorSchemeChanged();

    NSTextField2* m_edSearch;
    QLabel* m_lbPlaceholder;
    StartupView* parentView() const { return m_parent; }

    // From the field.
    void textFieldGotFocus();
    void textFieldLostFocus();
    void onEscape();
    bool onDown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onOpened(const QString& text);
    void onClosed();
    void onTextEdited(const QString& text);

    QString m_title;
    QString m_strPlaceholder;
    bool m_bEnabled = false;
    QPointer<StartupView> m_parent;
};
