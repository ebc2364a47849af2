/*
 * Draws a centred row of page links and reports the page the user picks. The item count, page size
 * and current page come in through setItemsCount; a click changes the page and set inside the
 * widget, and both paths, like a resize, end in rebuildLinks, which makes the page links afresh.
 * Pages and sets count from zero, while the labels count from one. Only a click emits changePage,
 * so the owner can feed new counts back without causing a loop.
 */
#include "Classes/Desktop/Views/PaginatorViewController.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
// Never opened: the paginator answers every click itself.
const QUrl& placeholderUrl()
{
    static const QUrl url(QStringLiteral("http://localhost/page"));
    return url;
}
constexpr int kLinkGap = 6;
constexpr int kLinkY = 2;
} // namespace

PaginatorViewController::PaginatorViewController(QWidget* parent)
    : QWidget(parent), _placeholderView(new QWidget(this))
{
    // The template is a child of the paginator, not of the placeholder view, so shownLinks never
    // finds it. It stays hidden and supplies the look of the page links, and its position supplies
    // the gap and the top offset of the row.
    _linkTemplate = new HyperLinkLabel(this);
    _linkTemplate->move(kLinkGap, kLinkY);
    _linkTemplate->hide();
    _firstPageLink = makeSpecialLink(QStringLiteral("\u00ab"), kFirstPageTag);
    _previousLink = makeSpecialLink(QStringLiteral("\u2026"), kPreviousSetTag);
    _nextLink = makeSpecialLink(QStringLiteral("\u2026"), kNextSetTag);
    _lastPageLink = makeSpecialLink(QStringLiteral("\u00bb"), kLastPageTag);
}

PaginatorViewController::~PaginatorViewController() = default;

HyperLinkLabel* PaginatorViewController::makeSpecialLink(const QString& text, int tag)
{
    auto* link = new HyperLinkLabel(text, _placeholderView);
    link->setHyperLinkUrl(placeholderUrl());
    link->setUnderlineLabel(false);
    link->setLinkDelegate(this);
    link->setTag(tag);
    link->move(0, kLinkY);
    link->hide();
    return link;
}

// Rounds up by the remainder: 101 items at 25 a page give 4 + 1 = 5 pages. Zero items or a zero
// page size give 0, which also avoids dividing by zero.
uint64_t PaginatorViewController::totalPages() const
{
    if (_totalCount == 0 || _pageSize == 0)
        return 0;
    // No rounding-up sum: it could overflow near the top of the range.
    return _totalCount / _pageSize + (_totalCount % _pageSize != 0 ? 1 : 0);
}

void PaginatorViewController::setItemsCount(uint64_t totalCount, uint64_t pageSize, uint64_t currentPage)
{
    if (totalCount == _totalCount && pageSize == _pageSize && currentPage == _currentPage)
        return;
    _totalCount = totalCount;
    _pageSize = pageSize;
    _currentPage = currentPage;
    _currentSet = currentPage / kPagesPerSet;
    rebuildLinks();
}

// Tests isHidden rather than isVisible, so the row is right even before the paginator itself is on
// screen. Sorting by x is needed because the special links were created first and child order is
// not left to right.
QList<HyperLinkLabel*> PaginatorViewController::shownLinks() const
{
    QList<HyperLinkLabel*> row;
    for (HyperLinkLabel* link : _placeholderView->findChildren<HyperLinkLabel*>(Qt::FindDirectChildrenOnly))
        if (!link->isHidden())
            row << link;
    std::sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return row;
}

