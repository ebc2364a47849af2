// The settings menu's switches and the toolbar's segments over them.
#include "ContactListFixture.h"
#include "ContactMenuTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactListToolbarViewController.h"
#include "Classes/Desktop/ViewControllers/SettingsMenuProcessor.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/SoundManager.h"
#include "PaneTestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace listtest;

// Base for the menu tests: a menu of tagged items, the processor bound to it and the recorder that
// catches its error sheets. The menu is still empty while the members are constructed. The
// constructor body then sets the two sorting preferences, adds the items and calls prepareMenu(),
// so a test starts with the marks already matching the preferences.
class SettingsMenuTest : public ListFixture {
protected:
    SettingsMenuTest()
    {
        dataHolder().setUseContactListSections(true);
        dataHolder().setUseLastMsgTimeSort(false);
        // The tag is both the item's data and its text, so checked() can report tags simply by
        // reading texts.
        for (int tag : {1, 2, 3, 4, 5, 11, 12, 13, 21, 22, 23, 101, 102})
            menu.addAction(QString::number(tag))->setData(tag);
        // An item without data; had the processor marked it, its text would show up in checked().
        menu.addAction(QStringLiteral("untagged"));
        processor.prepareMenu();
    }

    // The preferences as one line, so a case compares them together and a failure shows which one
    // moved. arg() prints a bool as 0 or 1; the sounds value comes from the sound manager, the
    // others from the data holder.
    QString state()
    {
        const AgentDataHolder& p = dataHolder();
        return QStringLiteral("online=%1 avatars=%2 groups=%3 accounts=%4 sounds=%5 sections=%6 lastmsg=%7")
            .arg(p.showOnlineContactsOnly())
            .arg(p.showAvatars())
            .arg(p.useContactGroups())
            .arg(p.divideByAccounts())
            .arg(manager().soundManager()->enableSounds())
            .arg(p.useContactListSections())
            .arg(p.useLastMsgTimeSort());
    }
    // The checked items' tags.
    QString checked() const
    {
        // Collected in menu order, so expected strings list the tags as the constructor added
        // them.
        QStringList out;
        for (const QAction* item : menu.actions()) {
            if (item->isChecked())
                out << item->text();
        }
        return out.join(u' ');
    }

    // Declared before the processor that gets its address, so it is built earlier and destroyed
    // later.
    QMenu menu;
    // Registered before the processor takes it.
    menutest::RecordingServices services;
    SettingsMenuProcessor processor{panetest::context(manager()), &menu, nullptr};
};

