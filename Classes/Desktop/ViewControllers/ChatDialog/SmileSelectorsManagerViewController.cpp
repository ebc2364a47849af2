/*
 * Shows smiles in pages, one per set, with a strip of tabs below, and reports the id of the smile
 * clicked. The picker reads the sets from the store, sizes itself to fit the largest grid, then
 * builds a tab and a page for each. Only the selected page is filled at first; the others get
 * their ids when first shown. A page lays its smiles out as labels, tracks the one under the
 * mouse, and hands clicks and wheel turns to callbacks the picker installed. Those end in the
 * picker's own action or in a change of tab.
 */
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "CoreLogic/DataModel/SmileScreenItemInfo.h"
#include "Platform/Localized.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

const QColor kPointedCellColor = QColor::fromRgbF(0.925f, 0.925f, 0.925f, 1.0f);
constexpr int kHoverCheckMs = 200;
constexpr QSize kTabTemplate(24, 24);
constexpr QSize kDividerTemplate(1, 18);

}  // namespace

// ---- one page ----

SmileItemSelectorView::SmileItemSelectorView(AgentDataHolder& preferences, QWidget* parent)
    : RoundedGradientView(parent), _preferences(preferences)
{
    // Without tracking, Qt reports moves only while a button is held, and the hover highlight
    // would not follow the mouse.
    setMouseTracking(true);
    setStartColor(palette().color(QPalette::Base));
}

// Division rounded up: 10 smiles in 4 columns need 3 rows, 8 need 2. Zero or negative columns give
// 0 instead of a division by zero.
int SmileItemSelectorView::rowsFor(int ids, int columns)
{
    if (columns < 1)
        return 0;
    return ids / columns + (ids % columns ? 1 : 0);
}

void SmileItemSelectorView::setItemIds(const QStringList& ids)
{
    _itemIds = ids;
    setUpViews();
}

void SmileItemSelectorView::setColumnsCount(int count)
{
    if (count == _columnsCount)
        return;
    _columnsCount = count;
    setUpViews();
}

void SmileItemSelectorView::setPageBottomOffset(int offset)
{
    _bottomOffset = offset;
    setUpViews();
}

