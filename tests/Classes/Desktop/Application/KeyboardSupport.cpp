/*
 * Runs openbox, xdotool and xprop as separate processes, so that checks can type, click and
 * activate windows through the X server and read back the window manager's view. X ids are passed
 * as decimal strings, which lets ids from Qt, xdotool and xprop be compared. Window manager and
 * server answer in their own time, so an action is followed by a condition to wait for.
 * EventsOnTheirOwn changes shared settings before the application starts; its named() then returns
 * steps to fire with tests of their arrival, which share one record of earlier counts and so are
 * used one at a time.
 */
#include "KeyboardSupport.h"

#include "Classes/Desktop/Calls/CallRunSupport.h"

#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "CoreLogic/FileSharingServices.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/DesktopCalls.h"
#include "Classes/Desktop/WindowControllers/Statuses/StatusTray.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskMessageTypes.h"
#include "voip/transport/JTransportCore.h"

#include <QApplication>
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QWindow>

namespace kbtest {

// The result of the wait is not looked at: a program that cannot start gives an empty string, so
// callers that search the text simply find nothing.
QString output(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(20000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// execute() blocks until the tool ends and gives a negative number if it could not start or
// crashed, so 0 means that it ran and succeeded.
bool xdotool(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

bool toolsPresent()
{
    for (const char* tool : {"openbox", "xdotool", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    }
    // DISPLAY is only tested for being set; no connection to it is tried here.
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

bool WindowManager::start()
{
    zztest::endWithTest(_process);
    _process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!_process.waitForStarted(10000))
        return false;
    // A started process does not manage windows yet. The root window's property names a window id
    // once a window manager has announced itself, so that is polled up to 200 times. The 50 ms
    // wait serves as the pause between polls and still notices if openbox ends.
    for (int i = 0; i < 200; ++i) {
        if (output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id")))
            return true;
        _process.waitForFinished(50);
    }
    return false;
}

WindowManager::~WindowManager()
{
    // Asked to end first, killed after 5 s. The last wait collects the killed process before the
    // QProcess member is destroyed.
    _process.terminate();
    if (!_process.waitForFinished(5000))
        _process.kill();
    _process.waitForFinished(2000);
}

bool managedId(const QString& id)
{
    // For a window without the property xprop prints a "not found" line instead, so the phrase
    // appears only when WM_STATE is set.
    return output(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")})
        .contains(QLatin1String("window state"));
}

bool managed(const QWidget* window)
{
    // Null and hidden widgets are ruled out before winId(), which would otherwise create a native
    // window just by being asked.
    return window && window->isVisible() && managedId(QString::number(window->winId()));
}

// The widgets come in Qt's order, not in stacking order, so `match` should fit a single window
// where it matters which one is returned.
QWidget* topLevel(const std::function<bool(QWidget*)>& match)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && match(widget))
            return widget;
    }
    return nullptr;
}

QWidget* namedTopLevel(const QString& name)
{
    return topLevel([&](QWidget* w) { return w->objectName() == name; });
}

QList<QWidget*> shownWindows()
{
    QList<QWidget*> shown;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip &&
            !IsStatusTrayWindow(*window))
            shown << window;
    }
    return shown;
}

bool activate(RealApplication& app, QWidget* window)
{
    // Two waits are needed: --sync holds xdotool until the window manager has switched windows,
    // but Qt learns of it through its own events, which have still to be processed. A null window
    // gives false without running anything.
    return window &&
           xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())}) &&
           app.waitFor([&] { return QApplication::activeWindow() == window; });
}

bool pressKeys(const QString& keys)
{
    // No window is named, so the keys go to whichever one has the keyboard. True means that
    // xdotool sent them, not that the application has seen them.
    return xdotool({QStringLiteral("key"), keys});
}

bool pressKeysAndWait(const QString& keys)
{
    const bool pressed = pressKeys(keys);
    QGuiApplication::sync();
    return pressed;
}

