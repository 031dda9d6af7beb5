// The tabs' hub over the application's PhoneEngine (theEngine) and the model's services. What the hub does
// not hold itself (the line manager's pick-up, the account's switchboard save) is a hook the application
// sets. Main thread only.
#pragma once

#include "app/tabs/TabDeps.h"

class EngineTabHub : public ITabHub {
public:
    int transferMode() const override;
    int transferLine() const override;
    bool keypadShown() const override;
    bool canPerformSIP() const override;
    bool canPlayOnPhone() const override;
    bool isAvailableLines(bool countInUse) const override;
    bool canAddToPhonebook(const QString& number) const override;
    int missedCalls() const override;
    int abandonedCalls() const override;
    bool abandonedSeen() const override;
    int presenceSortBy() const override;
    bool showUnregistered() const override;
    bool showGroupHeaders() const override;
    SwitchboardLists* switchboardLists() const override;
    void saveSwitchboardBridges() override {
        if (saveSwitchboard)
            saveSwitchboard();
    }
    void dial(const QString& number, const ContactPtr& contact) override;
    void switchToPhoneView() override;
    void switchToGreetingsWindow() override;
    void onSIPMissedCall(int n) override;
    void onAbandonedQueueCall(int n) override;
    void clearAbandonedQueueCallsFlag() override;
    bool canPickupIncomingCallFrom(const QString& number) const override {
        return canPickupFrom && canPickupFrom(number);
    }
    void pickupIncomingCallFrom(const QString& number) override {
        if (pickupFrom)
            pickupFrom(number);
    }
    void openUrl(const QString& url) override;
    void setClipboard(const QString& text) override;
    void lockUse(bool lock) override;
    bool isClosing() const override;

    std::function<void()> saveSwitchboard;
    std::function<bool(const QString&)> canPickupFrom;
    std::function<void(const QString&)> pickupFrom;
};
