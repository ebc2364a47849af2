// The custom statuses editor and the extended-status grid on the offscreen
// platform: rows and window growth, saving (read back with plistlib), a pick
// in the grid, the keyboard chain, Cancel; the grid's rows, clicks and hover.
#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusViewController.h"
#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusesWindowController.h"
#include "Classes/Desktop/WindowControllers/Statuses/StatusesListViewController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using apptest::ManagerFixture;

// The account's statuses file as Python's plistlib reads it: [[on, uri, title], ...].
QJsonArray storedStatuses(AccountConnection& account)
{
    // Python's plistlib reads the file, so a mistake shared by the program's own reader and writer
    // would still show. A missing key comes back as JSON null and a file without a list as an
    // empty array.
    const zztest::ProcessResult result = zztest::runPython(
        QStringLiteral("import json, plistlib, sys\n"
                       "with open(sys.argv[1], 'rb') as f: d = plistlib.load(f)\n"
                       "print(json.dumps([[s.get('on'), s.get('uri'), s.get('title')] for s in d.get('list', [])]))\n"),
        {account.storageFileName(QStringLiteral("statuses.plist"))});
    // A failed run is only recorded here and the function still returns. Output that is not JSON
    // parses to an empty array, so a later comparison fails as well.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).array();
}

// Builds an item from the same three keys the plist holds: on, uri and title. Items are switched
// on unless the caller says otherwise, so a stored false has to come from the editor.
CustomOnlineStatusItemInfo custom(const QString& uri, const QString& title, bool on = true)
{
    return CustomOnlineStatusItemInfo(QVariantMap{{"on", on}, {"uri", uri}, {"title", title}});
}

class CustomStatusesTest : public ManagerFixture {
protected:
    // Starts the manager on first use only. Later calls return the same account, so statuses set
    // through it are the ones open() shows and storedStatuses() reads back.
    AccountConnection& account()
    {
        if (!manager().mainAccountConnection())
            startedManager();
        return *manager().mainAccountConnection();
    }
    // The editor over the account's stored statuses, shown.
    CustomStatusesWindowController& open()
    {
        // The fixture owns the window, so the returned reference and the row pointers taken from
        // it last until the next open() or the end of the test.
        _window = std::make_unique<CustomStatusesWindowController>(&account());
        _window->windowDidLoad();
        _window->show();
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(_window.get()));
        return *_window;
    }
    // Rows top to bottom: the first status first.
    std::vector<CustomStatusViewController*> rows()
    {
        std::vector<CustomStatusViewController*> top;
        // The window keeps its row controllers bottom to top, so they are walked backwards. The
        // pointers do not own the rows, and open() must have run before, since _window is null
        // until then.
        for (auto it = _window->statusesViewControllers().rbegin(); it != _window->statusesViewControllers().rend(); ++it)
            top.push_back(it->get());
        return top;
    }

private:
    std::unique_ptr<CustomStatusesWindowController> _window;
};

