// The choice list: its model, the hover highlight and which rows repaint, the
// image cell, and picks inside a pop-up menu.
#include "Classes/Desktop/ViewControllers/ContactInfo/TableListController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/TrackingTableView.h"

#include "Classes/Desktop/Views/TableCells.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

// Keys run from 100 and names from 0, so row i holds key i + 100 and the text "Place i".
// entries(3) gives keys 100, 101 and 102, and a test can work out either value from the row
// number.
QList<QVariant> entries(int count)
{
    QList<QVariant> list;
    for (int i = 0; i < count; ++i)
        list << QVariant::fromValue(KeyValuePair(i + 100, QStringLiteral("Place %1").arg(i)));
    return list;
}

// The accessor the tests hand to setStringValue; it unwraps the pair and returns its value as
// text. The pick test also uses it to check which entry was reported.
QString displayName(const QVariant& entry)
{
    return entry.value<KeyValuePair>().value().toString();
}

// The point is in viewport coordinates, as visualRect returns them, so mouse events built with it
// must be sent to table.viewport() and not to the table itself.
QPoint rowCentre(TrackingTableView& table, int row)
{
    return table.visualRect(table.model()->index(row, 0)).center();
}

TEST(TableList, ModelShowsTheEntriesThroughTheAccessor)
{
    TableListController controller(QRect(0, 0, 200, 150), {QStringLiteral("plain"), QStringLiteral("text")});
    // Fatal mode aborts the run at the first broken model rule. The tester stays attached while
    // the data and the accessor are replaced below, so those resets are checked as well. It is
    // declared after the controller and is therefore destroyed before the model it watches.
    QAbstractItemModelTester tester(controller.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(controller.objectValueForRow(1), QStringLiteral("text"));  // no accessor: the entry itself
    // Makes the list before the data changes, so the new entries and the accessor have to reach a
    // view that already exists.
    controller.table();
    controller.setDataArray(entries(3));
    controller.setStringValue(displayName);
    EXPECT_EQ(controller.model()->rowCount(), 3);
    EXPECT_EQ(controller.model()->index(2, 0).data().toString(), QStringLiteral("Place 2"));
    EXPECT_EQ(controller.table()->size(), QSize(200, 150));
}

TEST(TableList, HoverRepaintsOnlyTheRowsItLeavesAndEnters)
{
    TableListController controller(QRect(0, 0, 200, 400), entries(12));
    controller.setStringValue(displayName);
    TrackingTableView& table = *controller.table();
    QList<std::pair<int, bool>> painted;
    // Notes each row paint with its highlight state. Rows may appear more than once and in
    // whatever order they are painted.
    controller.setRowPaintHook([&](int row, bool highlighted) { painted << std::pair{row, highlighted}; });
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));

    QTest::mouseMove(table.viewport(), rowCentre(table, 2));
    // Waiting for row 2 to be painted highlighted lets the first full paint pass before the record
    // is cleared; otherwise those rows would count as repaints of the second move.
    ASSERT_TRUE(zztest::waitFor([&] { return painted.contains(std::pair{2, true}); }, 2000));
    painted.clear();
    QTest::mouseMove(table.viewport(), rowCentre(table, 5));
    ASSERT_TRUE(zztest::waitFor([&] { return painted.size() >= 2; }, 2000));
    // Two paints are enough to end the wait above, so this pause gives a wrongly repainted third
    // row time to show up in the record.
    QTest::qWait(50);
    // A set, because repeated paints and their order do not matter here: moving from row 2 to row
    // 5 must give exactly row 2 plain and row 5 highlighted.
    const QSet<std::pair<int, bool>> seen(painted.begin(), painted.end());
    EXPECT_EQ(seen, (QSet<std::pair<int, bool>>{{2, false}, {5, true}}));

    // Leaving the view repaints the hovered row plain and forgets it.
    painted.clear();
    // The leave event is sent by hand, so the test does not depend on where the real pointer goes.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(table.viewport(), &leave);
    ASSERT_TRUE(zztest::waitFor([&] { return !painted.isEmpty(); }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(table.mouseOverRow(), -1);
    for (const auto& [row, highlighted] : painted)
        EXPECT_FALSE(highlighted) << row;
}

TEST(TableList, ImagesSwapTheCell)
{
    TableListController controller(QRect(0, 0, 200, 100), entries(3));
    QImage mark(8, 8, QImage::Format_ARGB32);
    mark.fill(Qt::red);
    // Only key 101, which is row 1, gets an image. Painting the rows downwards gives the shared
    // cell no image, then the mark, then none again, so the null image checked below shows that
    // row 1's image is not carried into row 2.
    controller.setImageForEntry([&](TableListController*, const QVariant& entry) {
        return entry.value<KeyValuePair>().key().toInt() == 101 ? mark : QImage();
    });
    controller.setIsWithImage(true);  // before the list exists: taken when it is made
    controller.table();
    EXPECT_NE(dynamic_cast<ImageAndTextCell*>(controller.cell()), nullptr);
    EXPECT_EQ(controller.table()->itemDelegateForColumn(0), controller.cell());
    controller.table()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.table()));
    // repaint() draws before it returns, where update() would only queue the work, so the cell's
    // image can be read straight afterwards.
    controller.table()->viewport()->repaint();
    // The last row painted was row 2, whose entry has no image.
    EXPECT_TRUE(static_cast<ImageAndTextCell*>(controller.cell())->image().isNull());
    // Now the list exists, so the switch has to replace the cell in place; column 0 must use the
    // new cell as its delegate and not keep the one it had.
    controller.setIsWithImage(false);
    EXPECT_EQ(dynamic_cast<ImageAndTextCell*>(controller.cell()), nullptr);
    EXPECT_EQ(controller.table()->itemDelegateForColumn(0), controller.cell());
    controller.setIsWithImage(true);
    EXPECT_NE(dynamic_cast<ImageAndTextCell*>(controller.cell()), nullptr);
}

TEST(TableList, APickIsReportedBeforeTheSelectionAndClosesTheMenu)
{
    QMenu menu;
    TableListController controller(QRect(0, 0, 200, 200), entries(6));
    controller.setStringValue(displayName);
    menu.addAction(controller.menuAction(&menu));
    QList<int> picked;
    QList<QModelIndexList> selectionAtPick;
    controller.setPickHandler([&](TableListController* c, const QVariant& entry, int row) {
        EXPECT_EQ(c, &controller);
        EXPECT_EQ(displayName(entry), QStringLiteral("Place %1").arg(row));
        picked << row;
        // The selection is copied inside the callback because after the click it can no longer be
        // told which came first, the pick or the selection.
        selectionAtPick << c->table()->selectionModel()->selectedRows();
        menu.close();  // the owner closes the menu
    });
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    TrackingTableView& table = *controller.table();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre(table, 3));
    EXPECT_EQ(picked, QList<int>{3});
    // value(0) also returns an empty list when nothing was picked; the check of picked just above
    // rules that case out.
    EXPECT_TRUE(selectionAtPick.value(0).isEmpty());
    EXPECT_TRUE(zztest::waitFor([&] { return !menu.isVisible(); }, 2000));

    // Without the callback the row is still selected and nothing is reported.
    controller.setPickHandler({});
    table.show();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowCentre(table, 4));
    // The count stays at the one pick of the first click, while the selection has moved to row 4
    // alone.
    EXPECT_EQ(picked.size(), 1);
    ASSERT_EQ(table.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table.selectionModel()->selectedRows().first().row(), 4);
}

}  // namespace