// The labels are looked up among the direct children rather than kept in a list, so any other
// QLabel put directly on the page would count as a cell and be deleted by setUpViews.
QList<QLabel*> SmileItemSelectorView::cells() const
{
    return findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

// Rebuilds the whole grid from the ids, the column count and the current size, so each setter and
// a resize can simply call it. With no ids or no columns the page is left empty.
void SmileItemSelectorView::setUpViews()
{
    // Cleared before the labels are deleted, since it may point to one of them.
    _pointedView = nullptr;
    qDeleteAll(cells());
    if (_columnsCount < 1 || _itemIds.isEmpty())
        return;
    const QRect r = rect().adjusted(kInset, 0, -kInset, 0);
    const int rows = rowsFor(int(_itemIds.size()), _columnsCount);
    // Rounded up to whole pixels: 200 pixels over 6 columns give 34 each, so a full row runs 4
    // pixels past the inner width.
    const int cellWidth = int(std::ceil(double(r.width()) / _columnsCount));
    const int cellHeight = int(std::ceil(double(r.height() - kInset - _bottomOffset) / rows));
    _smileCellSize = QSize(cellWidth, cellHeight);
    AgentDataHolder& holder = _preferences;
    int x = r.x();
    int y = 0;  // the top row
    int column = 1;
    for (qsizetype i = 0; i < _itemIds.size(); ++i) {
        const Zorq::SmileItem* smile = holder.getSmileItem(_itemIds.at(i));
        // An id the store does not know takes no place in the grid; the next smile moves up into
        // it.
        if (!smile)
            continue;
        auto* cell = new QLabel(this);
        cell->setGeometry(x, y, cellWidth, cellHeight);
        // The tag is the index in the id list, not the place in the grid. If the second of three
        // ids is unknown, the third smile sits in the second cell but keeps tag 2, so a click
        // still finds its id.
        cell->setProperty("tag", int(i));
        cell->setAlignment(Qt::AlignCenter);
        // Mouse moves and releases pass through the label to the page, which does the hit testing.
        cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        cell->setPixmap(QPixmap(holder.imagePathForSmile(smile)));
        QString tip = smile->localizedTip();
        // Without a tip the alternative text serves, stripped of colons, so ":smile:" would show
        // as "smile".
        if (tip.isEmpty())
            tip = smile->localizedAlt().remove(QLatin1Char(':'));
        cell->setToolTip(tip);
        // A child added to a parent that is already visible stays hidden until shown explicitly.
        cell->show();
        if (column == _columnsCount) {
            x = kInset;
            y += cellHeight;
            column = 1;
        } else {
            x += cellWidth;
            ++column;
        }
    }
}

void SmileItemSelectorView::resizeEvent(QResizeEvent* event)
{
    RoundedGradientView::resizeEvent(event);
    setUpViews();
}

void SmileItemSelectorView::paintEvent(QPaintEvent* event)
{
    // The page with a notch around its own tab in the strip below it.
    const QRectF c = rect();
    const double b = c.height() - _bottomOffset;  // the strip's top edge, y down
    // For a page 300 wide and 230 high, with bottom offset 30, tab offset 40 and tab width 31, the
    // outline covers everything down to y = 200, plus a tongue from x = 40 to 71 reaching down to
    // 230.
    const double tabLeft = c.x() + _tabOffset;
    const double tabRight = tabLeft + _tabWidth;
    QPainterPath outline;
    outline.moveTo(c.x(), b);
    outline.lineTo(c.x(), c.y());
    outline.lineTo(c.right(), c.y());
    outline.lineTo(c.right(), b);
    outline.lineTo(tabRight, b);
    outline.lineTo(tabRight, c.bottom());
    outline.lineTo(tabLeft, c.bottom());
    outline.lineTo(tabLeft, b);
    outline.closeSubpath();
    // Left open on purpose of shape: only the border along the strip and around the tab is drawn,
    // not the page's outer sides.
    QPainterPath edge;
    edge.moveTo(c.right(), b);
    edge.lineTo(tabRight, b);
    edge.lineTo(tabRight, c.bottom());
    edge.lineTo(tabLeft, c.bottom());
    edge.lineTo(tabLeft, b);
    edge.lineTo(c.x(), b);

    QPainter painter(this);
    // Clipping keeps the fill off the rest of the strip, where the other tabs are.
    painter.setClipPath(outline);
    painter.fillRect(rect(), startColor());
    painter.setPen(Qt::lightGray);
    painter.drawPath(edge);
    // Child widgets are painted after their parent, so the highlight lies behind the smile's
    // image.
    if (_pointedView)
        painter.fillRect(_pointedView->geometry(), kPointedCellColor);
}

QLabel* SmileItemSelectorView::findPointedView(const QPoint& point) const
{
    for (QLabel* cell : cells()) {
        if (cell->geometry().contains(point))
            return cell;
    }
    return nullptr;
}

// Moves the highlight, repainting only the cell that loses it and the one that gains it; null
// removes it.
void SmileItemSelectorView::point(QLabel* cell)
{
    if (cell == _pointedView)
        return;
    if (_pointedView)
        update(_pointedView->geometry());
    _pointedView = cell;
    if (cell)
        update(cell->geometry());
}

void SmileItemSelectorView::mouseMoveEvent(QMouseEvent* event)
{
    if (_timer)
        _timer->stop();
    point(findPointedView(event->position().toPoint()));
    if (!_timer) {
        _timer = new QTimer(this);
        _timer->setSingleShot(true);
        connect(_timer, &QTimer::timeout, this, &SmileItemSelectorView::checkMouseLocation);
    }
    // Restarted by each move, so the check runs once, 200 ms after the last one.
    _timer->start(kHoverCheckMs);
}

// The mouse left the grid without a move over it.
void SmileItemSelectorView::checkMouseLocation()
{
    if (_pointedView && !findPointedView(mapFromGlobal(QCursor::pos())))
        point(nullptr);
}

// The highlighted cell is the one picked. When nothing is highlighted, as after a click without a
// preceding move, the cell is looked up from the release position.
void SmileItemSelectorView::mouseReleaseEvent(QMouseEvent* event)
{
    RoundedGradientView::mouseReleaseEvent(event);
    if (!_pointedView)
        point(findPointedView(event->position().toPoint()));
    if (!_pointedView || !_action)
        return;
    const QString id = _itemIds.value(_pointedView->property("tag").toInt());
    if (!id.isEmpty())
        _action(id);
}

void SmileItemSelectorView::wheelEvent(QWheelEvent* event)
{
    RoundedGradientView::wheelEvent(event);
    // A negative vertical delta, such as -120 for one notch towards the user, asks for the next
    // set.
    if (_scrollAction)
        _scrollAction(event->angleDelta().y() < 0);
    event->accept();
}

// ---- the picker ----

SmileSelectorsManagerViewController::SmileSelectorsManagerViewController(AgentDataHolder& preferences, QWidget* parent)
    : QWidget(parent), _preferences(preferences)
{
    _bottomPanel = new RoundedGradientView(this);
    awake();
}

SmileSelectorsManagerViewController::~SmileSelectorsManagerViewController() = default;

SmilePicker::SmilePicker() = default;

SmilePicker::~SmilePicker() = default;

// Built on first use and then kept, so the preferences passed in later calls have no effect. The
// returned pointer stays owned by this object.
SmileSelectorsManagerViewController* SmilePicker::picker(AgentDataHolder& preferences)
{
    if (!_picker)
        _picker = std::make_unique<SmileSelectorsManagerViewController>(preferences);
    return _picker.get();
}

// Returns the icon size scaled to the tab height, and how much wider than the standard the tab
// must be. An image twice as wide as high gets a width of twice the height and a widening of one
// height; a narrow one gets no widening. Empty images are returned early, which also avoids
// dividing by zero.
std::pair<QSize, int> SmileSelectorsManagerViewController::tabIconSize(const QSize& image)
{
    if (image.isEmpty() || image.height() == kTabIconHeight)
        return {image, 0};
    const int width20 = int(std::ceil(kTabIconHeight / (double(image.height()) / image.width())));
    return {QSize(width20, kTabIconHeight), width20 > kTabIconHeight ? width20 - kTabIconHeight : 0};
}

void SmileSelectorsManagerViewController::awake()
{
    _bottomPanel->setStartColor(kPointedCellColor);
    _bottomPanel->setEndColor(palette().color(QPalette::Base));
    // Everything from an earlier run is removed, so the tabs can be rebuilt from the store's
    // present sets.
    for (auto& [tab, page] : _smileSetViews) {
        delete tab;
        delete page;
    }
    _smileSetViews.clear();
    qDeleteAll(_dividers);
    _dividers.clear();

    AgentDataHolder& holder = _preferences;
    const QList<SmileScreenItemInfo> sets = holder.smilesScreenSet();
    QList<QImage> icons;
    for (const SmileScreenItemInfo& set : sets) {
        const QString iconPath = holder.imagePathForSmile(set.smileItem());
        // A set without an icon still adds a null image, keeping both lists in step by index.
        icons << (iconPath.isEmpty() ? QImage() : QImageReader(iconPath).read());
    }
    // Must come before any geometry is read: it fixes the picker's size and places the strip that
    // the tabs and pages are measured from.
    resizeToSets(sets, icons);
    const QRect strip = _bottomPanel->geometry();
    const int pitch = strip.height();
    double x = strip.x() + 5;
    // Keeps the selection across a rebuild where possible: index 4 with only 3 sets left becomes
    // 2, and with no sets it is 0.
    _selIndex = qBound(0, _selIndex, qMax(0, int(sets.size()) - 1));
    for (int i = 0; i < sets.size(); ++i) {
        const SmileScreenItemInfo& set = sets.at(i);
        auto* tab = new QToolButton(this);
        tab->setProperty("setId", set.smileSetId());
        tab->setToolTip(Platform::LocalizedString(QStringLiteral("SmileSetTitle_") + set.smileSetId()));
        connect(tab, &QToolButton::clicked, this, [this, i] { tabButtonClickAction(i); });
        int extra = 0;
        const QImage& icon = icons.at(i);
        if (!icon.isNull()) {
            const auto [size, widening] = tabIconSize(icon.size());
            extra = widening;
            tab->setIcon(QIcon(QPixmap::fromImage(size == icon.size() ? icon
                                                                      : icon.scaled(size, Qt::IgnoreAspectRatio,
                                                                                    Qt::SmoothTransformation))));
            tab->setIconSize(size);
        }
        tab->setGeometry(int(x + std::ceil((pitch - kTabTemplate.width()) / 2.0)), strip.y(),
                         kTabTemplate.width() + extra, kTabTemplate.height());
        if (i + 1 < sets.size()) {
            auto* divider = new QFrame(_bottomPanel);
            divider->setFrameShape(QFrame::VLine);
            QPalette dim = divider->palette();
            dim.setColor(QPalette::WindowText, QColor(0, 0, 0, 64));
            divider->setPalette(dim);
            // The divider is a child of the strip, so its position is relative to the strip,
            // unlike that of the tab.
            divider->setGeometry(int(x - strip.x() + pitch + extra - std::ceil(kDividerTemplate.width() / 2.0) + 1),
                                 int(std::ceil((strip.height() - kDividerTemplate.height()) / 2.0)) - 1,
                                 kDividerTemplate.width(), kDividerTemplate.height());
            _dividers << divider;
            ++extra;
        }
        auto* page = new SmileItemSelectorView(_preferences, this);
        page->setGeometry(rect());
        page->setPageBottomOffset(strip.height());
        // With a pitch of 30 and an icon widening of 5, a tab followed by a divider has extra 6:
        // the notch is 37 wide from x - 1, and the next tab starts at x + 36.
        page->setTabWidth(pitch + extra + 1);
        page->setTabOffset(x - 1);
        page->setColumnsCount(set.columnsCount());
        page->setAction([this](const QString& id) { pick(id); });
        page->setScrollAction([this](bool next) { scrollTabAction(next); });
        // The ids come last, so the grid is first built with the final size, offset and columns.
        // Hidden pages wait for tabButtonClickAction to fill them.
        if (i == _selIndex)
            page->setItemIds(holder.smileItemIdsWithSmileSetId(set.smileSetId()));
        else
            page->hide();
        configureTabButtonSelectedState(tab, i == _selIndex);
        _smileSetViews.append({tab, page});
        // Stacking matters because each page covers the whole picker: tabs go above the pages to
        // stay clickable, and the strip ends up below them all.
        page->lower();
        tab->raise();
        x += pitch + extra;
    }
    _bottomPanel->lower();
}

// As large as the largest set's grid at kCellSide a smile (so that no page
// is mostly empty), and as wide as the tabs.
void SmileSelectorsManagerViewController::resizeToSets(const QList<SmileScreenItemInfo>& sets,
                                                       const QList<QImage>& icons)
{
    int columns = 1;
    int rows = 1;
    // The strip's margin of 5 on either side; the first tab starts after the left one.
    int tabs = 2 * 5;
    for (qsizetype i = 0; i < sets.size(); ++i) {
        const SmileScreenItemInfo& set = sets.at(i);
        int smiles = 0;
        for (const QString& id : _preferences.smileItemIdsWithSmileSetId(set.smileSetId()))
            smiles += _preferences.getSmileItem(id) ? 1 : 0;
        // Columns and rows may come from different sets: one of 8 by 2 and one of 4 by 5 make room
        // for 8 by 5.
        columns = std::max(columns, int(set.columnsCount()));
        rows = std::max(rows, SmileItemSelectorView::rowsFor(smiles, int(set.columnsCount())));
        tabs += kStripHeight + tabIconSize(icons.at(i).size()).second + 1;
    }
    const int width = std::max(2 * SmileItemSelectorView::kInset + columns * kCellSide, tabs);
    // The page subtracts the same inset and strip height again, which leaves kCellSide for each
    // row of the set with the most rows.
    const int height = rows * kCellSide + SmileItemSelectorView::kInset + kStripHeight;
    setFixedSize(width, height);
    _bottomPanel->setGeometry(0, height - kStripHeight, width, kStripHeight);
}

void SmileSelectorsManagerViewController::configureTabButtonSelectedState(QToolButton* tab, bool selected)
{
    tab->setAutoRaise(!selected);
    // Has to precede setChecked, which Qt ignores on a button that is not checkable.
    tab->setCheckable(true);
    tab->setChecked(selected);
}

void SmileSelectorsManagerViewController::tabButtonClickAction(int index)
{
    if (index == _selIndex || index < 0 || index >= _smileSetViews.size())
        return;
    auto& [oldTab, oldPage] = _smileSetViews[_selIndex];
    configureTabButtonSelectedState(oldTab, false);
    oldPage->hide();
    _selIndex = index;
    auto& [tab, page] = _smileSetViews[index];
    configureTabButtonSelectedState(tab, true);
    // The page is filled on its first showing and reused afterwards; a set without ids is asked
    // for again each time.
    if (page->itemIds().isEmpty())
        page->setItemIds(_preferences.smileItemIdsWithSmileSetId(tab->property("setId").toString()));
    page->show();
}

void SmileSelectorsManagerViewController::scrollTabAction(bool next)
{
    const int count = setsCount();
    if (count == 0)
        return;
    // Wraps at both ends: with 3 sets, next from 2 gives 0 and previous from 0 gives 2. Adding the
    // count keeps the remainder from going negative. With a single set the index stays the same
    // and the click does nothing.
    tabButtonClickAction(next ? (_selIndex + 1) % count : (_selIndex + count - 1) % count);
}

void SmileSelectorsManagerViewController::setAction(std::function<void(const QString&)> action)
{
    _action = std::move(action);
}

// The pages call this rather than holding the action themselves, so setAction can replace it at
// any time without rebuilding them.
void SmileSelectorsManagerViewController::pick(const QString& smileId)
{
    if (_action)
        _action(smileId);
}