bool clickThroughX(const QWidget* widget)
{
    // The click lands on whatever is on top at that point, so a covered widget does not get it. A
    // 100 by 40 widget with its corner at (200, 300) has its centre at (49, 19) and is clicked at
    // (249, 319).
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}) &&
           xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QString activeWindowId()
{
    return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
}

QString describeWindow(const QString& id)
{
    for (QWindow* window : QGuiApplication::allWindows()) {
        // handle() is tested first because winId() would create a platform window for a QWindow
        // that has none. The three-argument arg() fills all places in one pass, so a title
        // containing "%3" is left as it is.
        if (window->handle() && QString::number(window->winId()) == id)
            return QStringLiteral("%1 \"%2\" (%3)").arg(QString::fromLatin1(window->metaObject()->className()),
                                                         window->title(), window->objectName());
    }
    return QStringLiteral("X window ") + id;
}

QStringList stackingOrder()
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400007, 0x600003"
    const QString line =
        output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    // The line above gives "4194311" and "6291459", the form QString::number(winId()) has. If the
    // property is not set, the output has no '#', the section is empty and so is the list.
    QStringList ids;
    for (const QString& hex : line.section(u'#', 1).split(u',', Qt::SkipEmptyParts))
        ids << QString::number(hex.trimmed().toULongLong(nullptr, 16));
    return ids;
}

bool windowManagerCaughtUp(RealApplication& app)
{
    // xdotool has its own connection, and X keeps requests in order only within one connection.
    // The application's requests therefore have to be out before xdotool's is made.
    QGuiApplication::sync();
    // It handles requests in order, and a change of the number of desktops shows when it is done.
    static int round = 0;
    // The number alternates 3, 2, 3, 2 over the calls, so that each request differs from the one
    // before. Asking for the same number twice would be fulfilled at once and prove nothing.
    const QString desktops = QString::number(2 + ++round % 2);
    return xdotool({QStringLiteral("set_num_desktops"), desktops}) &&
           app.waitFor([&] { return output(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}).trimmed() == desktops; });
}

QList<QPair<QString, QString>> sentMessages(RealApplication& app)
{
    QList<QPair<QString, QString>> sent;
    for (const QJsonObject& e : app.server().events(QStringLiteral("decoded"))) {
        if (e[QLatin1String("type")].toInteger() != Qeb::VESK_CS_MESSAGE)
            continue;
        const QJsonObject fields = e[QLatin1String("fields")].toObject();
        // A packet without this field reads as 0 and is kept as a message.
        if (fields[QLatin1String("multichat_type")].toInteger() != 0)
            continue;
        sent.append({fields[QLatin1String("to")].toString(), fields[QLatin1String("text")].toString()});
    }
    return sent;
}

bool serverCaughtUp(RealApplication& app)
{
    // It asks about someone nobody asked about: a chat may have asked for its
    // contact's profile already, and a profile still unanswered is not asked
    // for again.
    static int barriers = 0;
    const auto requests = [&] { return app.server().packets(Qeb::VESK_CS_WP_REQUEST).size(); };
    // Counted before the request is made, so that its arrival raises the number above this one.
    const size_t before = requests();
    Zorq::AgentContact nobody;
    nobody.setEmail(QStringLiteral("barrier%1@zorq.test").arg(++barriers));
    app.mainAccount()->communicationManager()->requestContactInfo(nobody);
    return app.waitFor([&] { return requests() > before; });
}

qsizetype historyCount(RealApplication& app, const QString& contactId)
{
    const ChatHistoryLease history(*app.mainAccount(), contactId);
    // 0 stands both for an empty history and for a lease that holds none.
    return history ? history->count() : 0;
}

IndependentChatManagerViewController* chatsHost(KelvorMacOSAppDelegate& d)
{
    // The pane inside the main window is preferred; the separate chat window is asked only when
    // there is no such pane.
    if (IndependentChatManagerViewController* pane = d.mainWindow().chatManagerViewController())
        return pane;
    ChatManagerWindowController* window = d.windows().mainChatWindowController();
    return window ? window->chatManagerViewController() : nullptr;
}

