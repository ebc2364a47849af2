// The status strip over the core's recording clients: one account, three
// accounts with their template copies, laying out again, and a failed
// connection shown offline.
#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/Statuses/OnlineStatusToolbarViewController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <QFrame>
#include <QPointer>
#include <QToolButton>

namespace {

using apptest::ManagerFixture;

// Accepts each choice it is asked about, so no test here depends on a refusal.
struct AcceptingDelegate final : OnlineStatusButtonManagerDelegate {
    bool buttonManager(OnlineStatusButtonManager*, const std::shared_ptr<AgentContactStatus>&, const QString&, int,
                       AccountConnection*) override
    {
        return true;
    }
};

class StatusStripTest : public ManagerFixture {
protected:
    QList<QToolButton*> stripButtons(OnlineStatusToolbarViewController& strip)
    {
        // Only the strip's own children are counted. Tool buttons nested deeper in other widgets
        // would spoil the number.
        return strip.onlineStatusesToolbar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    }
    // Kept in the fixture so that it outlives the strips, which are local to each test and hold on
    // to it.
    AcceptingDelegate delegate;
};

TEST_F(StatusStripTest, OneAccountShowsNoSeparator)
{
    startedManager();
    OnlineStatusToolbarViewController strip;
    // Taken before the first layout, because reinitConnections() changes the geometry.
    const QRect before = strip.onlineStatusesToolbar()->geometry();
    EXPECT_TRUE(strip.onlineStatusesToolbar()->isHidden());
    strip.reinitConnections(&delegate);
    EXPECT_FALSE(strip.onlineStatusesToolbar()->isHidden());
    EXPECT_TRUE(strip.onlineStatusButtonSeparator()->isHidden());
    EXPECT_TRUE(strip.secondaryButtonManagers().isEmpty());
    EXPECT_EQ(strip.onlineStatusMainButtonManager()->accountConnection(), manager().mainAccountConnection());
    // Widened once, by the gap and the separator, less 2.
    const int widen = int(strip.separatorOffset()) + strip.onlineStatusButtonSeparator()->width() - 2;
    // Only the right edge moves here and the left one stays. With several accounts it is the other
    // way round.
    EXPECT_EQ(strip.onlineStatusesToolbar()->geometry(), before.adjusted(0, 0, widen, 0));
}

TEST_F(StatusStripTest, ThreeAccountsPlaceTwoCopiesAndTheStripGrowsLeft)
{
    startedManager({QStringLiteral("1_0"), QStringLiteral("2_0"), QStringLiteral("3_0")});
    OnlineStatusToolbarViewController strip;
    const QRect before = strip.onlineStatusesToolbar()->geometry();
    strip.reinitConnections(&delegate);

    const int gap = int(strip.separatorOffset());
    // With no gap, the positions below could not show whether gaps are counted at all.
    ASSERT_GT(gap, 0);
    const QToolButton& main = *strip.onlineStatusMainButton();
    const QToolButton& templ = *strip.secondaryStatusButtonTemplate();
    EXPECT_FALSE(strip.onlineStatusButtonSeparator()->isHidden());
    const QList<OnlineStatusButtonManager*>& copies = strip.secondaryButtonManagers();
    ASSERT_EQ(copies.size(), 2);
    // The first copy starts after the main button, the separator and a gap on each side of the
    // separator. Each further copy is one template width and one gap to the right.
    int x = main.x() + main.width() + strip.onlineStatusButtonSeparator()->width() + 2 * gap;
    for (int n = 0; n < 2; ++n) {
        QToolButton* button = copies[n]->onlineStatusButton();
        // A copy takes its width from the template but its top and height from the main button, so
        // all buttons line up.
        EXPECT_EQ(button->geometry(), QRect(x, main.y(), templ.width(), main.height())) << n;
        EXPECT_EQ(button->autoRaise(), templ.autoRaise());
        // The main button serves account 0, so copy n belongs to account n + 1.
        EXPECT_EQ(copies[n]->accountConnection(), manager().accountConnections()[n + 1]);
        EXPECT_EQ(strip.findButtonManagerForAccountConnection(manager().accountConnections()[n + 1]), copies[n]);
        x += templ.width() + gap;
    }
    // Right edge kept; the strip grew to the left.
    const QRect after = strip.onlineStatusesToolbar()->geometry();
    EXPECT_EQ(after.right(), before.right());
    // Two gaps for the separator, then a template width and a gap for each copy. A gap of 5 and a
    // template 20 wide, for instance, would give 10 + 50 = 60 pixels.
    EXPECT_EQ(before.x() - after.x(), 2 * gap + 2 * (templ.width() + gap));
}

TEST_F(StatusStripTest, LayingOutAgainRemovesTheEarlierCopies)
{
    startedManager({QStringLiteral("1_0"), QStringLiteral("2_0"), QStringLiteral("3_0")});
    OnlineStatusToolbarViewController strip;
    strip.reinitConnections(&delegate);
    // A QPointer turns null when its object is destroyed, so it can be asked about a button that
    // may be gone, where a plain pointer would dangle.
    QList<QPointer<QToolButton>> earlier;
    for (OnlineStatusButtonManager* manager : strip.secondaryButtonManagers())
        earlier << manager->onlineStatusButton();
    const int right = strip.onlineStatusesToolbar()->geometry().right();

    strip.reinitConnections(&delegate);
    // No event loop runs between the layout and this check, so the earlier copies must be deleted
    // at once. deleteLater() would leave them alive here and in the count below.
    for (const QPointer<QToolButton>& button : earlier)
        EXPECT_TRUE(button.isNull());
    // The main button, the template and the two new copies.
    EXPECT_EQ(stripButtons(strip).size(), 4);
    EXPECT_EQ(strip.secondaryButtonManagers().size(), 2);
    // The second layout must start from the same right edge and not add its growth to that of the
    // first.
    EXPECT_EQ(strip.onlineStatusesToolbar()->geometry().right(), right);
}

TEST_F(StatusStripTest, FailedConnectionShowsOfflineWithoutChangingTheAccountsStatus)
{
    startedManager({QStringLiteral("1_0"), QStringLiteral("2_0")});
    OnlineStatusToolbarViewController strip;
    strip.reinitConnections(&delegate);
    AccountConnection* second = manager().accountConnections()[1];
    OnlineStatusButtonManager* manager = strip.findButtonManagerForAccountConnection(second);
    ASSERT_NE(manager, nullptr);
    // This pointer is kept to see whether the manager alters the status object it was given, which
    // the account may share.
    const std::shared_ptr<AgentContactStatus> listed = second->standartStatusForZorqCode(2);
    manager->setCurrentOnlineStatus(listed);
    client(second).reach(ConnectionState::kStateFailed);
    // Both the manager's status and the tag on its button must turn to offline.
    EXPECT_EQ(manager->onlineStatus()->zorqcode(), 0);
    EXPECT_EQ(manager->shownTag(), 0);
    // Offline has to come from another status object. Setting the code of this one to 0 would
    // change the status for everyone who holds it.
    EXPECT_EQ(listed->zorqcode(), 2);
}

}  // namespace
