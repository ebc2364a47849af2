// The preferences window on the offscreen platform: page selection by class
// name, stepping round the pages, one size for every page, and when
// each apply mode writes (closing and OK apply like Apply).
#include "SettingsFixture.h"

#include "Classes/Desktop/WindowControllers/Settings/ContactListSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/MessagesListSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace {

using settingstest::click;
using settingstest::SettingsFixture;
using Option = AgentDataHolder::Option;

// The fixture holds one open preferences window at a time. The host starts once per test and
// outlives the windows, so a later open() in the same test sees what the earlier window stored.
class SettingsWindowTest : public SettingsFixture {
protected:
    // Returns the new controller, with the window already loaded and shown. Opening again replaces
    // the controller, so tests that open in a loop drop the old window first.
    SettingsWindowController& open(bool applyDirectly)
    {
        if (!host)
            startedHost();
        controller = std::make_unique<SettingsWindowController>(*host, SettingsWindowLayout{applyDirectly});
        // windowDidLoad() hands the window over, so from here its lifetime belongs to the test and
        // not to the controller.
        window = controller->windowDidLoad();
        window->show();
        return *controller;
    }
    template <typename Pane>
    Pane& pane(int index)
    {
        // The cast is unchecked: the caller must name the class that really sits at this index, or
        // the reference is invalid.
        return *static_cast<Pane*>(controller->getViewControllerWithIndex(index));
    }

    std::unique_ptr<SettingsWindowController> controller;
    // Declared after the controller, so at the end of a test the window is destroyed before the
    // controller that built it.
    std::unique_ptr<QWidget> window;
};

TEST_F(SettingsWindowTest, PagesAreFoundByTheirClassAndAnUnknownClassLeavesTheFirst)
{
    const struct {
        const char* className;
        int index;
    } cases[] = {
        {"NotificationsSettingsViewController", SettingsWindowController::kNotifications},
        {"AccountsSettingsViewController", SettingsWindowController::kAccounts},
        {"AntispamSettingsViewController", SettingsWindowController::kAntiSpam},
        {"NoSuchPane", SettingsWindowController::kGeneral},
        {"", SettingsWindowController::kGeneral},
        // Every page is a kind of the base: the first one answers.
        {"SettingsViewControllerBase", SettingsWindowController::kGeneral},
    };
    for (const auto& c : cases) {
        // A fresh window for each case starts on the first page. Reusing one would leave
        // "NoSuchPane" on the anti-spam page chosen just before it.
        SettingsWindowController& settings = open(true);
        settings.selectPage(QString::fromLatin1(c.className));
        EXPECT_EQ(settings.selectedTabViewIndex(), c.index) << c.className;
        EXPECT_TRUE(settings.toolbarAction(c.index)->isChecked()) << c.className;
        // The window goes before the next open() destroys its controller.
        window.reset();
    }
    SettingsWindowController& settings = open(true);
    settings.selectPage(QStringLiteral("MessagesListSettingsViewController"));
    EXPECT_EQ(settings.currentPage(), QStringLiteral("MessagesListSettingsViewController"));
}

TEST_F(SettingsWindowTest, SteppingWrapsAtBothEnds)
{
    SettingsWindowController& settings = open(true);
    // False steps back and true steps forward. With pages 0 to 5, back from 0 gives 5, forward
    // from 5 gives 0, and forward again gives 1.
    settings.selectNextOrPrevPage(false);
    EXPECT_EQ(settings.selectedTabViewIndex(), 5);
    settings.selectNextOrPrevPage(true);
    EXPECT_EQ(settings.selectedTabViewIndex(), 0);
    settings.selectNextOrPrevPage(true);
    EXPECT_EQ(settings.selectedTabViewIndex(), 1);
    EXPECT_TRUE(settings.toolbarAction(1)->isChecked());
}