RealApplication::ServerSetup peersIn(bool classicLayout, bool windowPerChat, const QStringList& others)
{
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:peers");
    for (const QString& peer : QStringList{kAnna, kIvan} + others)
        setup.options << QStringLiteral("--peer") << peer;
    setup.readyContact = kAnna;
    // Captured by copy, since this runs after peersIn has returned and its parameters are gone.
    setup.beforePrepare = [=](KelvorMacOSAppDelegate& d) {
        d.manager().dataHolder().setClassicLayout(classicLayout);
        d.manager().dataHolder().setUseStandaloneChatDialogs(windowPerChat);
    };
    return setup;
}

// ---- the events ----

struct EventsOnTheirOwn::Parts {
    // Taken when Parts is made, in the constructor's initializer list, so before the body replaces
    // the defaults; the destructor puts these values back.
    QebClientSettings settingsBefore = QebCommunicationManager::defaultSettings();
    FileSharingSettings filesBefore = FileSharingSettings::current();
    calltest::HeadlessPeer caller;
    // Null until named() is called, and until then ringingWindow() returns null.
    KelvorMacOSAppDelegate* d = nullptr;
};

EventsOnTheirOwn::EventsOnTheirOwn() : _parts(std::make_unique<Parts>())
{
    // Both sides of the call on this machine: loopback candidates only.
    JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
    // A lost connection comes back at once.
    QebClientSettings settings = _parts->settingsBefore;
    settings.timings.reconnectDelay = 0.1;
    QebCommunicationManager::setDefaultSettings(settings);
    // A received file link resolves against a port nobody listens on.
    FileSharingSettings files = _parts->filesBefore;
    files.host = QStringLiteral("127.0.0.1:1");
    files.resolveDelayMs = 0;
    FileSharingSettings::setCurrent(files);
}

EventsOnTheirOwn::~EventsOnTheirOwn()
{
    // The settings are shared by the whole process, so test values left in place would reach
    // applications started by later tests.
    QebCommunicationManager::setDefaultSettings(_parts->settingsBefore);
    FileSharingSettings::setCurrent(_parts->filesBefore);
}

void EventsOnTheirOwn::addTo(RealApplication::ServerSetup& setup, const QStringList& sessionsAfterDrops)
{
    // The caller may already be among the peers given to peersIn and is not listed twice.
    if (!setup.options.contains(kCaller))
        setup.options << QStringLiteral("--peer") << kCaller;
    // The sessions are used up in the order given. The caller's comes first here, so the ringing
    // call has to be fired before any event that drops the connection, or the application would
    // take that session when it returns.
    setup.options << QStringLiteral("--birthday")
                  << kIvan + QLatin1Char('=') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                  << QStringLiteral("--session") << QStringLiteral("ack,clist:peers");
    for (const QString& session : sessionsAfterDrops)
        setup.options << QStringLiteral("--session") << session;
}

QWidget* EventsOnTheirOwn::ringingWindow() const
{
    auto* helper = _parts->d ? _parts->d->calls().incomingCalls() : nullptr;
    return helper && helper->windowController() ? helper->windowController()->window() : nullptr;
}

QString EventsOnTheirOwn::state(RealApplication& app) const
{
    // The caller's output and the log lines go in last and together, so a "%1" inside them is not
    // mistaken for a place to fill.
    return QStringLiteral("connections %1, connected %2, Ivan's messages %3\n%4%5")
        .arg(app.server().events(QStringLiteral("connect")).size())
        .arg(app.mainAccount()->isConnected())
        .arg(historyCount(app, kIvan))
        .arg(QString::fromStdString(_parts->caller.tail()), QString::fromStdString(callLines(app)));
}

