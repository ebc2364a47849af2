// The client's entry point: windowed where a display is available, else
// headless with the user-interface hooks logged. Either way one instance runs
// per data folder, the stored main account is connected, and on quit,
// SIGTERM, SIGINT or SIGHUP everything is stopped at once and written before
// the process ends.
#include "FileReachabilityTarget.h"
#include "HeadlessCallHooks.h"
#include "HeadlessApplicationManager.h"
#include "OscarOptions.h"
#include "ReopenChannel.h"

#include "Classes/Desktop/FileSharing/FileSharingManager.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatWebEngineSetup.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/Calls/CallLayer.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "OscarClient/OscarCommunicationManager.h"

#include "Platform/Bundle.h"
#include "Platform/LeakCheck.h"
#include "Platform/SignalQuit.h"
#include "Platform/SingleInstance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// The checked command line, filled once by parseOptions and only read afterwards. An empty string
// means that the option was not given.
struct Options {
    bool windowed = false;
    QString redirectHost;
    // Holds one or two ports whenever redirectHost is set through a valid option.
    QList<quint16> redirectPorts;
    QString signIn;
    QString fakeNetworkFile;
    QString oscarSignIn;
    HeadlessCallHooks::Settings callHooks;
};

// "HOST:PORT" or "HOST:PORT,PORT"; false for anything else.
bool parseRedirect(const QString& text, Options& options)
{
    // "host:443" gives one port and "host:443,5190" two. "host:" fails because its single empty
    // part is no number, and a third port fails at the final size check. On failure the options
    // may be partly filled, so the caller must drop them.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    options.redirectHost = text.left(colon);
    for (const QString& part : text.mid(colon + 1).split(u',')) {
        bool ok = false;
        const uint port = part.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return false;
        options.redirectPorts.append(quint16(port));
    }
    return options.redirectPorts.size() <= 2;
}