void PaginatorViewController::rebuildLinks()
{
    // The clicked link may be among these: it is still inside its own mouse handler.
    for (HyperLinkLabel* link : std::as_const(_allLinks)) {
        // Hidden at once because deletion waits for the event loop; until then the old link is
        // still a child of the placeholder view.
        link->hide();
        link->deleteLater();
    }
    _allLinks.clear();
    for (HyperLinkLabel* special : {_firstPageLink, _previousLink, _nextLink, _lastPageLink})
        special->hide();
    if (_totalCount == 0 || _pageSize == 0)
        return;

    _placeholderView->setGeometry(rect());
    const int gap = _linkTemplate->x();
    int x = gap;
    if (_currentSet > 0) {
        placeLink(_firstPageLink, x);
        placeLink(_previousLink, x);
    }
    const uint64_t pages = totalPages();
    const uint64_t firstIndex = _currentSet * kPagesPerSet;
    for (uint64_t index = firstIndex; index < pages && index < firstIndex + kPagesPerSet; ++index) {
        HyperLinkLabel* link = cloneLinkTemplate();
        // The tag is the page index, kept clear of the special tags; the exact index rides along.
        link->setTag(static_cast<int>(std::min<uint64_t>(index, kNextSetTag - 1)));
        link->setProperty("pageIndex", QVariant::fromValue<qulonglong>(index));
        link->setStringValue(_pageFormat.arg(index + 1));
        // The current page gets neither a URL nor the delegate, so clicking it does not reach
        // didHyperlinkClick.
        if (index == _currentPage) {
            QFont larger = link->font();
            larger.setPointSizeF(larger.pointSizeF() + 1);
            link->setFont(larger);
            link->setTextColor(palette().color(QPalette::ButtonText));
            link->adjustSize();
        } else {
            link->setUnderlineLabel(false);
            link->setHyperLinkUrl(placeholderUrl());
            link->setLinkDelegate(this);
        }
        _allLinks << link;
        placeLink(link, x);
    }
    // Compared in pages, the same as items shown before the set's end < total, without overflow.
    if (firstIndex + static_cast<uint64_t>(_allLinks.size()) < pages) {
        placeLink(_nextLink, x);
        placeLink(_lastPageLink, x);
    }
    // x has advanced past a gap after the last link, so the row has equal margins: three links 10
    // wide with gap 6 end at 54, and in a width of 200 the view starts at 73.
    const int used = x;
    _placeholderView->setGeometry(static_cast<int>(std::ceil((width() - used) / 2.0)), 0, used, height());
}

HyperLinkLabel* PaginatorViewController::cloneLinkTemplate()
{
    auto* link = new HyperLinkLabel(_placeholderView);
    link->setFont(_linkTemplate->font());
    link->setPalette(_linkTemplate->palette());
    link->setTextColor(_linkTemplate->textColor());
    link->setUnderlineLabel(_linkTemplate->underlineLabel());
    link->setAutoSize(_linkTemplate->autoSize());
    link->setTrackAlways(_linkTemplate->trackAlways());
    link->setHighlightLabelOnMouseEnter(_linkTemplate->highlightLabelOnMouseEnter());
    link->setHighlightColor(_linkTemplate->highlightColor());
    link->move(0, _linkTemplate->y());
    return link;
}

void PaginatorViewController::placeLink(HyperLinkLabel* link, int& x)
{
    link->move(x, link->y());
    link->show();
    x += link->width() + _linkTemplate->x();
}

bool PaginatorViewController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    const uint64_t pages = totalPages();
    switch (label->tag()) {
    case kNextSetTag:
        // Needs no upper check, as this link is shown only when pages remain after the current
        // set.
        ++_currentSet;
        _currentPage = _currentSet * kPagesPerSet;
        break;
    case kLastPageTag:
        // Without this return, pages - 1 would wrap around to a huge unsigned page number.
        if (pages == 0)
            return true;
        _currentPage = pages - 1;
        _currentSet = _currentPage / kPagesPerSet;
        break;
    case kFirstPageTag:
        if (_currentSet > 0) {
            _currentSet = 0;
            _currentPage = 0;
        }
        break;
    case kPreviousSetTag:
        if (_currentSet > 0) {
            // Steps back to the last page of the previous set: with sets of 10, going back from
            // set 2 selects page index 19.
            _currentPage = _currentSet * kPagesPerSet - 1;
            --_currentSet;
        }
        break;
    default:
        _currentPage = label->property("pageIndex").toULongLong();
        break;
    }
    // Rebuilt before the signal, so receivers find the new state in place, and a setItemsCount
    // call with these same values returns early.
    rebuildLinks();
    emit changePage(this);
    return true;
}

void PaginatorViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Centring depends on the width. Page links are replaced here too, so pointers to them must
    // not be kept across a resize.
    rebuildLinks();
}
