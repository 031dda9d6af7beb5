// The three small views of the main view: the clip view that holds the dial pad and slides it in and out,
// the container that shows one tab list at a time, and the filled splitter line under the main panel.
// Main thread only.
#pragma once

#include "app/core/ColorSchemeAware.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class ITabFactory;
class StartupView;

class PhoneKeyboardContainer : public QWidget, public ColorSchemeAware {
    Q_OBJECT
public:
    explicit PhoneKeyboardContainer(QWidget* parent = nullptr);

    // Set by the display while it shows a call: the container then paints the list background and takes the
    // clicks and wheel turns that reach it.
    void enableDisplay(bool enabled);
    bool displayEnabled() const { return m_bDisplayEnabled; }
    void onColorSchemeChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool m_bDisplayEnabled = false;
};

class PhoneStartupContainer : public QWidget, public ColorSchemeAware {
    Q_OBJECT
public:
    // The slots, in the order the search relays look for the shown list.
    enum Slot {
        Presence,
        Contacts,
        Recents,
        Voicemails,
        Chats,
        Recordings,
        ScheduledConferences,
        WebclientConferences,
        SlotCount
    };
    static QString className(Slot slot);

    explicit PhoneStartupContainer(QWidget* parent = nullptr);

    void setTabFactory(ITabFactory* factory) { m_factory = factory; }
    bool canCreate(Slot slot) const;
    // Some tab list can be shown (one is, or the factory knows one).
    bool hasAnyTab() const;

    // Focuses the list when it is shown already, otherwise replaces the shown list by a new one. Answers
    // whether the list is shown afterwards (no factory, or none registered: nothing is shown).
    bool createList(Slot slot);
    void createRecentsList(int missedEvent);
    // `hideKeyboard` hides the dial pad (animated); `hasPartners`: the session has private conference
    // partners.
    void createScheduledConferencesList(bool flag, bool hasPartners,
                                        const std::function<void()>& hideKeyboard);
    void checkScheduledConferencesList(bool hasPartners, const std::function<void()>& hideKeyboard);
    void removeStartupLists();
    void onStartupModeChanged();
    void onCompactModeChanged();
    void focusSearchBar();
    void openSearchBar(const QString& text);
    void startupClearSearchBar();
    void onColorSchemeChanged() override { update(); }

    StartupView* list(Slot slot) const { return m_slots[slot]; }
    // The list shown, nullptr when none.
    StartupView* shownList() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupStartupView(StartupView* view);
    void focusList(StartupView* view);

    ITabFactory* m_factory = nullptr;
    std::array<QPointer<StartupView>, SlotCount> m_slots;
};

class StartupSplitter : public QWidget, public ColorSchemeAware {
    Q_OBJECT
public:
    explicit StartupSplitter(QWidget* parent = nullptr) : QWidget(parent) {}
    void onColorSchemeChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
