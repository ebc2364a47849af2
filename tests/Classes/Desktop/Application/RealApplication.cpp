/*
 * Runs the whole windowed application inside the test process: start() sets up a scratch
 * environment, the local server and the delegate, signs in, and by default waits until the contact
 * list is shown. From construction to destruction a Capture keeps the log and dismisses modal
 * windows, also inside nested event loops. Waiting is done by pumping Qt events in settle() and
 * waitFor(), on which the window, page and menu helpers are built. An application object must
 * exist first, since Capture starts a timer.
 */
#include "RealApplication.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/PendingWindows.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "OscarClient/OscarCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "Platform/DBusNotifications.h"
#include "Platform/Localized.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <memory>
#include <optional>

namespace apptest {

namespace {

// Qt's message handler is a plain function without a context argument, so the log it writes to has
// to be reachable through statics.
QtMessageHandler s_previousHandler = nullptr;
QStringList* s_log = nullptr;

void keepLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (s_log)
        s_log->append(message);
    // Passing the line on keeps the output that was there before this handler was installed.
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

QString describe(const QWidget& widget)
{
    return QString::fromLatin1(widget.metaObject()->className()) + QStringLiteral(": ") + widget.windowTitle();
}

}  // namespace

QString pendingWindowOf(const QString& logLine)
{
    static const QString marker = QStringLiteral("no window yet: ");
    const qsizetype at = logLine.indexOf(marker);
    if (at < 0)
        return {};
    // Only the first word after the marker is the name: "no window yet: Foo from menu" leaves "Foo
    // from menu", of which "Foo" is returned.
    return logLine.mid(at + marker.size()).section(u' ', 0, 0);
}

QString unfinishedCommand(const QString& logLine)
{
    if (logLine.contains(QLatin1String("no command yet")) || logLine.contains(QLatin1String("waits for")))
        return logLine;
    const QString pending = pendingWindowOf(logLine);
    // A window kind that is on the pending list is accepted, so its line falls through to the
    // empty answer.
    if (logLine.contains(QLatin1String("no window yet")) && !Desktop::IsPendingWindow(pending))
        return logLine;
    return {};
}

// Keeps the log and dismisses what opens modally, from any event loop.
struct RealApplication::Capture {
    explicit Capture(RealApplication& app) : app(app)
    {
        // Set before the handler goes in, so that the first message it receives is already kept.
        s_log = &app._log;
        s_previousHandler = qInstallMessageHandler(keepLine);
        // A dialog run with exec() blocks its caller but still runs an event loop, so this timer
        // fires there and can close it. The connection ends with the timer, a member of this
        // struct.
        QObject::connect(&dismisser, &QTimer::timeout, [this] { dismiss(); });
        dismisser.start(40);
    }
    ~Capture()
    {
        qInstallMessageHandler(s_previousHandler);
        s_log = nullptr;
    }
    void dismiss()
    {
        // The popup goes first; a modal widget that is active after that is handled in the same
        // pass.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            app._dismissed << describe(*popup);
            popup->close();
        }
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // A dialog the answer handled is not noted as dismissed. If it stays open, it is
            // offered again at the next tick, so the answer must cope with seeing it twice.
            if (app._answer && app._answer(modal))
                return;
            app._dismissed << describe(*modal);
            // reject() ends a dialog's exec() with the Rejected result; modal widgets of other
            // classes can only be closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    }

    RealApplication& app;
    QTimer dismisser;
};

RealApplication::RealApplication() : _folder(std::make_unique<QTemporaryDir>())
{
    _capture = std::make_unique<Capture>(*this);
}

RealApplication::~RealApplication()
{
    // There is no delegate when start() was not called or the server did not come up.
    if (_delegate)
        _delegate->applicationWillTerminate();
    // The delegate holds a preferences store built on *_defaults, so it goes before them. The
    // capture goes last and still records what shutting down logs.
    _delegate.reset();
    _defaults.reset();
    // These settings are shared by the whole process; resetting them keeps this server's redirect
    // ports from reaching an application started later.
    QebCommunicationManager::setDefaultSettings({});
    _capture.reset();
}

bool RealApplication::start(const QString& sessionAfterLogin)
{
    ServerSetup setup;
    // The extra script is appended to the default one: "x" gives "ack,clist:login,x".
    if (!sessionAfterLogin.isEmpty())
        setup.session += QLatin1Char(',') + sessionAfterLogin;
    return start(setup);
}

bool RealApplication::start(const ServerSetup& setup)
{
    const QString root = _folder->path();
    // The executable's folders, from the environment as a user's session gives them.
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DOWNLOAD_DIR", (root + QStringLiteral("/downloads")).toUtf8());
    // No notices, inhibitors or screen-saver watches on the buses of whoever runs the tests.
    const QByteArray noBus = "unix:path=" + root.toUtf8() + "/no-bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", noBus);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", noBus);

