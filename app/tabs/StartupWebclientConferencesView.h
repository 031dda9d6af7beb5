// The web-client conferences tab: two rows that open the PBX's web client (a new conference, the conference
// list) in the browser. The tab container never creates it; it is kept for completeness. Main thread only.
#pragma once

#include "app/tabs/TabListBase.h"

class StartupWebclientConferencesView : public TabListBase, public IHubView {
    Q_OBJECT
public:
    explicit StartupWebclientConferencesView(TabDeps& deps, QWidget* parent = nullptr);
    void configure();
    void onGotWebclientLinks();
    void onConnectionLost() override { onGotWebclientLinks(); }
    bool onListOpenRow(int row);
    const std::vector<WebclientLinkItem>& items() const { return m_items; }

    int tableGetNumberOfRows() const override { return int(m_items.size()); }
    QVariant tableGetObjectValueForRow(int row) const override;
    QVariant tableGetObjectValueForColumn(const QString& column, int row) const override;
    QString cellImageName(const QString& column, int row) const override;
    bool onListOpenSelectedRow() override;
    void onWindowWillFirstShow() override;
    void onWindowWillClose() override;
    void onColorSchemeChanged() override { TabListBase::onColorSchemeChanged(); }
    double getBarHeight() const override { return 0; }

private:
    std::vector<WebclientLinkItem> m_items;
};
