// The search results window: what each row shows, the batched photo
// requests of the visible rows, and add and profile per row.
#include "ContactWindowsFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/ContactsSearchResultsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ManagerOfAdditionTheContact.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Bundle.h"
#include "Platform/Date.h"
#include "support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace contactwindowstest {
namespace {

using Column = ContactsSearchResultsWindowController::Column;

// `today` is the day ages are counted on.
Zorq::AgentContactInfo* profile(const QString& email, int sex = 0, int age = 0, Platform::Date today = {})
{
    auto* info = new Zorq::AgentContactInfo;
    info->setEmail(email);
    info->setNickname(QStringLiteral("nick ") + email);
    info->setSex(sex);
    // Age 0 leaves the birthday unset, which is how a row with an empty age column is made.
    if (age) {
        // One day beyond the full years puts the last birthday at yesterday, so the age is exact.
        // With today 10 May 2024 and age 30 the birth date is 9 May 1994, which gives 30 completed
        // years. All steps use UTC, so the local time zone cannot shift the day.
        const QDate born = QDateTime::fromSecsSinceEpoch(qint64(today.timeIntervalSince1970()), Qt::UTC)
                               .date()
                               .addYears(-age)
                               .addDays(-1);
        info->setBirthday(Platform::Date::fromTimeIntervalSince1970(
            double(QDateTime(born, QTime(0, 0), Qt::UTC).toSecsSinceEpoch())));
    }
    return info;
}

// Holds one results window and a log of the photo requests it makes. Tests fill a list of
// profiles, call show() once and then act on the table with real mouse events or direct calls.
// What the window asks of its host is read from host.calls, and what it asks of the photo service
// from the list of requested ids.
class SearchResultsTest : public ContactWindowsFixture {
protected:
    ContactsSearchResultsWindowController& show(const Zorq::AgentContactInfos& infos)
    {
        // Profiles, account and requester are all set before the window is shown, since drawing
        // the rows is what leads to photo requests.
        results.setContactInfos(&infos);
        results.setConnection(account);
        results.setAvatarRequester([this](const QString& id, int type) {
            requested << id;
            EXPECT_EQ(type, 1);
        });
        results.showWindow();
        // Cell positions and visible rows mean something only once the window is on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(results.window()));
        return results;
    }
    QPoint cellCentre(int row, int column) const
    {
        // visualRect() gives viewport coordinates, so clicks at this point must be sent to the
        // table's viewport and not to the table.
        return results.tableView()->visualRect(results.model()->index(row, column)).center();
    }

