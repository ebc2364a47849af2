#pragma once
// The one place that brings a window up. What the user asks for (the tray,
// a clicked notice, a shortcut, a second start, a menu, a click) comes
// forward with the keyboard. What comes on its own (a message, a call, a
// notice, a reminder, signing in, a reconnect) never shows, restores, raises
// or activates a window the user closed, hid or minimized, and never takes
// the keyboard: it shows in the tray, the unread marks and the desktop
// notice, and a new window of its own waits until the user brings the
// application back. tools/layers/check_layers.py keeps the event paths
// (EVENT_PATHS there) from showing a window any other way.
class QWidget;

namespace Desktop {

enum class ShowCause {
    // The user asked for the window: shown, restored, raised and activated.
    UserAsked,
    // Something the user did not do: a window that is up stays as it is, one
    // put away stays away; a new one comes up without the keyboard, below the
    // window of the application the user works in, only while the user has
    // the application in view, else it waits for the user's next request.
    Event,
    // The same for a window the user must see (a reminder, an offer, an
    // alert): a new one comes up in front of every other window but the one
    // of the application the user works in, still without the keyboard.
    EventInFront,
    // A ringing call: its window cannot wait for the user to come back. It
    // comes up whatever the user did with the application, in front but
    // without the keyboard.
    Ringing,
    // A window already up that nothing else can bring to the user's notice
    // (no notification server, no tray): raised in front of every window,
    // the user's too, still without the keyboard. One put away stays away.
    MustBeSeen,
};

// The application as the user left it.
struct ApplicationView {
    // Its main window (the single window, or the classic layout's list).
    QWidget* mainWindow = nullptr;
    // Hidden through the tray's Hide (or the Hide command).
    bool hidden = false;
    // The user has it in view: not hidden, its main window shown and not
    // minimized.
    bool inView() const;
};

// Brings the window up as the cause allows; true when it is up afterwards
// (shown and not minimized).
bool ShowWindow(QWidget& window, ShowCause cause, const ApplicationView& application);

// The windows events left waiting, shown (behind, without the keyboard) once
// the user has the application in view again; ShowWindow for a request of
// the user does it.
void ShowWaitingWindows(const ApplicationView& application);

}  // namespace Desktop
