// The one rule for bringing a window up: what the user asks for comes forward;
// what comes on its own leaves a window that is up or put away as it is, and
// a new window of its own comes without the keyboard only while the main
// window is in view, else once the user brings the application back.
#include "Classes/Desktop/Views/WindowShowing.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

using Desktop::ShowCause;

enum class Main { Up, Closed, Minimized, Hidden };
enum class Window { New, Up, Minimized, TheMainWindow };

void put(QWidget& window, bool shown, bool minimized)
{
    if (minimized)
        window.setWindowState(Qt::WindowMinimized);
    if (shown)
        window.show();
}

struct Case {
    const char* name;
    ShowCause cause;
    Main main;
    Window window;
    // After ShowWindow: its answer, shown, minimized; shown once the user brings the main window back.
    bool up, shown, minimized, shownOnReturn;
};

const Case kCases[] = {
    {"a message for the closed main window", ShowCause::Event, Main::Closed, Window::TheMainWindow, false, false, false,
     true},
    {"a message for the minimized main window", ShowCause::Event, Main::Minimized, Window::TheMainWindow, false, true,
     true, true},
    {"a message for a window that is up", ShowCause::Event, Main::Up, Window::Up, true, true, false, true},
    {"a message for a minimized chat window", ShowCause::Event, Main::Up, Window::Minimized, false, true, true, true},
    {"a new chat window in view", ShowCause::Event, Main::Up, Window::New, true, true, false, true},
    {"a new chat window, the main window closed", ShowCause::Event, Main::Closed, Window::New, false, false, false,
     true},
    {"a reminder, the main window minimized", ShowCause::EventInFront, Main::Minimized, Window::New, false, false,
     false, true},
    {"a reminder, the application hidden", ShowCause::EventInFront, Main::Hidden, Window::New, false, false, false,
     true},
    {"a ringing call, the application hidden", ShowCause::Ringing, Main::Hidden, Window::New, true, true, false, true},
    // Nothing else can tell the user of it: it comes in front, but never back from where the user put it.
    {"an unannounced reminder that is up", ShowCause::MustBeSeen, Main::Up, Window::Up, true, true, false, true},
    {"an unannounced reminder minimized", ShowCause::MustBeSeen, Main::Up, Window::Minimized, false, true, true, true},
    {"an unannounced reminder closed", ShowCause::MustBeSeen, Main::Up, Window::New, false, false, false, false},
    {"the user asks for a minimized window", ShowCause::UserAsked, Main::Up, Window::Minimized, true, true, false,
     true},
    {"the user asks for the closed main window", ShowCause::UserAsked, Main::Closed, Window::TheMainWindow, true, true,
     false, true},
};

TEST(WindowShowingTest, EachCauseInEachState)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QWidget main;
        QWidget other;
        put(main, c.main != Main::Closed && c.main != Main::Hidden, c.main == Main::Minimized);
        QWidget& window = c.window == Window::TheMainWindow ? main : other;
        if (&window == &other)
            put(other, c.window != Window::New, c.window == Window::Minimized);
        const Desktop::ApplicationView application{&main, c.main == Main::Hidden};

        EXPECT_EQ(Desktop::ShowWindow(window, c.cause, application), c.up);
        EXPECT_EQ(window.isVisible(), c.shown);
        EXPECT_EQ(bool(window.windowState() & Qt::WindowMinimized), c.minimized);
        if (c.cause != ShowCause::UserAsked && window.isVisible()) {
            EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating) || c.window != Window::New)
                << "a window that came on its own must not take the keyboard";
        }

        // The user brings the main window back.
        Desktop::ShowWindow(main, ShowCause::UserAsked, {&main, false});
        EXPECT_EQ(window.isVisible(), c.shownOnReturn);
    }
}

// A window that waited and went meanwhile is forgotten.
TEST(WindowShowingTest, AWaitingWindowThatWentIsForgotten)
{
    QWidget main;
    auto* reminder = new QWidget;
    EXPECT_FALSE(Desktop::ShowWindow(*reminder, ShowCause::EventInFront, {&main, false}));
    delete reminder;
    Desktop::ShowWindow(main, ShowCause::UserAsked, {&main, false});
    EXPECT_TRUE(main.isVisible());
}

}  // namespace
