// The main window as the layout preference lays it out; the single window:
// minimum sizes, the divider kept in the defaults, full screen and the tab
// strip, and the full-screen behaviour bit.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/ColorConversion.h"
#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/WindowFullScreen.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/WindowControllers/ContactListWindowController.h"
#include "Classes/Desktop/WindowControllers/SingleWindowController.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"

#include "CoreLogic/DataModel/Color.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>

namespace wintest {
namespace {

using accounttest::makeContact;

// Checks how the main window is built from the layout preference and how the single window behaves
// once it is up. The layout test starts a whole delegate for both values of the preference and
// looks at which controllers exist and whose views they hold. The single-window tests then resize,
// move the divider and enter full screen, reading the geometry back after each step. Preferences
// have to be written before awakeFromNib(), since the layout is chosen there. This key holds the
// standalone-chat preference, which the layout test sets first and reads again after start-up.
const QString kStandaloneKey = QStringLiteral("ZorqUseStandaloneChatDialogsPrefKey");

class MainWindowLayoutTest : public DelegateFixture {};

TEST_F(MainWindowLayoutTest, LayoutFollowsTheLayoutPreference)
{
    struct Case {
        bool classic;
        bool singleWindow;
        QString frameName;
        bool standaloneAfter;  // with standalone chats on before
    };
    // Both cases begin with standalone chats on. The single window turns the preference off, as
    // its chats sit in its own pane; the classic layout leaves it on.
    for (const Case& c : {Case{false, true, QStringLiteral("SingleWindow"), false},
                          Case{true, false, QStringLiteral("ContactListWindow"), true}}) {
        SCOPED_TRACE(c.classic);
        // Written again on each pass, because the first case leaves the preference off and the
        // second has to start with it on.
        defaults().setBool(true, kStandaloneKey);
        KelvorMacOSAppDelegate d;
        // The store has to be in place before awakeFromNib() is called, since the window is laid
        // out from the preference it carries.
        auto store = std::make_unique<AgentDataHolder>(defaults());
        store->setClassicLayout(c.classic);
        d.setPreferencesStore(std::move(store));
        d.awakeFromNib();

        EXPECT_EQ(d.mainWindow().isSingleWindowMode(), c.singleWindow);
        // Start-up must not ask for a restart, not even in the case where it switches the
        // standalone preference off.
        EXPECT_FALSE(d.manager().dataHolder().needReboot());
        EXPECT_EQ(d.manager().dataHolder().useStandaloneChatDialogs(), c.standaloneAfter);
        // Checked in the defaults as well as in the data holder, so that the value in use and the
        // stored one agree.
        EXPECT_EQ(defaults().boolForKey(kStandaloneKey), c.standaloneAfter);
        ASSERT_NE(d.mainWindow().window(), nullptr);
        ASSERT_NE(d.mainWindow().contactListViewController(), nullptr);
        // The list has to sit in the main window itself; a view created but not placed there would
        // report another window or none.
        EXPECT_EQ(d.mainWindow().contactListViewController()->window(), d.mainWindow().window());
        const QString title = d.mainWindow().window()->windowTitle();
        EXPECT_EQ(title, Zorq::loc(QStringLiteral("TolvaneAgentCaption")));
        // The comparison above would also hold if the lookup simply returned its key, so this line
        // makes sure that a real caption was found.
        EXPECT_NE(title, QStringLiteral("TolvaneAgentCaption"));
        EXPECT_FALSE(QApplication::windowIcon().availableSizes().isEmpty());

        if (c.singleWindow) {
            SingleWindowController* controller = d.mainWindow().singleWindowController();
            ASSERT_NE(controller, nullptr);
            // The two layouts exclude each other: the controller of the other one must be null.
            // The classic branch checks the reverse, and also that the main window has no chat
            // pane.
            EXPECT_EQ(d.mainWindow().contactListWindowController(), nullptr);
            EXPECT_EQ(d.mainWindow().window(), controller->window());
            EXPECT_EQ(controller->frameAutosaveName(), c.frameName);
            EXPECT_EQ(controller->splitViewAutosaveName(), QStringLiteral("ContactListAndDialogsAutosaveName"));
            EXPECT_EQ(d.mainWindow().window()->minimumSize(), QSize(800, 600));
            ASSERT_NE(d.mainWindow().chatManagerViewController(), nullptr);
            // Compares pointers, so the split view must hold the very views of the two controllers
            // and not copies or wrappers around them.
            EXPECT_EQ(controller->leftView(), d.mainWindow().contactListViewController()->view());
            EXPECT_EQ(controller->rightView(), d.mainWindow().chatManagerViewController()->view());
            EXPECT_EQ(controller->contactListViewController(), d.mainWindow().contactListViewController());
            EXPECT_EQ(controller->chatManagerViewController(), d.mainWindow().chatManagerViewController());
        } else {
            ContactListWindowController* controller = d.mainWindow().contactListWindowController();
            ASSERT_NE(controller, nullptr);
            EXPECT_EQ(d.mainWindow().singleWindowController(), nullptr);
            EXPECT_EQ(d.mainWindow().chatManagerViewController(), nullptr);
            EXPECT_EQ(d.mainWindow().window(), controller->window());
            EXPECT_EQ(controller->frameAutosaveName(), c.frameName);
            // In the classic layout the contact list fills the window as its central widget, with
            // no splitter in between.
            EXPECT_EQ(controller->window()->centralWidget(), d.mainWindow().contactListViewController()->view());
        }
    }
}

class SingleWindowTest : public DelegateFixture {
protected:
    // Starts the delegate in the single-window layout and returns its controller. The window is
    // shown because a splitter gives its sides real sizes only once it has been laid out. The
    // controller is reached through the fixture's delegate, so the caller must not delete it.
    SingleWindowController& laidOut()
    {
        KelvorMacOSAppDelegate& d = delegate({false});
        d.awakeFromNib();
        d.mainWindow().window()->show();
        return *d.mainWindow().singleWindowController();
    }
};

TEST_F(SingleWindowTest, WindowAndSidesKeepTheirMinimumSizes)
{
    SingleWindowController& controller = laidOut();
    // Far below the minimum on purpose: Qt raises the request to the window's minimum size.
    controller.window()->resize(100, 100);
    // 800 x 600, as far as the screen's free area holds it with the window's frame.
    QWidget& window = *controller.window();
    // The frame's thickness is the frame geometry less the window's own size; taking it from the
    // free area leaves the largest window that fits. With 800 x 580 free and no frame, the
    // expected size would be 800 x 580 and not 800 x 600.
    const QSize room = window.screen()->availableGeometry().size() - (window.frameGeometry().size() - window.size());
    EXPECT_EQ(window.size(), QSize(800, 600).boundedTo(room));
    EXPECT_TRUE(WindowFullScreen::isFullScreenSupported(*controller.window()));

    struct Case {
        QList<int> asked;
    };
    // The requests squeeze the left side, then the right side, then both. The minimums add up to
    // 200 + 500 = 700, so a window 800 wide can satisfy the two together.
    for (const Case& c : {Case{{10, 2000}}, Case{{2000, 10}}, Case{{0, 0}}}) {
        controller.splitView()->setSizes(c.asked);
        // The sizes are read back because the splitter adjusts what it is asked for: a left side
        // of 10 has to come out as at least 200.
        const QList<int> sizes = controller.splitView()->sizes();
        EXPECT_GE(sizes[0], 200) << c.asked[0];
        EXPECT_GE(sizes[1], 500) << c.asked[0];
    }
}

TEST_F(SingleWindowTest, DividerPositionIsKeptUnderItsAutosaveName)
{
    // Both windows fit the screen: a larger one would be made to fit as it is shown.
    SingleWindowController& controller = laidOut();
    controller.window()->resize(800, 600);
    controller.splitView()->setSizes({280, 520});
    // 280 and 520 add up to 800, but the handle needs room too, so the left size is taken from the
    // splitter and not assumed to be 280.
    const int left = controller.splitView()->sizes()[0];
    // setSizes() does not emit splitterMoved(), which Qt sends when the handle is moved. The
    // signal is sent by hand so that the position gets saved.
    emit controller.splitView()->splitterMoved(left, 1);
    EXPECT_FALSE(defaults().dataForKey(QStringLiteral("ContactListAndDialogsAutosaveName")).isEmpty());

    SingleWindowController again;
    again.awakeFromNib();
    again.window()->resize(800, 600);
    again.window()->show();
    // Giving the name is what brings the saved position back. It comes last, when the window
    // already has the width the position was saved for.
    again.setSplitViewAutosaveName(QStringLiteral("ContactListAndDialogsAutosaveName"), defaults());
    EXPECT_NEAR(again.splitView()->sizes()[0], left, 2);  // the handle takes its pixels on either side
}

TEST_F(SingleWindowTest, FullScreenMovesTheTabStripOnlyWithSeveralChats)
{
    struct Case {
        int chats;
        int shift;
    };
    // One chat leaves the strip where it is; with two it moves down by 20 pixels.
    for (const Case& c : {Case{1, 0}, Case{2, 20}}) {
        SCOPED_TRACE(c.chats);
        // The order of these locals matters. They are destroyed in reverse, so the pane goes
        // before the window and the services it was given.
        SingleWindowController controller;
        controller.awakeFromNib();
        DesktopShell shell;
        ContactMenuServices menus;
        VOIPSession calls;
        IndependentChatManagerViewController pane(*controller.window(), {manager(), shell, menus, calls});
        controller.setChatManagerViewController(&pane);
        controller.setRightView(pane.view());
        controller.window()->resize(900, 600);
        controller.window()->show();
        for (int i = 0; i < c.chats; ++i)
            pane.openChatForContact(makeContact(QStringLiteral("c%1@zorq.test").arg(i)), Desktop::ShowCause::UserAsked);
        // Taken after the chats are opened and before full screen, as the base that the later
        // positions are measured from.
        const QRect strip = pane.tabStrip()->geometry();
        const QRect pages = pane.tablessTabView()->geometry();

        controller.setFullScreen(true);
        EXPECT_TRUE(WindowFullScreen::inFullScreen(*controller.window()));
        EXPECT_EQ(pane.tabStrip()->y(), strip.y() + c.shift);
        EXPECT_EQ(pane.tabStrip()->height(), strip.height());
        EXPECT_EQ(pane.tablessTabView()->y(), pages.y() + c.shift);
        // QRect::bottom() is the last row inside the rectangle, so a view of height h ends at h -
        // 1. The pages must still reach that row: with two chats they become 20 pixels shorter and
        // are not pushed out of the view.
        EXPECT_EQ(pane.tablessTabView()->geometry().bottom(), pane.view()->height() - 1);

        controller.setFullScreen(false);
        EXPECT_FALSE(WindowFullScreen::inFullScreen(*controller.window()));
        // Leaving full screen has to undo the shift exactly, or the strip would creep down with
        // each change.
        EXPECT_EQ(pane.tabStrip()->y(), strip.y());
        EXPECT_EQ(pane.tablessTabView()->y(), pages.y());
        controller.setRightView(new QWidget);  // the pane's view goes before the pane
    }
}

TEST(WindowFullScreenTest, SupportBitChangesOnlyWhatIsAsked)
{
    struct Case {
        uint32_t before;
        bool supported;
        uint32_t after;
    };
    // The bit for full-screen support is 0x80. Switching it off turns 0x81 into 0x1, switching it
    // on turns 0x1 into 0x81, and a value that already agrees, such as 0x2 or 0x80, comes back
    // unchanged.
    for (const Case& c : {Case{0x0, false, 0x0}, Case{0x2, false, 0x2}, Case{0x81, false, 0x1}, Case{0x1, true, 0x81},
                          Case{0x80, true, 0x80}}) {
        QWidget window;
        WindowFullScreen::setCollectionBehavior(window, c.before);
        WindowFullScreen::setFullScreenSupported(window, c.supported);
        EXPECT_EQ(WindowFullScreen::collectionBehavior(window), c.after) << c.before;
        // The answer must follow the stored bits: after 0x81 has become 0x1 the window no longer
        // counts as supporting full screen.
        EXPECT_EQ(WindowFullScreen::isFullScreenSupported(window), (c.after & 0x80) != 0);
    }
}

TEST(ColorConversionTest, WidgetColourIsTheRgbFormWithItsAlpha)
{
    const QColor rgb = CGColorWithRGBColorSpace(Color::calibratedRgb(0.25, 0.5, 1.0, 0.7));
    // QColor keeps its channels as 16-bit integers, so 0.25 comes back rounded. One step is about
    // 0.000015, well inside the tolerance.
    EXPECT_NEAR(rgb.redF(), 0.25, 1e-4);
    EXPECT_NEAR(rgb.greenF(), 0.5, 1e-4);
    EXPECT_NEAR(rgb.blueF(), 1.0, 1e-4);
    EXPECT_NEAR(rgb.alphaF(), 0.7, 1e-4);
    // A grey has to come out with equal channels and, as no alpha is given, fully opaque. The
    // brightness itself is not compared with 0.5.
    const QColor grey = CGColorWithRGBColorSpace(Color::calibratedWhite(0.5));
    EXPECT_NEAR(grey.redF(), grey.blueF(), 1e-4);
    EXPECT_NEAR(grey.alphaF(), 1.0, 1e-4);
}

}  // namespace
}  // namespace wintest