std::optional<Options> parseOptions(const QCoreApplication& app)
{
    // An empty result means the reason is already on stderr, and main then returns 2.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Instant-messaging client."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption redirect(QStringLiteral("redirect"),
                                      QStringLiteral("The own service's redirect server, HOST:PORT[,PORT]."),
                                      QStringLiteral("host:port"));
    const QCommandLineOption signIn(
        QStringLiteral("sign-in"),
        QStringLiteral("Stores LOGIN (name@domain) as the main account's login, with the password from the "
                       "environment variable ZORQ_PASSWORD, and remembers both."),
        QStringLiteral("login"));
    const QCommandLineOption fakeNetwork(
        QStringLiteral("network-file"),
        QStringLiteral("For tests: the network counts as up while FILE holds \"up\" (instead of the routes)."),
        QStringLiteral("file"));
    // Read before the application object exists (wantsWindows); listed here for --help.
    const QCommandLineOption windowed(QStringLiteral("windowed"), QStringLiteral("Shows the windows."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Runs without windows, logging to the terminal."));
    const QCommandLineOption answerCalls(QStringLiteral("answer-calls"),
                                         QStringLiteral("For tests, headless only: answers every incoming call."));
    const QCommandLineOption answerAfter(
        QStringLiteral("answer-after"),
        QStringLiteral("With --answer-calls: answers a call once it rang this many milliseconds (default 0)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption callContact(
        QStringLiteral("call"), QStringLiteral("For tests, headless only: calls CONTACT of the main account once it is "
                                               "online, and hangs up --call-seconds after the media flows."),
        QStringLiteral("contact"));
    const QCommandLineOption callSeconds(QStringLiteral("call-seconds"),
                                         QStringLiteral("How long a --call lasts (default 5)."), QStringLiteral("n"),
                                         QStringLiteral("5"));
    const QCommandLineOption callCount(QStringLiteral("call-count"),
                                       QStringLiteral("How many --call calls, one after the other (default 1)."),
                                       QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption callRelayOnly(QStringLiteral("call-relay-only"),
                                           QStringLiteral("For tests, headless only: calls gather relay candidates only."));
    const QCommandLineOption callAllNetworks(
        QStringLiteral("call-all-networks"),
        QStringLiteral(
            "For tests, headless only: calls gather on the networks a user's calls do, not the loopback's."));
    const QCommandLineOption sendVideo(QStringLiteral("send-video"),
                                       QStringLiteral("For tests, headless only: calls answered or placed send the "
                                                      "camera's picture (the test pattern where there is no camera)."));
    parser.addOptions({redirect, signIn, fakeNetwork, windowed, headless, answerCalls, answerAfter, callContact,
                       callSeconds, callCount, callRelayOnly, callAllNetworks, sendVideo});
    // These have to be known before the parser runs, which would otherwise reject them as unknown
    // options.
    OscarOptions::add(parser);
    // Ends the process by itself for --help, --version and unknown options. That happens before
    // the instance lock is taken, so --help also works beside a running instance.
    parser.process(app);

    Options options;
    if (parser.isSet(redirect) && !parseRedirect(parser.value(redirect), options)) {
        std::fprintf(stderr, "zorq: --redirect wants HOST:PORT or HOST:PORT,PORT\n");
        return std::nullopt;
    }
    options.signIn = parser.value(signIn);
    // storeLogin splits at the "@" without looking again whether there is one, so this check has
    // to stay ahead of it.
    if (!options.signIn.isEmpty() && !options.signIn.contains(u'@')) {
        std::fprintf(stderr, "zorq: --sign-in wants name@domain\n");
        return std::nullopt;
    }
    options.fakeNetworkFile = parser.value(fakeNetwork);
    // Not just a check: it also sets the driver's default settings, which is why it belongs here,
    // before any account exists.
    if (!OscarOptions::apply(parser))
        return std::nullopt;
    options.oscarSignIn = OscarOptions::signInLogin(parser);
    // Taken from the application object that main made, not from the options again, so it cannot
    // disagree with the choice of wantsWindows.
    options.windowed = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    options.callHooks.answer = parser.isSet(answerCalls);
    options.callHooks.callContact = parser.value(callContact);
    options.callHooks.sendVideo = parser.isSet(sendVideo);
    options.callHooks.relayOnly = parser.isSet(callRelayOnly);
    options.callHooks.allNetworks = parser.isSet(callAllNetworks);
    bool countOk = false;
    // Without the option the parser gives its default "1", so the conversion fails only for text
    // the user typed. The same holds for the two numbers below with their defaults "0" and "5".
    options.callHooks.callCount = parser.value(callCount).toInt(&countOk);
    if (!countOk || options.callHooks.callCount < 1 || options.callHooks.callCount > 1000) {
        std::fprintf(stderr, "zorq: --call-count wants a number of calls up to 1000\n");
        return std::nullopt;
    }
    bool answerAfterOk = false;
    options.callHooks.answerAfterMs = parser.value(answerAfter).toInt(&answerAfterOk);
    // Zero is allowed and makes the hooks answer at once, without a timer.
    if (!answerAfterOk || options.callHooks.answerAfterMs < 0 || options.callHooks.answerAfterMs > 60000) {
        std::fprintf(stderr, "zorq: --answer-after wants a number of milliseconds up to 60000\n");
        return std::nullopt;
    }
    bool secondsOk = false;
    options.callHooks.holdSeconds = parser.value(callSeconds).toInt(&secondsOk);
    // Zero hangs up as soon as media flows. The upper limit also keeps the later conversion to
    // milliseconds small: 3600 seconds become 3,600,000, well within an int.
    if (!secondsOk || options.callHooks.holdSeconds < 0 || options.callHooks.holdSeconds > 3600) {
        std::fprintf(stderr, "zorq: --call-seconds wants a number of seconds up to 3600\n");
        return std::nullopt;
    }
    // The hooks are created only in runHeadless, so a windowed run would silently ignore these
    // options. The check covers the two that enable the hooks; --send-video and the other
    // modifiers do nothing alone and pass.
    if (options.windowed && options.callHooks.enabled()) {
        std::fprintf(stderr, "zorq: --answer-calls and --call run headless only\n");
        return std::nullopt;
    }
    return options;
}

void applyRedirect(const Options& options)
{
    if (options.redirectHost.isEmpty())
        return;
    // Starts from the current defaults so that only the redirect fields change. This must run
    // before the accounts are made, which is why main calls it ahead of both run functions.
    QebClientSettings settings = QebCommunicationManager::defaultSettings();
    settings.connection.redirectHost = options.redirectHost;
    // Both places are filled even when one port was given: "host:443" leads to 443 and 443,
    // "host:443,5190" to 443 and 5190.
    settings.connection.redirectPorts = {options.redirectPorts.value(0), options.redirectPorts.value(1, options.redirectPorts.value(0))};
    QebCommunicationManager::setDefaultSettings(settings);
}

// What the login window does in the windowed application.
bool storeLogin(AccountConnection& main, const QString& login)
{
    const QString password = qEnvironmentVariable("ZORQ_PASSWORD");
    if (password.isEmpty()) {
        std::fprintf(stderr, "zorq: --sign-in needs the password in ZORQ_PASSWORD\n");
        return false;
    }
    // The first "@" splits the login, so "name@domain" gives the name "name" and the domain
    // "domain". parseOptions has made sure that there is one.
    const qsizetype at = login.indexOf(u'@');
    // The domain first: a name alone would make a folder for a login that is never used.
    main.setUserDomain(login.mid(at + 1));
    main.setUserName(login.left(at));
    main.setRememberUserPassword(true);
    main.setUserPassword(password);
    return true;
}

// Windows where a display is available: a display server named in the
// environment, unless told to draw offscreen; the options decide first.
bool wantsWindows(int argc, char** argv)
{
    // Scans the raw arguments because the answer decides which application class is created, and
    // the parser needs that object first. The first match wins: "--headless --windowed" runs
    // headless.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--headless" || arg == "-headless")
            return false;
        if (arg == "--windowed" || arg == "-windowed")
            return true;
    }
    // A variable that is set but empty counts as no display.
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // This applies only when neither option was found, so --windowed still gives windows with the
    // offscreen platform.
    return display && qgetenv("QT_QPA_PLATFORM") != "offscreen";
}

ApplicationManagerSettings managerSettings(const Options& options)
{
    ApplicationManagerSettings settings;
    if (!options.fakeNetworkFile.isEmpty()) {
        // The lambda keeps its own copy of the path, so it does not depend on the options object
        // staying alive. It ignores the name it is called with: every target watches the same
        // file.
        settings.reachabilityTarget = [file = options.fakeNetworkFile](const QString&) {
            return std::make_unique<FileReachabilityTarget>(file);
        };
    }
    return settings;
}

int runHeadless(const Options& options)
{
    // Locals are destroyed in reverse order, so the hooks go first, then the call layer, then the
    // manager. Keep the declarations in this order, since the hooks refer to the call session and
    // to the manager.
    HeadlessApplicationManager manager(managerSettings(options));
    manager.setDataHolder(std::make_unique<AgentDataHolder>());
    // Before the accounts: their clients hand invitations to the call session.
    CallLayer calls;
    qInfo("zorq: started headless (pid %lld), data in %s", static_cast<long long>(QCoreApplication::applicationPid()),
          qUtf8Printable(DataRootPath()));
    // Runs while the event loop is ending. On a normal quit terminate is therefore called here and
    // again after exec, so it has to tolerate a second call. The early returns below never enter
    // the loop and do not come through here.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [&manager] {
        qInfo("zorq: stopping (signal %d)", Platform::lastQuitSignal());
        manager.terminate();
    });
    // Comes before storeLogin, which uses the main account connection without checking it for
    // null.
    manager.initializeMembers();
    if (!options.signIn.isEmpty() && !storeLogin(*manager.mainAccountConnection(), options.signIn))
        return 2;
    if (!options.oscarSignIn.isEmpty() && !OscarOptions::storeProfile(manager, options.oscarSignIn))
        return 2;
    // Created before launch so that the hooks already observe the call state when the account
    // starts to connect. The account is looked up again at each attempt to call, so no pointer to
    // it is kept.
    std::unique_ptr<HeadlessCallHooks> callHooks;
    if (options.callHooks.enabled())
        callHooks = std::make_unique<HeadlessCallHooks>(
            calls.session(), [&manager] { return manager.mainAccountConnection(); }, options.callHooks);
    // Login and profile are stored by now, because launch connects the main account only if it
    // finds credentials and otherwise asks for a login.
    manager.launch();
    const int rc = QCoreApplication::exec();
    // Stops the hooks' timers and removes their observer while the call session they refer to
    // still exists.
    callHooks.reset();
    manager.terminate();
    qInfo("zorq: stopped");
    return rc;
}