TEST_F(SettingsMenuTest, ChoosingEachItem)
{
    const QString base = QStringLiteral("online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0");
    ASSERT_EQ(state(), base);
    // Tags 101 and 102 are the opposites of 1 and 2: with online=0 the mark is on 101 and not on
    // 1, with avatars=1 it is on 2 and not on 102.
    ASSERT_EQ(checked(), "2 3 4 5 11 101");
    struct Case {
        int tag;
        bool dontToggle;
        int times;
        const char* state;  // the preferences after
        const char* sheet;  // the last error sheet's message, if any
    };
    // Without the flag, 1, 2, 101 and 102 flip their preference: 1 clicked twice ends at online=0
    // again. With it they set a fixed value, so 1 clicked twice stays at online=1 and 2 leaves
    // avatars at 1. Of the sorting items, 13 turns lastmsg on and sections off, while 12 turns
    // sections off and, chosen again, back on.
    const Case cases[] = {
        {1, false, 1, "online=1 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {1, false, 2, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {1, true, 2, "online=1 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {2, false, 1, "online=0 avatars=0 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {2, true, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {3, false, 1, "online=0 avatars=1 groups=0 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {4, false, 1, "online=0 avatars=1 groups=1 accounts=0 sounds=1 sections=1 lastmsg=0", nullptr},
        {5, false, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=0 sections=1 lastmsg=0", nullptr},
        {11, false, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=0 lastmsg=0", nullptr},
        {12, false, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=0 lastmsg=0", nullptr},
        {12, false, 2, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {13, false, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=0 lastmsg=1", nullptr},
        {101, false, 1, "online=1 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {101, true, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {102, false, 1, "online=0 avatars=0 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {102, true, 2, "online=0 avatars=0 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", nullptr},
        {21, false, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0", "Change Background"},
        {22, false, 1, "online=0 avatars=1 groups=1 accounts=1 sounds=1 sections=1 lastmsg=0",
         "Scale or Tile Background"},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.tag) + (c.dontToggle ? " with the flag" : "") + " x" +
                                 std::to_string(c.times);
        // The flag stays on the processor, so it is set for each case, not just for those that
        // need it.
        processor.setDontToggleAdditionalItems(c.dontToggle);
        // Emptied so that a sheet from an earlier case is not taken for this one's.
        services.calls.clear();
        for (int i = 0; i < c.times; ++i)
            processor.itemWithTag(c.tag)->trigger();
        EXPECT_EQ(state(), QString::fromLatin1(c.state)) << name;
        // A recorded sheet is a line of fields split by colons, and section(1, 1) takes the
        // second: "sheet:Scale or Tile Background:..." gives "Scale or Tile Background". With no
        // call recorded both sides are empty strings, which compare equal.
        EXPECT_EQ(services.calls.isEmpty() ? QString() : services.calls.last().section(u':', 1, 1),
                  QString::fromLatin1(c.sheet ? c.sheet : "")) << name;
        // Back to the base for the next case, through the preferences: the marks follow.
        dataHolder().setShowOnlineContactsOnly(false);
        dataHolder().setShowAvatars(true);
        dataHolder().setUseContactGroups(true);
        dataHolder().setDivideByAccounts(true);
        manager().soundManager()->setEnableSounds(true);
        dataHolder().setUseLastMsgTimeSort(false);
        dataHolder().setUseContactListSections(true);
        EXPECT_EQ(checked(), "2 3 4 5 11 101") << name;
    }
    // Background items: 22 ends unchecked, 23 toggles; both only answer with the sheet.
    processor.itemWithTag(23)->trigger();
    EXPECT_TRUE(processor.itemWithTag(23)->isChecked());
    processor.itemWithTag(22)->trigger();
    EXPECT_FALSE(processor.itemWithTag(22)->isChecked());
    EXPECT_EQ(services.calls.last(), "sheet:Scale or Tile Background:Still not implemented.:1");
}

// No item is triggered here: the preferences are set directly, and the processor has to follow
// them without being called.
TEST_F(SettingsMenuTest, ChangesMadeElsewhereMoveTheMarks)
{
    dataHolder().setShowAvatars(false);
    dataHolder().setUseLastMsgTimeSort(true);
    dataHolder().setUseContactListSections(false);
    // From the base "2 3 4 5 11 101", hiding avatars moves the mark from 2 to 102, and sorting by
    // last message moves it from 11 to 13. Item 12 stays unmarked although sections are now off,
    // and 101 stays since online did not change.
    EXPECT_EQ(checked(), "3 4 5 13 101 102");
    processor.enableItems(false);
    EXPECT_FALSE(processor.itemWithTag(5)->isEnabled());
}

// Adds a toolbar to the menu fixture. It has a More menu and a menu processor of its own, but
// works on the same preferences through the same manager.
class ToolbarTest : public SettingsMenuTest {
protected:
    // Runs once the window and the toolbar controller are constructed; the tests use the items
    // right after it.
    ToolbarTest() { toolbar.awakeFromNib(); }
    QMainWindow window;
    ContactListToolbarViewController toolbar{panetest::context(manager()), &window};
};

TEST_F(ToolbarTest, SegmentsSwitchThroughTheMoreMenu)
{
    // Looks among the window's children, so it also proves that the toolbar was put into the
    // window.
    EXPECT_EQ(window.findChild<QToolBar*>(), toolbar.toolbar());
    for (const char* id : {"segItem", "moreItem", "searchItem"})
        EXPECT_TRUE(toolbar.itemForItemIdentifier(QString::fromLatin1(id))) << id;
    EXPECT_FALSE(toolbar.itemForItemIdentifier(QStringLiteral("other")));
    EXPECT_EQ(toolbar.segmentImageName(1), "AvatarsOnMac.png");

    // Avatars shown: a click hides them, and contact rows become 24 points high.
    ContactListViewController& c = list();
    // The same item is measured before and after the click, so a change in height comes from the
    // preference and not from another row.
    const ContactListViewDataItem* bob = c.model()->itemForIndex(rowOf(QStringLiteral("bob@z")));
    ASSERT_EQ(c.rowHeightForItem(bob), ContactListViewController::kAvatarRowHeight);
    toolbar.segment(1)->click();
    EXPECT_FALSE(dataHolder().showAvatars());
    EXPECT_EQ(toolbar.segmentImageName(1), "AvatarsOffMac.png");
    EXPECT_FALSE(toolbar.segment(1)->isChecked());
    EXPECT_EQ(c.rowHeightForItem(bob), ContactListViewController::kPlainRowHeight);

    toolbar.segment(0)->click();
    EXPECT_FALSE(manager().soundManager()->enableSounds());
    EXPECT_EQ(toolbar.segmentImageName(0), "SoundOffMac.png");
    toolbar.segment(2)->click();
    EXPECT_TRUE(dataHolder().showOnlineContactsOnly());
    EXPECT_EQ(toolbar.segmentImageName(2), "StatusOnlineSmallMac.png");

    // Without the item in the More menu a segment changes nothing.
    toolbar.moreMenu()->removeAction(toolbar.menuProcessor()->itemWithTag(SettingsMenuProcessor::kOnlineOnly));
    // The click reaches the preference through the menu item just removed. Online-only was
    // switched on above, so a click that still worked would turn it off.
    toolbar.segment(2)->click();
    EXPECT_TRUE(dataHolder().showOnlineContactsOnly());
    // A checkable button flips its own mark when clicked, so the mark has to be put back to match
    // the unchanged preference.
    EXPECT_TRUE(toolbar.segment(2)->isChecked());

    toolbar.enableControls(false);
    EXPECT_FALSE(toolbar.searchField()->isEnabled());
    EXPECT_FALSE(toolbar.moreButton()->isEnabled());
}

}  // namespace