TEST_F(CustomStatusesTest, FiveStatusesMakeFiveRowsFirstOnTopAndTheWindowGrows)
{
    const QStringList titles = {"One", "Two", "Three", "Four", "Five"};
    AccountConnection::CustomStatusList five;
    // All five share one uri, so only the titles can tell the rows apart and prove their order.
    for (const QString& title : titles)
        five << custom(QStringLiteral("status_14"), title);
    // The list is stored before the window loads, since the rows are built from what the account
    // holds.
    account().ownContact().setCustomOnlineStatuses(five);
    CustomStatusesWindowController& window = open();

    const std::vector<CustomStatusViewController*> top = rows();
    ASSERT_EQ(top.size(), 5u);
    const QRect placeholder = CustomStatusesWindowController::kStatusViewPlaceholderFrame;
    const QRect line = CustomStatusesWindowController::kLineBoxFrame;
    // The gap between rows is not a constant of its own: it is the distance from the bottom of the
    // placeholder to the bottom of the line box, both taken as y plus height.
    const int gap = (line.y() + line.height()) - (placeholder.y() + placeholder.height());
    const int rowHeight = CustomStatusViewController::kRowHeight;
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(top[n]->statusMessageTextField()->text(), titles[n]);
        // Row n starts n steps of row height plus gap below the placeholder's top. The first row
        // therefore sits exactly at the placeholder's y, and the fifth four steps lower.
        EXPECT_EQ(top[n]->view()->geometry(), QRect(placeholder.x(), placeholder.y() + n * (rowHeight + gap),
                                                   placeholder.width(), rowHeight))
            << n;
    }
    // The first row takes the place of the placeholder, so five rows add only four steps. The last
    // term covers the difference between a real row's height and the placeholder's.
    EXPECT_EQ(window.height(),
              CustomStatusesWindowController::kWindowHeight + 4 * (rowHeight + gap) + (rowHeight - placeholder.height()));
    // The last row sits where the placeholder is, above the buttons.
    EXPECT_EQ(top[4]->view()->geometry().bottom(), window.statusViewPlaceholder()->geometry().bottom());
    EXPECT_LT(top[4]->view()->geometry().bottom(), window.canselButton()->y());
}

