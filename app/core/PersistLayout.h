// The layout store: window frames, list columns and sort orders, split sizes, filters and the order of the
// open windows, kept as one property-list tree in "uilayoutV15.xml" in the data folder. One instance lives
// for the process (owned by the hub, registered with setCurrent); main thread only.
//
// List columns are told apart by the identifier each view's model returns as header data for
// tools::kColumnIdRole; the sort descriptor of a view is its header's sort indicator, keyed by that column's
// identifier. Values of the wrong type in the file count as absent, with one log line each.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>

#include "app/core/HubNeighbours.h"

class PersistWindow;
class QHeaderView;
class QTableView;
class QTreeView;

class PersistLayout : public ILayoutStore {
public:
    static inline const QString kFileName = QStringLiteral("uilayoutV15.xml");

    // A fresh store: "StartupMode" and empty "windows", "lists" and "filters" tables.
    explicit PersistLayout(const QString& dataFolder, bool startupLayout = true);

    // The store the windows use; the hub registers its own.
    // Sizes and positions are stored as single-precision reals, as the file format has them.
    static double storedReal(double v) { return static_cast<double>(static_cast<float>(v)); }
    // A size or position read back: within what a widget can be (the int conversions after it stay
    // defined), absent when it is no number.
    static std::optional<double> boundedReal(std::optional<double> v);

    static PersistLayout* current();
    static void setCurrent(PersistLayout* layout);

    QString path() const;

    // Replaces the tree by the file's. False (store unchanged) when the file is missing or is no dictionary.
    bool load() override;
    // Writes the whole tree atomically; a failed write keeps the old file.
    bool save() override;

    bool saveWindowData(PersistWindow* window);
    bool loadWindowData(PersistWindow* window) const;

    // Keeps the list (not a copy): every later write of the file carries its current contents.
    void saveWndOrderData(const QStringList* names);
    void getWndOrderData(QStringList* names) const;

    void saveFloat(double value, const QString& name);
    double getFloat(const QString& name, double defValue) const;

    void saveListData(QTableView* view, const QString& name);
    void saveTreeData(QTreeView* view, const QString& name);
    void getListData(QTableView* view, const QString& name, const QString& sortBy, bool ascending) const;
    void getTreeData(QTreeView* view, const QString& name, const QString& sortBy, bool ascending) const;

    void saveFilter(const QVariant& value, const QString& name);
    QVariant getFilter(const QString& name) const;

    void saveVideoLayout(const QString& name, int x, int y, int cx, int cy, bool visible, int layout);
    void loadVideoLayout(const QString& name, int* x, int* y, int* cx, int* cy, bool* visible,
                         int* layout) const;

    void saveStartupMode() {}
    void saveShowBLF() {}

    // Told after every successful load (the hub turns its startup-layout flag on).
    std::function<void()> onLoaded;

    // The tree as the next write would store it.
    QVariantMap tree() const;

private:
    void saveHeader(const QHeaderView* header, const QString& name);
    void restoreHeader(QHeaderView* header, const QString& name, const QString& sortBy, bool ascending,
                       bool keepFirst) const;
    QVariantMap table(const QString& key) const;

    QString m_dataFolder;
    QVariantMap m_root;
    const QStringList* m_wndOrder = nullptr;
};
