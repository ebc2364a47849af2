#pragma once
// The windowed application as the executable starts it, in this process on
// the offscreen platform: the real application delegate with every service it
// installs itself, signed in to tests/servers/vesk_server.py with the test
// account and the server's contact list "login". Nothing is replaced: the
// data and settings go to a scratch folder through the XDG variables, the
// buses to a path where none listens, the redirect server is the local one
// (what --redirect sets); notices go to a bus the test chooses, if any.
//
// Around it: every log line is kept; every modal dialog, sheet and popup
// that opens is noted and dismissed, as a user pressing Escape would; menus
// are walked item by item. Later checks of new windows reuse it.
#include "ImClient/VeskServer.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AccountConnection;
class KelvorMacOSAppDelegate;
class QAction;
class QMenu;
class QPushButton;
class QTemporaryDir;
class QWidget;

namespace Desktop {
class ChatDialogViewController;
}

namespace Platform {
class UserDefaults;
}

namespace Zorq {
class AgentContact;
}

namespace apptest {

// A log line of a command that does not do what it says, or an empty string:
// "no command yet", "no window yet" for a window kind the list of pending
// windows does not hold, "waits for".
QString unfinishedCommand(const QString& logLine);
// The pending window a log line names ("no window yet: NAME ..."), else empty.
QString pendingWindowOf(const QString& logLine);

class RealApplication final {
public:
    static constexpr const char* kLogin = "demo@zorq.test";
    static constexpr const char* kPassword = "demo";

    RealApplication();
    ~RealApplication();
    RealApplication(const RealApplication&) = delete;
    RealApplication& operator=(const RealApplication&) = delete;

    // Starts the server (its session script after the login) and the
    // application; false when either did not come up or the list did not
    // arrive and slide into the main window (when it is waited for).
    bool start(const QString& sessionAfterLogin = {});
    // The same with the whole script, further server options and the contact
    // whose arrival says the list is there.
    struct ServerSetup {
        QString session = QStringLiteral("ack,clist:login");
        QStringList options;
        QString readyContact = QStringLiteral("ivan@zorq.test");
        // A bus with a notification server, where the application's
        // notices go; empty: they go where nobody listens.
        QString notificationBus;
        // Runs before the application is prepared (the main window laid
        // out), its preferences store in place: the layout chosen.
        std::function<void(KelvorMacOSAppDelegate&)> beforePrepare;
        // Runs once the application is prepared and the main login stored,
        // before it launches: further accounts, preferences.
        std::function<void(KelvorMacOSAppDelegate&)> beforeLaunch;
        // False: start() returns once the application launched, before the
        // main account is online; else once the list has slid in.
        bool waitForList = true;
    };
    bool start(const ServerSetup& setup);
    KelvorMacOSAppDelegate& delegate() const { return *_delegate; }
    imctest::VeskServer& server() { return _server; }
    AccountConnection* mainAccount() const;
    // The main account's contact with the id; null when the list lacks it.
    const Zorq::AgentContact* contact(const QString& id) const;

    // ---- what happened ----
    const QStringList& log() const { return _log; }
    // The log lines from `from` on.
    QStringList logSince(qsizetype from) const { return _log.mid(from); }
    // Class names (and titles) of the modal dialogs, sheets and popups dismissed so far.
    const QStringList& dismissed() const { return _dismissed; }

    // ---- driving ----
    // Runs the event loop for `ms`, dismissing what opens modally meanwhile.
    void settle(int ms = 150);
    // Runs the event loop until `done` or `ms` passed; the answer of `done`.
    bool waitFor(const std::function<bool()>& done, int ms = 15000);
    // Until the main window's pane shows the contact list, its slide-in over
    // (start() ends with it). As the list slides in, the chats of everything
    // unread open and the latest comes to the front: messages a check wants
    // met in the background come after this (server().play), not in the
    // script after the login.
    bool waitForListShown(int ms = 30000);
    // While set, each modal dialog is offered to `answer` first; it answers
    // true when it has handled the dialog (else the dialog is dismissed).
    void setDialogAnswer(std::function<bool(QWidget*)> answer) { _answer = std::move(answer); }
    // Triggers the action (dismissing the dialogs it opens) and settles.
    void trigger(QAction* action);
    // The window's push button whose title is the text of the key; null when none.
    static QPushButton* buttonTitled(const QWidget& window, const QString& key);
    // What a page script answers about the chat's page; empty without an answer.
    QString pageAnswer(Desktop::ChatDialogViewController& dialog, const QString& script);
    // The text the chat's page shows.
    QString pageText(Desktop::ChatDialogViewController& dialog);
    // The shown top-level window of the object name once there is one; null when none came.
    QWidget* waitForWindow(const QString& objectName, int ms = 15000);
    // Every enabled, visible item of the menu and its submenus, each triggered
    // after the menu was prepared again as it is when it opens; items for
    // which `skip` answers true are left. The path of each triggered item.
    using Skip = std::function<bool(QAction*)>;
    QStringList walkMenu(QMenu* menu, const Skip& skip = {});
    // The same for a menu its owner prepares when it opens it (a row's
    // context menu): `open` answers the prepared menu, null when there is none.
    using Opener = std::function<QMenu*()>;
    QStringList walkMenu(const Opener& open, const Skip& skip = {});

private:
    struct Capture;
    std::unique_ptr<QTemporaryDir> _folder;
    // The preferences' file in the scratch folder: each application its own,
    // also where a process starts several.
    std::unique_ptr<Platform::UserDefaults> _defaults;
    imctest::VeskServer _server;
    std::unique_ptr<KelvorMacOSAppDelegate> _delegate;
    QStringList _log;
    QStringList _dismissed;
    std::unique_ptr<Capture> _capture;
    std::function<bool(QWidget*)> _answer;
};

}  // namespace apptest