std::string callLines(RealApplication& app)
{
    QStringList lines;
    for (const QString& line : app.log()) {
        if (line.contains(QLatin1String("call"), Qt::CaseInsensitive) || line.contains(QLatin1String("VoIP")))
            lines << line;
    }
    for (const QJsonObject& event : app.server().events()) {
        const QString kind = event.value(QStringLiteral("event")).toString();
        // The call packets each way: invitation, answer, session request and session.
        const int type = event.value(QStringLiteral("type")).toInt();
        // A value without a type reads as 0 and matches none of these. Events named for a call, or
        // "connect", are kept whatever their type; "packet" and "sent" need one of the four.
        const bool callPacket = type == 0x1059 || type == 0x1060 || type == 0x1097 || type == 0x1098;
        if (kind.contains(QLatin1String("call")) || kind == QLatin1String("connect") ||
            ((kind == QLatin1String("packet") || kind == QLatin1String("sent")) && callPacket))
            lines << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    }
    return QStringLiteral("the application's call lines and the server's events:\n%1\n")
        .arg(lines.mid(std::max<qsizetype>(0, lines.size() - 80)).join(u'\n'))
        .toStdString();
}

// Builds the whole table, then copies out the chosen rows. The functions in them refer to the
// application, its delegate and this object, so they must not be called once any of these is gone.
// Several arrival tests ask whether something exists, such as a chat, and hold from the start if
// an earlier event already made it.
std::vector<EventOnItsOwn> EventsOnTheirOwn::named(RealApplication& app, const QStringList& names)
{
    KelvorMacOSAppDelegate& d = app.delegate();
    _parts->d = &d;
    const QString accountId = app.mainAccount()->accountConnectionId();
    // Looks the host up at each call, so it can be asked before there is any host or chat, and
    // gives null until then.
    const auto chatOf = [&d, accountId](const QString& id) -> ChatTabDialog* {
        IndependentChatManagerViewController* host = chatsHost(d);
        return host ? host->dialogForFullId(TabBarItemContactData::fullIdOf(accountId, id)) : nullptr;
    };
    const auto connections = [&app] { return app.server().events(QStringLiteral("connect")).size(); };
    // The list sent again brings no new contacts to look for, so its arrival is read from the
    // application's log.
    const auto listsTaken = [&app] {
        const QStringList& log = app.log();
        return std::count_if(log.begin(), log.end(), [](const QString& line) { return line.contains(QLatin1String("contact list of")); });
    };
    // What there was when the event was fired, for what arrives against it.
    struct Before {
        std::size_t connections = 0;
        qsizetype messages = 0;
        qsizetype lists = 0;
    };
    // One record for all rows, held by shared_ptr because the functions outlive this call. Firing
    // an event overwrites the counts, so the arrival of the previous one has to be checked first.
    auto before = std::make_shared<Before>();
    const auto play = [&app](const QString& step) { return [&app, step] { app.server().play(step); }; };
    const auto playCounting = [&app, before](const QString& id, const QString& step) {
        return [&app, before, id, step] {
            // Counted before the step is played; a message that came in between would otherwise be
            // part of the old count and never show as new.
            before->messages = historyCount(app, id);
            app.server().play(step);
        };
    };
    const auto moreMessages = [&app, before](const QString& id) {
        return [&app, before, id] { return historyCount(app, id) > before->messages; };
    };
    const auto drop = [&app, connections, before] {
        before->connections = connections();
        // Ivan's messages are counted along with the connections because the same drop also serves
        // the row that waits for offline messages.
        before->messages = historyCount(app, kIvan);
        app.server().play(QStringLiteral("drop"));
    };
    const auto signedInAgain = [&app, connections, before] {
        // The new connection is asked for first: right after the drop the account may still count
        // as connected, and isConnected() alone could then be true of the old connection. The
        // contact list is waited for last, once the account is back.
        return connections() > before->connections && app.mainAccount()->isConnected() && app.waitForListShown(1);
    };
    VOIPSession& session = VOIPSession::sharedInstance();
    calltest::HeadlessPeer& caller = _parts->caller;
    const std::vector<EventOnItsOwn> all = {
        {"a message in an open chat", playCounting(kAnna, QStringLiteral("incoming:from:0:anna@zorq.test:are you there")),
         moreMessages(kAnna)},
        {"a message opening a chat", play(QStringLiteral("incoming:from:0:ivan@zorq.test:how are you")),
         [chatOf] { return chatOf(kIvan) != nullptr; }},
        {"a stranger's message", play(QStringLiteral("incoming:from:0:stranger@zorq.test:cheap offer")),
         [chatOf] { return chatOf(kStranger) != nullptr; }},
        {"a conference message", play(QStringLiteral("incoming:conf:%1:ivan@zorq.test:hello all").arg(kConference)),
         [chatOf] { return chatOf(kConference) != nullptr; }},
        {"a ringing call",
         [&app, &caller] {
             // The caller is left running for "a missed call", which ends this process and so has
             // to follow this event. Ringing has arrived when the session rings, its window exists
             // and the window manager has taken it in; a missed call when the session is idle
             // again and the caller's history has an entry.
             caller.start(QString::fromLatin1(ZZ_ZORQ), app, kCaller,
                          {QStringLiteral("--call"), kLogin, QStringLiteral("--call-seconds"), QStringLiteral("60")});
         },
         [this, &session] { return session.state() == CallState::Ringing && ringingWindow() && managed(ringingWindow()); }},
        {"a missed call", [&caller] { caller.terminate(); },
         [&app, &session] { return session.state() == CallState::Idle && historyCount(app, kCaller) > 0; }},
        {"an authorization request", play(QStringLiteral("incoming:from:0x8:asker@zorq.test:please add me")),
         [chatOf] { return chatOf(kAsker) != nullptr; }},
        {"a conference invitation", play(QStringLiteral("incoming:invite:%1:ivan@zorq.test").arg(kInvitation)),
         [chatOf] { return chatOf(kInvitation) != nullptr; }},
        {"the birthday reminder",
         // The profile refresh the account runs a minute after signing in finds the birthday.
         [&app] { app.mainAccount()->communicationManager()->requestContactInfo(*app.contact(kIvan)); },
         [] {
             const QList<QWidget*> windows = QApplication::topLevelWidgets();
             // The reminder is recognised by its object name among all top-level widgets; whether
             // it is visible is not asked.
             return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
                 return w->objectName() == QLatin1String("BirthdayWindowController");
             });
         }},
        {"a file offer", playCounting(kAnna, QStringLiteral("incoming:from:0:anna@zorq.test:http://127.0.0.1:1/get/a1b2c3")),
         moreMessages(kAnna)},
        {"a list change",
         [&app, before, listsTaken] {
             before->lists = listsTaken();
             app.server().play(QStringLiteral("clist:peers"));
         },
         [before, listsTaken] { return listsTaken() > before->lists; }},
        {"offline messages at sign-in", drop, [signedInAgain, moreIvan = moreMessages(kIvan)] { return signedInAgain() && moreIvan(); }},
        {"a reconnect", drop, signedInAgain},
        // The application stays signed out, its login window asking again.
        {"a refused sign-in", drop,
         [&d, connections, before, accountId] {
             // The login window counts only together with a connection made since the drop, which
             // shows that signing in was tried again.
             return connections() > before->connections &&
                    d.windows().findWindowControllerForAccount(accountId, QString::fromLatin1(AccountWindows::kLoginWindow));
         }},
    };
    std::vector<EventOnItsOwn> chosen;
    for (const QString& name : names) {
        // The result follows the order of `names`, and a name given twice yields its event twice.
        const auto it = std::find_if(all.begin(), all.end(), [&](const EventOnItsOwn& e) { return name == QLatin1String(e.name); });
        EXPECT_NE(it, all.end()) << "no event " << name.toStdString();
        // EXPECT_NE records the failure and carries on, so an unknown name must be skipped here
        // instead of reading past the end; the other events are still returned.
        if (it != all.end())
            chosen.push_back(*it);
    }
    return chosen;
}

}  // namespace kbtest