int runWindowed(const Options& options)
{
    // Declared ahead of the reopen listener, whose handler refers to it, so that the listener is
    // destroyed first.
    KelvorMacOSAppDelegate delegate(managerSettings(options));
    delegate.prepareWindowedLaunch();
    qInfo("zorq: started (pid %lld), data in %s", static_cast<long long>(QCoreApplication::applicationPid()),
          qUtf8Printable(DataRootPath()));
    // As in the headless run, the stop is requested here and once more after exec, so the delegate
    // must accept being told twice.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [&delegate] {
        delegate.applicationWillTerminate();
    });
    // Stored between preparing and finishing the launch: the main account has to exist already,
    // and the credentials have to be there before the launch goes on.
    if (!options.signIn.isEmpty() && !storeLogin(*delegate.manager().mainAccountConnection(), options.signIn))
        return 2;
    if (!options.oscarSignIn.isEmpty() && !OscarOptions::storeProfile(delegate.manager(), options.oscarSignIn))
        return 2;
    delegate.applicationDidFinishLaunching();
    // A second start brings this one forward, as a click on its launcher would.
    ReopenListener reopen(ReopenChannelName(DataRootPath()), [&delegate] {
        qInfo("zorq: reopen");
        delegate.applicationShouldHandleReopen(true);
    });
    // Not fatal, since the instance lock still keeps a second start out. That start then gets no
    // answer and ends with the message that another instance is in use.
    if (!reopen.listen())
        qWarning("zorq: a second start cannot reach this instance");
    const int rc = QCoreApplication::exec();
    delegate.applicationWillTerminate();
    qInfo("zorq: stopped");
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    // Contact-list views copy and free whole lists on every rebuild.
    KeepFreedHeapMemoryForReuse();
    // Owned by main, so the application object outlives everything the run functions create,
    // including their windows and timers.
    std::unique_ptr<QCoreApplication> app;
    // The class chosen here settles the mode for the whole run, because parseOptions later tests
    // whether the object is a QApplication.
    if (wantsWindows(argc, argv)) {
        // Window placement, full screen and shaking need positions, which only
        // X windows have (XWayland serves under Wayland).
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        // Stays ahead of the QApplication, because Qt WebEngine needs its setup done before that
        // object exists.
        Desktop::prepareChatWebEngine();
        app = std::make_unique<QApplication>(argc, argv);
    }
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane Zurur"));
    // Every text shown, in the windows or the log, comes from the tables of the user's language.
    Platform::Bundle::mainBundle().setLanguage(Platform::Bundle::interfaceLanguageOfSystem());
    qInfo("zorq: interface language %s", qUtf8Printable(Platform::Bundle::mainBundle().language()));
    // Name and version are set before the options are parsed, since --version prints them and ends
    // the process there.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));
    const std::optional<Options> options = parseOptions(*app);
    if (!options)
        return 2;

    // Two instances would interleave writes to the same account files.
    Platform::SingleInstance instance(DataRootPath());
    // The exit codes differ by cause: 2 for unusable options or a login that could not be stored,
    // 1 when the lock is not available, and 0 when the running instance took over the request.
    switch (instance.acquire()) {
    case Platform::SingleInstance::Result::Acquired:
        break;
    case Platform::SingleInstance::Result::HeldByAnotherInstance:
        // Only a windowed start asks the running instance to come forward. A headless instance has
        // no listener, so the request fails and this start falls through to the message and code
        // 1, as a headless second start does directly.
        if (options->windowed && SendReopen(ReopenChannelName(DataRootPath()))) {
            std::fprintf(stderr, "zorq: brought the running instance (pid %lld) forward\n",
                         static_cast<long long>(instance.holderPid()));
            return 0;
        }
        std::fprintf(stderr, "zorq: another instance (pid %lld) uses %s\n", static_cast<long long>(instance.holderPid()),
                     qUtf8Printable(DataRootPath()));
        return 1;
    case Platform::SingleInstance::Result::Failed:
        std::fprintf(stderr, "zorq: cannot lock %s: %s\n", qUtf8Printable(instance.lockFilePath()),
                     qUtf8Printable(instance.errorString()));
        return 1;
    }
    Platform::installQuitOnSignals();
    CallLayer::prepareLibrary();

    // Both client types and the redirect settings are in place before a run function creates the
    // manager and its accounts.
    QebCommunicationManager::registerClientType();
    OscarCommunicationManager::registerClientType();
    applyRedirect(*options);
    Desktop::FileSharingManager::sharedManager();  // before any account registers it
    // The manager or delegate is local to the function called, so it is already destroyed on
    // return, and the flush below also takes in lines logged during its destruction.
    const int rc = options->windowed ? runWindowed(*options) : runHeadless(*options);
    // The stop's lines are in the file before anything else is torn down.
    Logger::sharedInstance().flush();
    Platform::keepLibrariesLoadedForLeakCheck();
    return rc;
}