    // On failure this returns before the delegate exists, so delegate() must not be used after a
    // false from here.
    if (!_server.start(QStringList{QStringLiteral("--login"), QString::fromLatin1(kLogin), QStringLiteral("--password"),
                                   QString::fromLatin1(kPassword), QStringLiteral("--session"), setup.session}
                       + setup.options))
        return false;
    // What --redirect sets; both services, as the executable registers them.
    QebCommunicationManager::registerClientType();
    OscarCommunicationManager::registerClientType();
    QebClientSettings settings = QebCommunicationManager::defaultSettings();
    settings.connection.redirectHost = QStringLiteral("127.0.0.1");
    // The ports are asked of the server, which is why the redirect is set only after it started.
    settings.connection.redirectPorts = {_server.redirectPort(0), _server.redirectPort(1)};
    QebCommunicationManager::setDefaultSettings(settings);

    // As the executable: prepared, the login stored (--sign-in), launched.
    _delegate = std::make_unique<KelvorMacOSAppDelegate>();
    if (!setup.notificationBus.isEmpty()) {
        Platform::DBusNotificationSettings notices;
        notices.busAddress = setup.notificationBus;
        _delegate->events().setNotificationBridge(Platform::makeDBusNotificationBridge(notices));
    }
    _defaults = std::make_unique<Platform::UserDefaults>(root + QStringLiteral("/config/defaults.plist"));
    _delegate->setPreferencesStore(std::make_unique<AgentDataHolder>(*_defaults));
    if (setup.beforePrepare)
        setup.beforePrepare(*_delegate);
    _delegate->prepareWindowedLaunch();
    AccountConnection* main = _delegate->manager().mainAccountConnection();
    const QString login = QString::fromLatin1(kLogin);
    main->setUserDomain(login.section(u'@', 1));
    main->setUserName(login.section(u'@', 0, 0));
    main->setRememberUserPassword(true);
    main->setUserPassword(QString::fromLatin1(kPassword));
    if (setup.beforeLaunch)
        setup.beforeLaunch(*_delegate);
    _delegate->applicationDidFinishLaunching();
    if (!setup.waitForList)
        return true;
    // The list slides in once the account is online, its controls moving
    // under the pointer until it has come: a check acts on it afterwards.
    return waitFor([this, &setup] {
        // The account is looked up anew on each round. Being online is not enough: the contact
        // list must also hold the ready contact before the wait for the slide-in begins, which has
        // its own time limit.
        AccountConnection* account = mainAccount();
        return account && account->communicationManager()->connectionState() == CommunicationManager::kStateOnline &&
               contact(setup.readyContact);
    }, 30000) && waitForListShown();
}

AccountConnection* RealApplication::mainAccount() const
{
    return _delegate ? _delegate->manager().mainAccountConnection() : nullptr;
}

const Zorq::AgentContact* RealApplication::contact(const QString& id) const
{
    AccountConnection* main = mainAccount();
    // Null before start(), without a main account, and while the account has no list, so it can be
    // polled at any time.
    return main && main->contactList() ? main->contactList()->findContact(id) : nullptr;
}

void RealApplication::settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Catches what opened after the last timer tick; settle(20), for example, can end before the
    // 40 ms timer fires at all.
    _capture->dismiss();
}

bool RealApplication::waitFor(const std::function<bool()>& done, int ms)
{
    // The limit applied is what limitMs makes of the requested time, not necessarily `ms` itself.
    const int limit = zztest::limitMs(ms);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition met in the last round still counts. `done` is therefore
    // called at least twice and must bear repetition.
    return done();
}

