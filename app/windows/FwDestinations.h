// The destinations of forwarding rules: the destination pop-up (remembers the entry shown before the user's
// latest choice), its menu (tags 1 to 7), the writing of page-less choices, and the four destination pages
// (extension, my mobile, external number, system extension) that open over the rules for the details.
// A page writes its destination only when it is left with its back button; the stored destination type
// never changes unless the user changed it. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "app/model/FwProfileDest.h"

namespace fwdest {

enum Tag {
    NoForward = 1,
    MyVoicemail = 2,
    Extension = 3,
    MyMobile = 4,
    Number = 5,
    SysExtension = 6,
    Disconnect = 7
};

// Fills `combo` with the destination menu; the don't-forward entry only when asked.
void fillForwardToMenu(QComboBox* combo, bool addDontForward);
// No destination page for tags 1, 2 and 7.
bool shouldHideExpansionButton(const QComboBox* combo);
// Writes a page-less choice (voicemail, disconnect) into the destination; other tags change nothing.
void saveForwardDest(FwProfileDest& dest, const QComboBox* combo, const QString& ownExtension);
// Selects the entry with the tag; the previous index becomes that entry (-1 when none has the tag).
void selectByTag(QComboBox* combo, int tag);

}  // namespace fwdest

// A destination pop-up that remembers the entry shown before the user's latest choice.
class PopUpWithPrev : public QComboBox {
public:
    using QComboBox::QComboBox;
    int prevSelectedItemIndex = -1;
};

// The common destination page: a caption, a back button, and the destination being edited.
class FwPropPageView : public QWidget {
    Q_OBJECT
public:
    explicit FwPropPageView(QWidget* parent = nullptr);

    // Loads the page from the destination; `has302` offers the SIP-redirect box.
    void setup(int fwdField, const FwProfileDestPtr& dest, bool has302, const QString& caption);
    const FwProfileDestPtr& getDest() const { return m_fwDest; }
    int fwdField() const { return m_fwdField; }
    bool has302() const { return m_bHas302; }

    virtual void onFwProfileUpdated() {}
    // Writes the page into the destination.
    virtual void applySettings() {}
    void onClickBtnBack();

    // Told after the back button wrote the page: the rules send the profile and close the page.
    std::function<void()> onBack;

    QLabel* m_lbCaption = nullptr;
    QPushButton* m_btnBack = nullptr;

protected:
    QWidget* body() const { return m_body; }

    int m_fwdField = -1;
    FwProfileDestPtr m_fwDest;
    bool m_bHas302 = false;

private:
    QWidget* m_body = nullptr;
};

class FwPropPageFwToExtensionView : public FwPropPageView {
    Q_OBJECT
public:
    explicit FwPropPageFwToExtensionView(QWidget* parent = nullptr);
    void loadExtensions();
    void onFwProfileUpdated() override;
    void applySettings() override;

    QComboBox* m_cbExtensions = nullptr;
    QCheckBox* m_ckVoicemail = nullptr;

private:
    void updateBack();
};

// The my-mobile and number pages share the rebound and redirect boxes.
class FwPropPageExternal : public FwPropPageView {
    Q_OBJECT
public:
    explicit FwPropPageExternal(QWidget* parent = nullptr);
    void onFwProfileUpdated() override;
    int mode() const { return m_mode; }

    QCheckBox* m_ckRebound = nullptr;
    QCheckBox* m_ck302 = nullptr;

protected:
    // The type to store: the boxes' choice, or the stored type when the user left the boxes alone.
    int chosenType() const;

    int m_mode = 0;
    int m_loadedType = -1;
    bool m_bTouched = false;
};

class FwPropPageFwToMyMobileView : public FwPropPageExternal {
    Q_OBJECT
public:
    using FwPropPageExternal::FwPropPageExternal;
    void applySettings() override;
};

class FwPropPageFwToExtNumberView : public FwPropPageExternal {
    Q_OBJECT
public:
    explicit FwPropPageFwToExtNumberView(QWidget* parent = nullptr);
    void onFwProfileUpdated() override;
    void applySettings() override;

    QLineEdit* m_edNumber = nullptr;
};

class FwPropPageFwToSysExtView : public FwPropPageView {
    Q_OBJECT
public:
    explicit FwPropPageFwToSysExtView(QWidget* parent = nullptr);
    void loadExtensions();
    void onFwProfileUpdated() override;
    void applySettings() override;

    QComboBox* m_cbSysExtensions = nullptr;
};
