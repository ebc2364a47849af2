// The chat tabs' strip when its tabs do not fit: only whole tabs in view, the
// selected one among them, arrows that move by one tab, and the arrow, the
// overflow button and its menu pointing at unread chats out of view.
#include "Classes/Desktop/ViewControllers/ChatTabBar.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class ChatTabStripTest : public ::testing::Test {
protected:
    ChatTabStripTest()
    {
        strip.resize(460, 28);
        for (int i = 0; i < 10; ++i)
            bar().addTab(QStringLiteral("Contact number %1").arg(i));
        strip.show();
        settle();
    }
    ChatTabBar& bar() { return *strip.tabBar(); }
    static void settle() { QApplication::processEvents(); }
    // Every tab in view lies wholly inside the strip, clear of its buttons,
    // and the first one starts where the view starts.
    void expectWholeTabs(const char* when)
    {
        const QList<int> shown = strip.shownTabs();
        ASSERT_FALSE(shown.isEmpty()) << when;
        const QRect view(strip.previousButton()->geometry().right() + 1, 0,
                         strip.nextButton()->geometry().left() - strip.previousButton()->geometry().right() - 1,
                         strip.height());
        for (int i : shown) {
            const QRect tab(bar().mapTo(&strip, bar().tabRect(i).topLeft()), bar().tabRect(i).size());
            EXPECT_TRUE(tab.left() >= view.left() && tab.right() <= view.right())
                << when << ": tab " << i << " at " << tab.left() << ".." << tab.right() << " in " << view.left() << ".." << view.right();
        }
        EXPECT_EQ(bar().mapTo(&strip, bar().tabRect(shown.first()).topLeft()).x(), view.left()) << when;
    }

    ChatTabStrip strip;
};

TEST_F(ChatTabStripTest, WholeTabsOnlyWithTheSelectedOneInView)
{
    ASSERT_TRUE(strip.nextButton()->isVisible());
    ASSERT_FALSE(strip.hiddenTabs().isEmpty());
    expectWholeTabs("at the start");
    for (int selected : {9, 4, 0, 6}) {
        bar().setCurrentIndex(selected);
        settle();
        EXPECT_TRUE(strip.shownTabs().contains(selected)) << selected;
        expectWholeTabs("selected");
    }
    // The arrows move by one whole tab and stop at the ends.
    const int first = strip.firstShownTab();
    strip.nextButton()->click();
    EXPECT_EQ(strip.firstShownTab(), first + 1);
    expectWholeTabs("after the next arrow");
    while (strip.nextButton()->isEnabled())
        strip.nextButton()->click();
    EXPECT_EQ(strip.shownTabs().last(), 9);
    EXPECT_TRUE(strip.previousButton()->isEnabled());
    expectWholeTabs("at the end");
    // Wide enough for all: no arrows, nothing out of view.
    strip.resize(bar().minimumTabsWidth() + 10, 28);
    settle();
    EXPECT_FALSE(strip.nextButton()->isVisible());
    EXPECT_TRUE(strip.hiddenTabs().isEmpty());
}

// A chat that comes in the background out of view is pointed at on its side
// and listed, with its count, in the overflow menu, which selects it.
TEST_F(ChatTabStripTest, UnreadChatsOutOfViewArePointedAt)
{
    bar().setCurrentIndex(0);
    settle();
    EXPECT_EQ(strip.hiddenUnreadAfter(), 0);
    EXPECT_EQ(strip.overflowButton()->text(), QString(QChar(0x00BB)));
    bar().setUnreadCount(9, 3);
    settle();
    ASSERT_TRUE(strip.hiddenTabs().contains(9));
    EXPECT_EQ(strip.hiddenUnreadAfter(), 3);
    EXPECT_EQ(strip.hiddenUnreadBefore(), 0);
    EXPECT_FALSE(strip.nextButton()->styleSheet().isEmpty()) << "the arrow towards it stands out";
    EXPECT_TRUE(strip.previousButton()->styleSheet().isEmpty());
    EXPECT_TRUE(strip.overflowButton()->text().endsWith(QLatin1String(" 3")));
    QMenu* menu = strip.overflowMenu();
    QAction* listed = nullptr;
    for (QAction* item : menu->actions())
        listed = item->text() == QStringLiteral("Contact number 9 (3)") ? item : listed;
    ASSERT_TRUE(listed);
    EXPECT_EQ(menu->actions().size(), strip.hiddenTabs().size());
    listed->trigger();
    settle();
    EXPECT_EQ(bar().currentIndex(), 9);
    EXPECT_TRUE(strip.shownTabs().contains(9));
    EXPECT_EQ(strip.hiddenUnreadAfter(), 0);
    EXPECT_TRUE(strip.nextButton()->styleSheet().isEmpty());
}

}  // namespace