TEST_F(CustomStatusesTest, ClearedTitleIsStoredDisabledAndEmpty)
{
    // The second status is left alone, to show that clearing one title does not disable or change
    // its neighbour.
    account().ownContact().setCustomOnlineStatuses({custom("status_14", "Music"), custom("status_5", "Home")});
    CustomStatusesWindowController& window = open();
    // clear() changes the text from code, for which QLineEdit emits textChanged but not
    // textEdited. The row has to notice the empty title without relying on typed input.
    rows()[0]->statusMessageTextField()->clear();
    QTest::mouseClick(window.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    const QJsonArray stored = storedStatuses(account());
    ASSERT_EQ(stored.size(), 2);
    // The check box was not touched: the false comes from the empty title alone. The entry keeps
    // its place and its uri and is not dropped from the list.
    EXPECT_EQ(stored[0].toArray(), (QJsonArray{false, "status_14", ""}));
    EXPECT_EQ(stored[1].toArray(), (QJsonArray{true, "status_5", "Home"}));
}

TEST_F(CustomStatusesTest, GridPickChangesTheIconAndClosesTheGridWhileTheTypedTitleStays)
{
    account().ownContact().setCustomOnlineStatuses({custom("status_14", "Music")});
    CustomStatusesWindowController& window = open();
    CustomStatusViewController& row = *rows()[0];
    // The cursor stands at the end of the loaded text, so the keys append and the field reads
    // "Music loud". This text is not saved yet when the grid is used, so a pick that reloaded the
    // row would lose it.
    QTest::keyClicks(row.statusMessageTextField(), QStringLiteral(" loud"));

    QMenu& menu = *row.statusIconMenu();
    // popup() returns at once, where exec() would block in its own event loop and the click below
    // could not be sent. The menu is placed just under the button.
    menu.popup(row.statusIconPopUpButton()->mapToGlobal(QPoint(0, row.statusIconPopUpButton()->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    TrackingMatrix* grid = row.statusesListViewController()->matrixView();
    ASSERT_TRUE(grid->isVisible()) << grid->rows() << " rows, " << account().extStatusList().size() << " statuses, parent " << (grid->parentWidget() ? grid->parentWidget()->metaObject()->className() : "none");
    // value(1) gives a null pointer when the list has fewer than two statuses, which the next
    // check catches before the uri is read.
    const std::shared_ptr<AgentContactStatus> picked = account().extStatusList().value(1);
    ASSERT_TRUE(picked);
    // The pick must differ from the status the row already has, or the checks on the uri would
    // prove nothing.
    ASSERT_NE(picked->uri(), QStringLiteral("status_14"));
    // Copied before the click. Icons are compared by cacheKey, since QIcon has no comparison
    // operator.
    const QIcon before = row.statusIconPopUpButton()->icon();
    // One and a half cells across is the middle of the second cell: with 26 pixel cells x is 39,
    // inside 26 to 51, and y 13 is the middle of the top row. That is index 1, the status held in
    // picked.
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(StatusesListViewController::kCellSize * 3 / 2, 13));
    EXPECT_FALSE(menu.isVisible());
    // The menu's first action carries the uri of the row's current status as its data.
    EXPECT_EQ(menu.actions()[0]->data().toString(), picked->uri());
    EXPECT_NE(row.statusIconPopUpButton()->icon().cacheKey(), before.cacheKey());
    EXPECT_EQ(row.statusMessageTextField()->text(), QStringLiteral("Music loud"));

    QTest::mouseClick(window.saveButton(), Qt::LeftButton);
    EXPECT_EQ(storedStatuses(account())[0].toArray(), (QJsonArray{true, picked->uri(), "Music loud"}));
}

TEST_F(CustomStatusesTest, TabFromTheLastTitleReachesCancel)
{
    account().ownContact().setCustomOnlineStatuses({custom("status_14", "Music"), custom("status_5", "Home")});
    CustomStatusesWindowController& window = open();
    // Focus is only reported for the active window. Without this, QApplication::focusWidget()
    // could be null and the key clicks would have no target.
    QApplication::setActiveWindow(&window);
    const std::vector<CustomStatusViewController*> top = rows();
    top[0]->statusMessageTextField()->setFocus();
    // The key goes to whatever has the focus, as a real key press would. From the first title it
    // must lead to the check box of the row below.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), top[1]->enableStatusButton());
    top[1]->statusMessageTextField()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // After the last row the chain leaves the rows for the buttons and does not wrap round to the
    // first row.
    EXPECT_EQ(QApplication::focusWidget(), window.canselButton());
}

TEST_F(CustomStatusesTest, CancelStoresNothing)
{
    account().ownContact().setCustomOnlineStatuses({custom("status_14", "Music")});
    // Read before the editor opens, so the final comparison covers the whole stored list and not
    // just the edited row.
    const QJsonArray before = storedStatuses(account());
    CustomStatusesWindowController& window = open();
    CustomStatusViewController& row = *rows()[0];
    row.statusMessageTextField()->setText(QStringLiteral("Changed"));
    QTest::mouseClick(row.enableStatusButton(), Qt::LeftButton);
    // Switching the row off disables its title field at once. This also proves that the click took
    // effect, so Cancel really has two changes to discard.
    EXPECT_FALSE(row.statusMessageTextField()->isEnabled());
    QTest::mouseClick(window.canselButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(storedStatuses(account()), before);
}

// ---- the grid ----

struct RecordingPicker final : StatusesListViewControllerDelegate {
    // Each pick is appended, so comparing the whole list shows how often the delegate was called
    // as well as with which status.
    void statusesListViewController(StatusesListViewController*, const std::shared_ptr<AgentContactStatus>& status) override
    {
        picked << status->uri();
    }
    QStringList picked;
};

// Uris and titles count from 1 while cells count from 0: cell 0 holds status_1, and with 7
// statuses the last one, status_7, is in cell 6.
QList<std::shared_ptr<AgentContactStatus>> extendedStatuses(int count)
{
    QList<std::shared_ptr<AgentContactStatus>> list;
    for (int i = 0; i < count; ++i) {
        auto status = std::make_shared<AgentContactStatus>();
        status->setZorqcode(6);
        status->setUri(QStringLiteral("status_%1").arg(i + 1));
        status->setTitle(QStringLiteral("Title %1").arg(i + 1));
        list << status;
    }
    return list;
}

// The grid is six cells wide and filled row by row. Index 7 is column 1 of row 1, which with 26
// pixel cells gives the point (39, 39).
QPoint cellCentre(int index)
{
    const int size = StatusesListViewController::kCellSize;
    return {(index % 6) * size + size / 2, (index / 6) * size + size / 2};
}

TEST(StatusesGridTest, RowsByCountAndClicksOnIconsOnly)
{
    // Six statuses fill one row exactly and the seventh is the first to need a second, so the
    // cases stand on both sides of the step.
    const struct {
        int count;
        int rows;
    } cases[] = {{1, 1}, {6, 1}, {7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        StatusesListViewController controller(extendedStatuses(c.count));
        RecordingPicker picker;
        controller.setDelegate(&picker);
        // The caller owns the grid. It is declared after the controller and the picker and so is
        // destroyed before both.
        const std::unique_ptr<TrackingMatrix> owned = controller.makeMatrixView();
        TrackingMatrix& grid = *owned;
        EXPECT_EQ(grid.rows(), c.rows);
        EXPECT_EQ(grid.size(), QSize(6 * 26, c.rows * 26));
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
        // Cells after the last icon up to the end of its row count as empty: with 7 statuses these
        // are cells 7 to 11.
        for (int cell = 0; cell < c.rows * 6; ++cell)
            EXPECT_EQ(grid.isCellEmpty(cell), cell >= c.count) << cell;
        // The last icon. With 6 statuses the next index would lie below the grid, which is why the
        // click on an empty cell is left out when the row is full.
        QTest::mouseClick(&grid, Qt::LeftButton, {}, cellCentre(c.count - 1));
        // The cell after the last icon is empty: nothing happens.
        if (c.count % 6 != 0)
            QTest::mouseClick(&grid, Qt::LeftButton, {}, cellCentre(c.count));
        EXPECT_EQ(picker.picked, QStringList{QStringLiteral("status_%1").arg(c.count)});
    }
}

TEST(StatusesGridTest, HoverHighlightsOneCellAtATimeAndLeavingClearsIt)
{
    StatusesListViewController controller(extendedStatuses(7));
    const std::unique_ptr<TrackingMatrix> owned = controller.makeMatrixView();
    TrackingMatrix& grid = *owned;
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    EXPECT_EQ(grid.highlightedCell(), -1);
    // The path steps along the first row, drops to cell 6 in the second and jumps back up to 3, so
    // the highlight is also tested between cells that are not neighbours.
    for (int cell : {0, 1, 2, 6, 3}) {
        QTest::mouseMove(&grid, cellCentre(cell));
        EXPECT_EQ(grid.highlightedCell(), cell);
    }
    // The last pixel of a cell still belongs to it.
    QTest::mouseMove(&grid, QPoint(25, 25));
    EXPECT_EQ(grid.highlightedCell(), 0);
    // The leave event is built by hand and delivered directly, so the result does not depend on
    // the platform reporting where the pointer went.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&grid, &leave);
    EXPECT_EQ(grid.highlightedCell(), -1);
}

TEST(StatusesGridTest, AGridPlacedElsewhereOutlivesItsControllerAndIgnoresClicksThen)
{
    RecordingPicker picker;
    // Declared outside the block so that it outlives the controller, and after the picker so that
    // it is destroyed before the picker.
    std::unique_ptr<TrackingMatrix> grid;
    {
        StatusesListViewController controller(extendedStatuses(3));
        controller.setDelegate(&picker);
        // The controller has no grid until makeMatrixView() is called. Afterwards it still knows
        // the grid, although the caller owns it.
        EXPECT_EQ(controller.matrixView(), nullptr);
        grid = controller.makeMatrixView();
        EXPECT_EQ(controller.matrixView(), grid.get());
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        QTest::mouseClick(grid.get(), Qt::LeftButton, {}, cellCentre(0));
    }
    // The controller is gone by now, but the picker still exists. A click passed on regardless
    // would add status_2 to the list.
    QTest::mouseClick(grid.get(), Qt::LeftButton, {}, cellCentre(1));
    EXPECT_EQ(picker.picked, QStringList{QStringLiteral("status_1")});
}

}  // namespace
