// The call controller's state notification and the hover button.
#include "Classes/Desktop/FakeVOIPSession.h"
#include "Classes/Desktop/Views/HoverButton.h"

#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Drives the call controller and the image-swapping button from outside and checks what an
// observer or a user would see. The state tests build a fake session, which is the shared instance
// while it lives, change its state and read the result from the notification centre or from the
// shared instance. The button tests post artificial enter and leave events, then sample a pixel of
// the current icon. The title test instead grabs the painted widget and searches its pixels.
TEST(VOIPSessionStateTest, EveryStateChangeReachesObserversWithOldAndNewState)
{
    FakeVOIPSession session;
    // The observer below asks sharedInstance() for the state, so the test stops here unless that
    // is this very session.
    ASSERT_EQ(&VOIPSession::sharedInstance(), &session);
    std::vector<std::pair<int, int>> heard;  // old, new
    const void* sender = nullptr;
    int owner = 0;
    auto& center = Platform::NotificationCenter::defaultCenter();
    // The lambda holds references to locals and is registered under the address of owner. It has
    // to be removed before those locals die, or a later state change would call into a dead stack
    // frame.
    center.addObserver(&owner, QString::fromLatin1(kVOIPSessionStateChangedNotification),
                       [&](const Platform::Notification& note) {
                           sender = note.sender;
                           heard.emplace_back(note.userInfo.value(QStringLiteral("oldState")).toInt(),
                                              note.userInfo.value(QStringLiteral("newState")).toInt());
                           // The observer reads the new state from the controller too.
                           EXPECT_EQ(int(VOIPSession::sharedInstance().state()), heard.back().second);
                       });
    session.setState(CallState::Ringing);
    session.setState(CallState::EndedLocally);
    center.removeObserver(&owner);

    // The observer is already removed, so both notes must have arrived inside setState(). A new
    // session starts at 0: going to Ringing gives {0, 4} and ending gives {4, 8}, each old state
    // being the previous new one.
    EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{0, 4}, {4, 8}}));
    EXPECT_EQ(sender, &session);
}

TEST(VOIPSessionStateTest, OnlyIdleAndEndedStatesAreCallFree)
{
    // Raw state numbers are cast to CallState. Of those listed, 0, 7 and 8 must count as
    // call-free, and a failure prints the number concerned.
    for (int state : {0, 1, 2, 3, 4, 6, 7, 8, 11})
        EXPECT_EQ(isCallFree(CallState(state)), state == 0 || state == 7 || state == 8) << state;
}

TEST(VOIPSessionStateTest, StandInIsIdleAgainOnceTheFakeIsGone)
{
    {
        // The inner scope destroys the fake while its state is still Connecting, so the checks
        // after it prove that this state does not leak into the next shared instance.
        FakeVOIPSession session;
        session.setState(CallState::Connecting);
    }
    EXPECT_EQ(VOIPSession::sharedInstance().state(), CallState::Idle);
    EXPECT_FALSE(VOIPSession::sharedInstance().isActive());
}

QPixmap solidPixmap(Qt::GlobalColor color)
{
    QPixmap pixmap(8, 8);
    pixmap.fill(color);
    return pixmap;
}

QColor shownColor(const HoverButton& button)
{
    // A button without an icon yields an invalid colour, which equals none of the colours the
    // tests expect.
    if (button.icon().isNull())
        return {};
    return button.icon().pixmap(QSize(8, 8)).toImage().pixelColor(4, 4);
}

void enter(HoverButton& button)
{
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    // sendEvent() delivers before it returns, so the icon can be checked on the next line without
    // running an event loop.
    QCoreApplication::sendEvent(&button, &event);
}

void leave(HoverButton& button)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &event);
}

TEST(HoverButtonTest, SwapsImagesOnEnterAndLeave)
{
    HoverButton button;
    button.setNormalImage(solidPixmap(Qt::red));
    button.setHoverImage(solidPixmap(Qt::blue));
    EXPECT_EQ(shownColor(button), QColor(Qt::red));
    enter(button);
    EXPECT_EQ(shownColor(button), QColor(Qt::blue));
    leave(button);
    EXPECT_EQ(shownColor(button), QColor(Qt::red));
    // The second round shows that leaving kept the hover image instead of using it up.
    enter(button);
    EXPECT_EQ(shownColor(button), QColor(Qt::blue));
}

TEST(HoverButtonTest, ImagesSetWhileHoveredOrMissing)
{
    HoverButton button;
    button.setNormalImage(solidPixmap(Qt::red));
    enter(button);
    // No hover image: the normal one stays.
    EXPECT_EQ(shownColor(button), QColor(Qt::red));
    // A hover image given while the mouse is inside shows at once.
    button.setHoverImage(solidPixmap(Qt::blue));
    EXPECT_EQ(shownColor(button), QColor(Qt::blue));
    // A new normal image waits for the mouse to leave.
    button.setNormalImage(solidPixmap(Qt::green));
    EXPECT_EQ(shownColor(button), QColor(Qt::blue));
    // Leaving has to bring up green, not the red that was the normal image when the mouse entered.
    leave(button);
    EXPECT_EQ(shownColor(button), QColor(Qt::green));
}

// A titled button is its picture with the title on it: wide enough for the
// title, the picture under every part of it, the title in the text colour.
TEST(HoverButtonTest, TitleSitsOnThePictureStretchedToTheButton)
{
    HoverButton button;
    button.setNormalImage(solidPixmap(Qt::red));
    button.setText(QStringLiteral("A rather long title"));
    // palette() gives a constant reference, so a copy is changed and set back.
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    button.setPalette(palette);
    const QSize hint = button.sizeHint();
    EXPECT_GT(hint.width(), button.fontMetrics().horizontalAdvance(button.text()));
    button.resize(hint);
    const QImage face = button.grab().toImage();
    // The picture is 8 pixels wide, so red close to both edges proves it was stretched over the
    // hinted width rather than drawn at its own size.
    EXPECT_EQ(face.pixelColor(1, hint.height() / 2), QColor(Qt::red));
    EXPECT_EQ(face.pixelColor(hint.width() - 2, hint.height() / 2), QColor(Qt::red));
    bool titleShown = false;
    // Pure red has no green and the white title has 255, so a green value above 200 can come from
    // a glyph. The search ends at the first hit.
    for (int y = 0; y < face.height() && !titleShown; ++y)
        for (int x = 0; x < face.width() && !titleShown; ++x)
            titleShown = face.pixelColor(x, y).green() > 200;
    EXPECT_TRUE(titleShown);
}

}  // namespace