// The window is as large as its largest page and stays so on every page,
// each page getting at least the room it was built with.
TEST_F(SettingsWindowTest, EveryPageKeepsTheWindowsSize)
{
    SettingsWindowController& settings = open(true);
    // Pending show and layout events must run first, or the reference geometry could be taken
    // before the window has settled.
    QApplication::processEvents();
    const QRect frame = window->geometry();
    for (int page : {SettingsWindowController::kAccounts, SettingsWindowController::kMessages,
                     SettingsWindowController::kAntiSpam, SettingsWindowController::kNotifications,
                     SettingsWindowController::kGeneral, SettingsWindowController::kContactList}) {
        // Switching goes through the toolbar action, the way a user does it. The first page
        // visited differs from the one the window opens on, so the first step is a real switch.
        settings.toolbarAction(page)->trigger();
        QApplication::processEvents();
        EXPECT_EQ(window->geometry(), frame) << page;
        const QWidget* pane = settings.getViewControllerWithIndex(page);
        const QSize built = settings.getValueSizeForViewWithIndex(page);
        // Greater is allowed because a small page is stretched to the size of the largest one.
        EXPECT_GE(pane->width(), built.width()) << page;
        EXPECT_GE(pane->height(), built.height()) << page;
    }
    // -1 and 6 lie just outside the valid range 0 to 5, and both give an empty size.
    EXPECT_TRUE(settings.getValueSizeForViewWithIndex(-1).isEmpty());
    EXPECT_TRUE(settings.getValueSizeForViewWithIndex(6).isEmpty());
}

TEST_F(SettingsWindowTest, ApplyDirectlyWritesEachChangeButTheMessagesPageWaitsForApply)
{
    SettingsWindowController& settings = open(true);
    // With direct apply there is no Apply button, so the accessor gives null.
    EXPECT_EQ(settings.applyButton(), nullptr);
    auto& messages = pane<MessagesListSettingsViewController>(SettingsWindowController::kMessages);
    auto& list = pane<ContactListSettingsViewController>(SettingsWindowController::kContactList);
    settings.selectTabWithIndex(SettingsWindowController::kMessages);
    // The old value is read first and the checks use its negation, so the test does not depend on
    // the default.
    const bool smiles = host->dataHolder().showSmiles();
    click(messages.convertTextSmilesToImagesCheckBox());
    EXPECT_EQ(host->dataHolder().showSmiles(), smiles);

    settings.selectTabWithIndex(SettingsWindowController::kContactList);
    const bool avatars = host->dataHolder().showAvatars();
    click(list.viewAvatarsCheckBox());
    EXPECT_EQ(host->dataHolder().showAvatars(), !avatars);
    EXPECT_EQ(storedOption(Option::ShowAvatars), QJsonValue(!avatars));

    // The contact list page is showing now, so this also proves that applying reaches a change
    // waiting on a page that is not selected.
    settings.applyAction();
    EXPECT_EQ(host->dataHolder().showSmiles(), !smiles);
    EXPECT_EQ(storedOption(Option::ShowSmiles), QJsonValue(!smiles));
}

TEST_F(SettingsWindowTest, OnConfirmNothingIsWrittenUntilCloseOrOk)
{
    // Both passes share the host, so the second starts from the value the first one stored. If
    // groups were on, closing turns them off and OK turns them on again.
    for (const bool byOk : {false, true}) {
        SettingsWindowController& settings = open(false);
        ASSERT_NE(settings.applyButton(), nullptr);
        auto& list = pane<ContactListSettingsViewController>(SettingsWindowController::kContactList);
        settings.selectTabWithIndex(SettingsWindowController::kContactList);
        const bool groups = host->dataHolder().useContactGroups();
        click(list.viewGroupsCheckBox());
        EXPECT_EQ(host->dataHolder().useContactGroups(), groups);
        if (byOk)
            click(settings.okButton());
        else
            window->close();
        // The window is still read after closing, so closing must hide it without deleting it; the
        // unique_ptr remains the owner.
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(host->dataHolder().useContactGroups(), !groups) << "closed by OK: " << byOk;
        EXPECT_EQ(storedOption(Option::UseContactGroups), QJsonValue(!groups));
        window.reset();
    }
}

}  // namespace