QString RealApplication::pageAnswer(Desktop::ChatDialogViewController& dialog, const QString& script)
{
    // Shared: an answer after the wait must not write to a gone frame.
    auto answer = std::make_shared<std::optional<QString>>();
    dialog.messagesController()->messagesView()->page()->runJavaScript(
        script, [answer](const QVariant& value) { *answer = value.toString(); });
    // The script answers asynchronously, through the event loop run here. A result without a text
    // form ends the wait with an empty string, which callers cannot tell from a timeout.
    waitFor([&] { return answer->has_value(); }, 10000);
    return answer->value_or(QString());
}

QString RealApplication::pageText(Desktop::ChatDialogViewController& dialog)
{
    // A page that has no body yet answers with an empty text instead of a script error.
    return pageAnswer(dialog, QStringLiteral("document.body ? document.body.innerText : ''"));
}

bool RealApplication::waitForListShown(int ms)
{
    return waitFor([this] {
        // The pane is fetched on every round and may be null until the main window has one.
        const IndependentContactListViewController* pane =
            _delegate ? _delegate->mainWindow().contactListViewController() : nullptr;
        return pane && pane->isContactListShown() && !pane->isExchanging();
    }, ms);
}

void RealApplication::trigger(QAction* action)
{
    // When the action opens a dialog with exec(), this call returns only after the capture's timer
    // or the dialog answer has closed it.
    action->trigger();
    settle();
}

QPushButton* RealApplication::buttonTitled(const QWidget& window, const QString& key)
{
    // Compared in the language in use, and exactly; the first match among all nested children
    // wins.
    const QString title = Platform::LocalizedString(key);
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

QWidget* RealApplication::waitForWindow(const QString& objectName, int ms)
{
    QWidget* found = nullptr;
    waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Hidden windows are top-level widgets too, so the name alone does not suffice. If
            // several match in one round, the last one is returned.
            if (w->objectName() == objectName && w->isVisible())
                found = w;
        }
        return found != nullptr;
    }, ms);
    return found;
}

QStringList RealApplication::walkMenu(QMenu* menu, const Skip& skip)
{
    // A triggered command may delete the menu; the guarded pointer then turns null and the walk
    // stops. The signal is emitted by hand because the menu is never actually shown.
    const QPointer<QMenu> guarded = menu;
    return walkMenu(
        [guarded]() -> QMenu* {
            if (guarded)
                Q_EMIT guarded->aboutToShow();
            return guarded;
        },
        skip);
}

QStringList RealApplication::walkMenu(const Opener& open, const Skip& skip)
{
    QStringList walked;
    // Before every item the menus down to it are prepared again, from the
    // top, as when the user opens them: a command may change what they offer.
    const auto prepare = [&open](const QList<int>& path) -> QMenu* {
        // The path holds one item index per level: {2, 0} opens the submenu of the third item,
        // then the submenu of that one's first. Null when a command changed the menus so that the
        // path no longer leads to a submenu.
        QMenu* menu = open();
        for (int index : path) {
            if (!menu || index >= menu->actions().size() || !menu->actions().at(index)->menu())
                return nullptr;
            menu = menu->actions().at(index)->menu();
            Q_EMIT menu->aboutToShow();
        }
        return menu;
    };
    std::function<void(const QList<int>&, const QString&)> walk = [&](const QList<int>& path, const QString& title) {
        QMenu* menu = prepare(path);
        // Counted once, so a menu that grows with each command cannot prolong the walk. If it
        // shrinks from 5 items to 3, the walk of this level ends at index 3.
        const qsizetype count = menu ? menu->actions().size() : 0;
        for (qsizetype i = 0; i < count; ++i) {
            menu = prepare(path);
            if (!menu || i >= menu->actions().size())
                return;
            QAction* item = menu->actions().at(i);
            if (item->isSeparator() || !item->isVisible() || !item->isEnabled())
                continue;
            const QString itemPath = title + QStringLiteral(" > ") + item->text();
            // An item with a submenu is descended into, not triggered, and `skip` is not asked
            // about it.
            if (item->menu()) {
                walk(path + QList<int>{int(i)}, itemPath);
                continue;
            }
            if (skip && skip(item))
                continue;
            // Noted before triggering, and nothing touches the item afterwards, as its command may
            // rebuild the menu and delete it.
            walked << itemPath;
            trigger(item);
        }
    };
    // Opened once just for the title that starts each path; with no menu the result is an empty
    // list.
    QMenu* root = open();
    walk({}, root ? root->title() : QString());
    return walked;
}

}  // namespace apptest