    ContactsSearchResultsWindowController results{host};
    // Ids in the order they were asked for, repeats included, so a double request can be detected.
    QStringList requested;
};

TEST_F(SearchResultsTest, RowsShowWhatTheProfilesHold)
{
    Zorq::AgentContactInfos infos;
    infos.append(profile(QStringLiteral("olga@zorq.test"), 2, 30, clock.now()));
    infos.append(profile(QStringLiteral("123@uin.pexa"), 1));
    infos.append(profile(QStringLiteral("petr@zorq.test")));
    show(infos);
    // Lives to the end of the test, so it also watches the model while the list is replaced by an
    // empty one. In fatal mode a broken model rule aborts the run.
    QAbstractItemModelTester tester(results.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The window keeps copies.
    infos.at(0)->setEmail(QStringLiteral("changed@zorq.test"));

    struct Row {
        QString photo, email, age;
        bool sexImage;
    };
    // The second row shows the difference between two columns: the photo column keeps the full id,
    // while the e-mail column drops the pseudo-domain and shows 123. The third has neither sex nor
    // birthday, so its image is null and its age empty.
    const Row expected[] = {
        {QStringLiteral("olga@zorq.test"), QStringLiteral("olga@zorq.test"), QStringLiteral("30"), true},
        {QStringLiteral("123@uin.pexa"), QStringLiteral("123"), QString(), true},
        {QStringLiteral("petr@zorq.test"), QStringLiteral("petr@zorq.test"), QString(), false},
    };
    ASSERT_EQ(results.model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(results.objectValue(Column::kPhoto, row).toString(), expected[row].photo);
        EXPECT_EQ(results.objectValue(Column::kEmail, row).toString(), expected[row].email);
        EXPECT_EQ(results.objectValue(Column::kAge, row).toString(), expected[row].age);
        EXPECT_EQ(!results.objectValue(Column::kSex, row).value<QImage>().isNull(), expected[row].sexImage);
    }
    EXPECT_TRUE(results.countContactsInfoLabel()->text().contains(QLatin1String("3")));
    EXPECT_EQ(results.countContactsInfoLabel()->textFormat(), Qt::PlainText);

    // A later, empty answer: no rows, the count of the window as it opened.
    results.setContactInfos(nullptr);
    // A null list counts as an empty one, and asking for a row that is gone returns nothing.
    EXPECT_EQ(results.model()->rowCount(), 0);
    EXPECT_FALSE(results.getContactWithIndex(0));
    ContactsSearchResultsWindowController empty(host);
    Zorq::AgentContactInfos none;
    // Profiles may be set before the window is built. The label does not exist until window()
    // creates it, and it then has to show the count already held.
    empty.setContactInfos(&none);
    EXPECT_TRUE(empty.countContactsInfoLabel() == nullptr);
    empty.window();
    EXPECT_TRUE(empty.countContactsInfoLabel()->text().contains(QLatin1String("0")));
    EXPECT_EQ(empty.model()->rowCount(), 0);
}

// Each title heads its own column, and no column cuts its title or the
// addresses, in either language.
TEST_F(SearchResultsTest, ColumnsFitTheirTitles)
{
    Zorq::AgentContactInfos infos;
    infos.append(profile(QStringLiteral("petr@zorq.test"), 1, 30, clock.now()));
    // A scope guard: the deleter runs even though the pointer is null, so English comes back when
    // a fatal assertion leaves the test early.
    const std::shared_ptr<void> english(nullptr, [](void*) { Platform::Bundle::mainBundle().setLanguage(QStringLiteral("en")); });
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        Platform::Bundle::mainBundle().setLanguage(QString::fromLatin1(language));
        // Each language gets a window of its own, created after the switch.
        ContactsSearchResultsWindowController window(host);
        window.setContactInfos(&infos);
        window.setConnection(account);
        window.setAvatarRequester([](const QString&, int) {});
        window.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
        QTableView& table = *window.tableView();
        const auto title = [&](Column c) { return window.model()->headerData(c, Qt::Horizontal).toString(); };
        EXPECT_EQ(title(Column::kEmail), Zorq::loc(QStringLiteral("EmailPexaCaption")));
        EXPECT_EQ(title(Column::kForm), Zorq::loc(QStringLiteral("InfoCaption")));
        // The action column has no title to fit, which is why the width loop below leaves it out.
        EXPECT_TRUE(title(Column::kAction).isEmpty());
        const QFontMetrics header(table.horizontalHeader()->font());
        for (Column c : {Column::kEmail, Column::kSex, Column::kAge, Column::kForm})
            EXPECT_GT(table.columnWidth(c), header.horizontalAdvance(title(c))) << title(c).toStdString();
        EXPECT_GT(table.columnWidth(Column::kEmail), QFontMetrics(table.font()).horizontalAdvance(QStringLiteral("petr@zorq.test")));
    }
}

TEST_F(SearchResultsTest, PhotosOfTheVisibleRowsInOnePassAfterTheLastRowDrawn)
{
    Zorq::AgentContactInfos infos;
    // Addresses of a domain the photo service knows, so that every row needs one.
    for (int i = 0; i < 300; ++i)
        infos.append(profile(QStringLiteral("p%1@zorq.zu").arg(i)));
    show(infos);
    QTableView& table = *results.tableView();
    // Lets pending layout and paint events finish before the scrolling begins.
    QCoreApplication::processEvents();
    // Fast scrolling: each page is drawn, none waits.
    for (int row = 0; row < 300; row += 15) {
        // Twenty jumps, to rows 0, 15 and so on up to 285. repaint() draws at once, unlike
        // update(), and the loop never returns to the event loop, so no delayed pass can run
        // between pages.
        table.scrollTo(results.model()->index(row, 0), QAbstractItemView::PositionAtTop);
        table.viewport()->repaint();
    }
    EXPECT_TRUE(requested.isEmpty());
    EXPECT_TRUE(results.isAvatarPassPending());
    ASSERT_TRUE(zztest::waitFor([&] { return !requested.isEmpty(); }, 5000));
    // Only what is on screen now, each once; rows scrolled away were not asked.
    const int top = table.rowAt(0);
    // The last jump aimed at row 285, but the table cannot scroll past its end, so the top row may
    // be lower. The test therefore reads the real top row instead of assuming it.
    EXPECT_GT(top, 200);
    EXPECT_EQ(requested.first(), QStringLiteral("p%1@zorq.zu").arg(top));
    // removeDuplicates() returns how many entries it removed, so 0 means that no id was asked for
    // twice.
    EXPECT_EQ(requested.removeDuplicates(), 0);
    for (const QString& id : requested)
        EXPECT_GE(id.mid(1, id.indexOf(u'@') - 1).toInt(), top) << id.toStdString();

    // Drawn again: nothing more to ask.
    const qsizetype asked = requested.size();
    table.viewport()->repaint();
    // Requests come some time after drawing, so the count is compared after a pause; straight
    // after the repaint it would prove nothing.
    QTest::qWait(650);
    EXPECT_EQ(requested.size(), asked);

    // A photo for a row out of sight changes nothing; a visible one is found.
    EXPECT_EQ(results.visibleRowWithEmail(QStringLiteral("p0@zorq.zu")), -1);
    EXPECT_EQ(results.visibleRowWithEmail(QStringLiteral("p%1@zorq.zu").arg(top)), top);
    results.amDidFinishRequest(true, QStringLiteral("p0@zorq.zu"), 1);
}

TEST_F(SearchResultsTest, AddAndProfilePerRow)
{
    Zorq::AgentContactInfos infos;
    infos.append(profile(QStringLiteral("ivan@zorq.test")));
    infos.append(profile(QStringLiteral("olga@zorq.test")));
    show(infos);
    QWidget* viewport = results.tableView()->viewport();

    // Three actions but two expected calls: one click in the form column opens the profile, one
    // click on a name does nothing, and a double click on a name opens it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre(1, Column::kForm));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre(0, Column::kName));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cellCentre(0, Column::kName));
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("profile:olga@zorq.test"), QStringLiteral("profile:ivan@zorq.test")}));
    // Below the last row, or outside the list: nothing.
    host.calls.clear();
    // Two rows do not fill the viewport, so a point just above its lower edge has no row under it.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(cellCentre(1, Column::kName).x(), viewport->height() - 2));
    // With two rows, 2 is one past the end and -1 is before the start, so both ends of the range
    // are tried.
    results.openFormAction(2);
    results.addContactAction(-1);
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_FALSE(results.additionContactManager());

    // Adding a person already listed offers the chat.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre(0, Column::kAction));
    // The manager is created only by adding a contact; the calls above left it null.
    ASSERT_TRUE(results.additionContactManager());
    EXPECT_TRUE(results.additionContactManager()->alert());
    EXPECT_EQ(results.additionContactManager()->contactInfo().getId(), QStringLiteral("ivan@zorq.test"));

    // Without its account the window adds and opens nothing.
    ContactsSearchResultsWindowController orphan(host);
    orphan.setContactInfos(&infos);
    orphan.openFormAction(0);
    orphan.addContactAction(0);
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_FALSE(orphan.additionContactManager());
}

}  // namespace
}  // namespace contactwindowstest
