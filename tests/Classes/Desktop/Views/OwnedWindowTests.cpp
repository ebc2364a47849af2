// The base of the windows made on first use: it makes the window once, owns
// it until a host takes it or it owns itself, and survives the window going
// first.
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class Controller final : public Desktop::OwnedWindow<QWidget> {
public:
    int loads = 0;
    using OwnedWindow::deleteWindow;
    using OwnedWindow::releaseWindow;
    using OwnedWindow::windowHandedOver;

private:
    void windowDidLoad() override
    {
        ++loads;
        setWindow(new QWidget);
    }
};

TEST(OwnedWindowTest, MadeOnceOnFirstUseAndGoneWithItsController)
{
    QPointer<QWidget> window;
    {
        Controller controller;
        EXPECT_FALSE(controller.isWindowLoaded());
        window = controller.window();
        EXPECT_EQ(controller.window(), window.data());
        EXPECT_EQ(controller.loads, 1);
        EXPECT_FALSE(controller.windowHandedOver());
    }
    EXPECT_TRUE(window.isNull());
}

TEST(OwnedWindowTest, AHostOrTheWindowItselfOwnsItOnceHandedOver)
{
    std::unique_ptr<QWidget> hosted;
    QPointer<QWidget> selfOwned;
    {
        Controller taken;
        hosted = taken.takeWindow();  // loads it first
        EXPECT_EQ(taken.loads, 1);
        EXPECT_EQ(taken.window(), hosted.get());
        EXPECT_TRUE(taken.windowHandedOver());

        Controller released;
        selfOwned = released.window();
        released.releaseWindow();
        EXPECT_TRUE(released.windowHandedOver());
    }
    EXPECT_NE(hosted, nullptr);
    ASSERT_FALSE(selfOwned.isNull());
    delete selfOwned.data();  // what closing it with WA_DeleteOnClose does
}

TEST(OwnedWindowTest, AWindowGoneFirstIsMadeAgainAndDeletedOnlyOnce)
{
    Controller controller;
    delete controller.window();  // closed and deleted elsewhere
    EXPECT_FALSE(controller.isWindowLoaded());
    QPointer<QWidget> again = controller.window();
    EXPECT_EQ(controller.loads, 2);
    controller.deleteWindow();
    EXPECT_TRUE(again.isNull());
}

}  // namespace
