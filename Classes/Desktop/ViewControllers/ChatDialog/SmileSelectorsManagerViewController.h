#pragma once
// The smile picker: one page per smile set with a strip of tabs along the
// bottom (each showing one smile of its set), a grid of the selected set's
// smiles, a hover highlight and a tool tip per smile. A click sends the
// smile's id to the action; the wheel moves to the next or previous set.
// One picker serves the whole application; a chat dialog shows it in its
// smile button's menu.
#include "Classes/Desktop/Views/RoundedGradientView.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class AgentDataHolder;
class QImage;
class QTimer;
class SmileScreenItemInfo;
class QToolButton;

class SmileItemSelectorView final : public RoundedGradientView {
    Q_OBJECT
public:
    static constexpr int kInset = 5;

    explicit SmileItemSelectorView(AgentDataHolder& preferences, QWidget* parent = nullptr);

    const QStringList& itemIds() const { return _itemIds; }
    void setItemIds(const QStringList& ids);
    int columnsCount() const { return _columnsCount; }
    void setColumnsCount(int count);
    void setPageBottomOffset(int offset);
    void setTabWidth(double width) { _tabWidth = width; }
    void setTabOffset(double offset) { _tabOffset = offset; }
    void setAction(std::function<void(const QString&)> action) { _action = std::move(action); }
    // true: the next set (the wheel turned down).
    void setScrollAction(std::function<void(bool)> action) { _scrollAction = std::move(action); }

    // ceil(ids / columns).
    static int rowsFor(int ids, int columns);
    // The grid cells, in order; a cell's tag is its id's index.
    QList<QLabel*> cells() const;
    QSize smileCellSize() const { return _smileCellSize; }
    QLabel* pointedView() const { return _pointedView; }
    void setUpViews();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* findPointedView(const QPoint& point) const;
    void checkMouseLocation();
    void point(QLabel* cell);

    AgentDataHolder& _preferences;
    QStringList _itemIds;
    int _columnsCount = 0;
    int _bottomOffset = 0;
    double _tabWidth = 0;
    double _tabOffset = 0;
    QSize _smileCellSize;
    QPointer<QLabel> _pointedView;
    QTimer* _timer = nullptr;
    std::function<void(const QString&)> _action;
    std::function<void(bool)> _scrollAction;
};

class SmileSelectorsManagerViewController final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabIconHeight = 20;
    static constexpr int kStripHeight = 28;
    // A grid cell: a smile with room around it.
    static constexpr int kCellSide = 32;

    // The smile sets and the recently used smiles come from the store.
    explicit SmileSelectorsManagerViewController(AgentDataHolder& preferences, QWidget* parent = nullptr);
    ~SmileSelectorsManagerViewController() override;

    void setAction(std::function<void(const QString&)> action);
    QMenu* ownedMenu() const { return _ownedMenu; }
    void setOwnedMenu(QMenu* menu) { _ownedMenu = menu; }

    // An icon of this size is drawn at the returned size and widens its tab
    // by the returned extra width.
    static std::pair<QSize, int> tabIconSize(const QSize& image);

    int selectedIndex() const { return _selIndex; }
    int setsCount() const { return int(_smileSetViews.size()); }
    SmileItemSelectorView* page(int index) const { return _smileSetViews.value(index).second; }
    QToolButton* tab(int index) const { return _smileSetViews.value(index).first; }
    void tabButtonClickAction(int index);
    void scrollTabAction(bool next);
    // (Re)builds the tabs and pages from the smile sets.
    void awake();

private:
    void resizeToSets(const QList<SmileScreenItemInfo>& sets, const QList<QImage>& icons);
    void configureTabButtonSelectedState(QToolButton* tab, bool selected);
    void pick(const QString& smileId);

    AgentDataHolder& _preferences;
    RoundedGradientView* _bottomPanel = nullptr;
    QList<std::pair<QToolButton*, SmileItemSelectorView*>> _smileSetViews;
    QList<QWidget*> _dividers;
    int _selIndex = 0;
    std::function<void(const QString&)> _action;
    QPointer<QMenu> _ownedMenu;
};

// The picker the chat dialogs of the application share: made on first use,
// with the store then current, and gone with its holder.
class SmilePicker final {
public:
    SmilePicker();
    ~SmilePicker();
    SmilePicker(const SmilePicker&) = delete;
    SmilePicker& operator=(const SmilePicker&) = delete;

    SmileSelectorsManagerViewController* picker(AgentDataHolder& preferences);

private:
    std::unique_ptr<SmileSelectorsManagerViewController> _picker;
};
