// The paginator: page count, which links a row shows, and where clicks lead.
#include "Classes/Desktop/Views/PaginatorViewController.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

// The row as text: special links by name, the current page in brackets.
QString rowText(const PaginatorViewController& paginator)
{
    QStringList parts;
    for (HyperLinkLabel* link : paginator.shownLinks()) {
        switch (link->tag()) {
        case PaginatorViewController::kFirstPageTag: parts << QStringLiteral("first"); break;
        case PaginatorViewController::kPreviousSetTag: parts << QStringLiteral("prev"); break;
        case PaginatorViewController::kNextSetTag: parts << QStringLiteral("next"); break;
        case PaginatorViewController::kLastPageTag: parts << QStringLiteral("last"); break;
        default:
            // The current page's link is the inactive one, and that alone puts it in brackets.
            parts << (link->isActive() ? link->text() : QLatin1Char('[') + link->text() + QLatin1Char(']'));
        }
    }
    return parts.join(QLatin1Char(' '));
}

HyperLinkLabel* linkWithTag(const PaginatorViewController& paginator, int tag)
{
    // A page link's tag is its zero-based index, one less than its text: tag 193 finds the link
    // that reads 194.
    for (HyperLinkLabel* link : paginator.shownLinks())
        if (link->tag() == tag)
            return link;
    return nullptr;
}

void click(HyperLinkLabel* link)
{
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    // The test returns to no event loop between clicks, so deletions posted with deleteLater are
    // carried out here, before the next lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(PaginatorViewController, TotalPages)
{
    struct Case {
        uint64_t total, pageSize, pages;
    };
    // Pages round up, so 25 items at 10 give 3, and a zero count or size gives 0. In the last row
    // 2^64 - 1 is odd, so half of it rounds up to 2^63; adding pageSize - 1 before dividing would
    // wrap to 0 there.
    const Case cases[] = {
        {0, 10, 0}, {10, 0, 0}, {0, 0, 0}, {1, 1, 1}, {20, 10, 2}, {25, 10, 3},
        {UINT64_MAX, 1, UINT64_MAX}, {UINT64_MAX, 2, uint64_t(1) << 63},
    };
    for (const Case& c : cases) {
        PaginatorViewController paginator;
        paginator.setItemsCount(c.total, c.pageSize, 0);
        EXPECT_EQ(paginator.totalPages(), c.pages) << c.total << "/" << c.pageSize;
    }
}

TEST(PaginatorViewController, RowShowsTheCurrentSetOfTen)
{
    struct Case {
        uint64_t total, pageSize, page;
        const char* row;
    };
    // Pages are zero-based and shown in sets of ten: page 15 is in the set of indexes 10 to 19, so
    // the row reads 11 to 20 with 16 in brackets. first and prev appear from the second set on,
    // next and last while a later set exists. So 100 items at 10 fill one set exactly and show
    // neither pair, while item 101 adds page 11 and with it next and last.
    const Case cases[] = {
        {0, 10, 0, ""},
        {25, 0, 0, ""},
        {25, 10, 0, "[1] 2 3"},
        {25, 10, 2, "1 2 [3]"},
        {205, 1, 0, "[1] 2 3 4 5 6 7 8 9 10 next last"},
        {205, 1, 15, "first prev 11 12 13 14 15 [16] 17 18 19 20 next last"},
        {205, 1, 204, "first prev 201 202 203 204 [205]"},
        {200, 1, 199, "first prev 191 192 193 194 195 196 197 198 199 [200]"},
        {100, 10, 9, "1 2 3 4 5 6 7 8 9 [10]"},
        {101, 10, 0, "[1] 2 3 4 5 6 7 8 9 10 next last"},
    };
    for (const Case& c : cases) {
        PaginatorViewController paginator;
        paginator.resize(800, 24);
        paginator.setItemsCount(c.total, c.pageSize, c.page);
        EXPECT_EQ(rowText(paginator), QString::fromLatin1(c.row)) << c.total << "/" << c.pageSize << "@" << c.page;
    }
}

TEST(PaginatorViewController, LinksSitLeftToRightWithoutOverlap)
{
    PaginatorViewController paginator;
    paginator.resize(800, 24);
    paginator.setItemsCount(205, 1, 15);
    const QList<HyperLinkLabel*> row = paginator.shownLinks();
    // Two links before the set, ten pages and two after it.
    ASSERT_EQ(row.size(), 14);
    for (int i = 1; i < row.size(); ++i)
        EXPECT_GT(row[i]->x(), row[i - 1]->x() + row[i - 1]->width());
}

TEST(PaginatorViewController, ClicksMoveThroughPagesAndReport)
{
    PaginatorViewController paginator;
    paginator.resize(800, 24);
    paginator.setItemsCount(205, 1, 0);
    // Attached after the first setItemsCount, so the count covers the clicks alone.
    QSignalSpy changes(&paginator, &PaginatorViewController::changePage);

    struct Step {
        int tag; // a special tag, or the page index of a page link
        uint64_t page;
        const char* row;
    };
    // Each step starts where the last one ended. prev leads to the last page of the set before,
    // from 204 to 199, and next to the first page of the set after, from 193 to 200.
    const Step steps[] = {
        {PaginatorViewController::kLastPageTag, 204, "first prev 201 202 203 204 [205]"},
        {PaginatorViewController::kPreviousSetTag, 199, "first prev 191 192 193 194 195 196 197 198 199 [200] next last"},
        {193, 193, "first prev 191 192 193 [194] 195 196 197 198 199 200 next last"},
        {PaginatorViewController::kNextSetTag, 200, "first prev [201] 202 203 204 205"},
        {PaginatorViewController::kFirstPageTag, 0, "[1] 2 3 4 5 6 7 8 9 10 next last"},
        {PaginatorViewController::kNextSetTag, 10, "first prev [11] 12 13 14 15 16 17 18 19 20 next last"},
    };
    int reports = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row);
        click(linkWithTag(paginator, s.tag));
        EXPECT_EQ(paginator.currentPage(), s.page);
        EXPECT_EQ(rowText(paginator), QString::fromLatin1(s.row));
        EXPECT_EQ(changes.size(), ++reports);
    }
}

TEST(PaginatorViewController, SameCountsDoNotRebuild)
{
    PaginatorViewController paginator;
    paginator.setItemsCount(25, 10, 1);
    const QList<HyperLinkLabel*> before = paginator.shownLinks();
    paginator.setItemsCount(25, 10, 1);
    // Compares pointers, so the labels themselves must survive, not just equal texts.
    EXPECT_EQ(paginator.shownLinks(), before);
}

} // namespace
