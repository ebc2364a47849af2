#pragma once
// What the keyboard checks share: the running application under a window
// manager on a virtual X display, driven through the X server as a user
// drives it (xdotool), the window manager's view read back (xprop), and the
// events the user does not cause, fired one after another in one application.
#include "RealApplication.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class IndependentChatManagerViewController;
class KelvorMacOSAppDelegate;
class QWidget;

namespace kbtest {

using apptest::RealApplication;

inline const QString kLogin = QString::fromLatin1(RealApplication::kLogin);
inline const QString kAnna = QStringLiteral("anna@zorq.test");
inline const QString kIvan = QStringLiteral("ivan@zorq.test");
inline const QString kCaller = QStringLiteral("caller@zorq.test");
inline const QString kStranger = QStringLiteral("stranger@zorq.test");
inline const QString kAsker = QStringLiteral("asker@zorq.test");
inline const QString kConference = QStringLiteral("team@chat.zorq.test");
inline const QString kInvitation = QStringLiteral("night@chat.zorq.test");

// The program's standard output once it ended (20 s at most).
QString output(const QString& program, const QStringList& args);
bool xdotool(const QStringList& args);
// A display, openbox, xdotool and xprop.
bool toolsPresent();

// The session's window manager, for as long as the test runs: it decides
// which window gets the keyboard when one is mapped.
class WindowManager final {
public:
    bool start();
    ~WindowManager();

private:
    QProcess _process;
};

// The window manager has taken the X window in (its WM_STATE is set): by
// then it has also decided whether the window takes the keyboard.
bool managedId(const QString& id);
bool managed(const QWidget* window);
// The first visible top-level widget for which `match` holds.
QWidget* topLevel(const std::function<bool(QWidget*)>& match);
QWidget* namedTopLevel(const QString& name);
// The application's windows a user sees: no popup, tool tip or tray item.
QList<QWidget*> shownWindows();

// The application's call lines and the server's call events, for a failure's message.
std::string callLines(RealApplication& app);

// The window activated as a click on its title bar does it, through the
// window manager; true once the application has it as its active window.
bool activate(RealApplication& app, QWidget* window);
bool pressKeys(const QString& keys);
// The keys typed through the X server, once the application has taken them in.
bool pressKeysAndWait(const QString& keys);
// A click as the user makes it, through the X server, at the widget's centre.
bool clickThroughX(const QWidget* widget);
// The X window that has the keyboard, as the window manager names it.
QString activeWindowId();
// The application's window of the X id, for a failure's message.
QString describeWindow(const QString& id);
// The managed X windows, bottom to top, as the window manager stacks them.
QStringList stackingOrder();
// The window manager has handled every request made before this call.
bool windowManagerCaughtUp(RealApplication& app);

// The messages the server decoded, typing notices included, a conference's
// requests (its members asked for) left out: (to, text).
QList<QPair<QString, QString>> sentMessages(RealApplication& app);
// Whatever the application sent before this call has reached the server:
// a profile request made now comes after it.
bool serverCaughtUp(RealApplication& app);
// The messages kept in the contact's recent history.
qsizetype historyCount(RealApplication& app, const QString& contactId);
// The chats' host of either layout; null while there is none.
IndependentChatManagerViewController* chatsHost(KelvorMacOSAppDelegate& d);

// The server's list of peers (Anna, Ivan and those given), the layout chosen
// before the main window is laid out.
RealApplication::ServerSetup peersIn(bool classicLayout, bool windowPerChat, const QStringList& others = {});

// A check of a table's row under the window manager, which runs until the
// row's application is gone.
template <class Case>
class UnderWindowManager : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!toolsPresent())
            GTEST_SKIP() << "needs a display, openbox, xdotool and xprop";
        ASSERT_TRUE(_wm.start());
    }

private:
    WindowManager _wm;
};

// An event the user does not cause, and what shows that it has come.
struct EventOnItsOwn {
    const char* name;
    std::function<void()> fire;
    std::function<bool()> arrived;
};

// Every event the user does not cause, for one application signed in to the
// server's peers (peersIn) with the caller among them: messages (in an open
// chat of Anna's, opening Ivan's, a stranger's, a conference's), a ringing
// call and the same call missed, an authorization request, a conference
// invitation, Ivan's birthday reminder, a file offer, the server's list sent
// again, and the connection dropped: signed in again (with the offline
// messages the server's next session brings, if any), or refused. Made
// before the application starts: a lost connection comes back at once and
// received file links resolve against a port nobody listens on, while it lives.
class EventsOnTheirOwn final {
public:
    EventsOnTheirOwn();
    ~EventsOnTheirOwn();
    EventsOnTheirOwn(const EventsOnTheirOwn&) = delete;
    EventsOnTheirOwn& operator=(const EventsOnTheirOwn&) = delete;

    // Ivan's birthday today, the server's sessions after the application's
    // first in turn: the caller's, then the application's again at each drop.
    static void addTo(RealApplication::ServerSetup& setup, const QStringList& sessionsAfterDrops);

    // The events of those names, in that order, for the started application:
    // "a message in an open chat", "a message opening a chat", "a stranger's
    // message", "a conference message", "a ringing call", "a missed call",
    // "an authorization request", "a conference invitation", "the birthday
    // reminder", "a file offer", "a list change", "offline messages at
    // sign-in", "a reconnect", "a refused sign-in".
    std::vector<EventOnItsOwn> named(RealApplication& app, const QStringList& names);
    // The ringing call's window, once made; in front of everything by design.
    QWidget* ringingWindow() const;
    // A message of the failure: what the account and the server are at.
    QString state(RealApplication& app) const;

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

}  // namespace kbtest
