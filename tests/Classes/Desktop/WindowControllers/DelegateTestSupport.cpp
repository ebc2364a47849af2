/*
 * Builds the application delegate once per test over temporary folders, with the network, idle
 * time, sounds and, unless a test gives bus addresses, the notification and system-event sources
 * replaced by fakes. Launching goes through the same creation step, so whatever a test wants to
 * configure must be set before its first call to either.
 */
#include "DelegateTestSupport.h"

#include "CoreLogic/DataModel/System/IdleTime.h"
#include "Platform/Plist.h"

#include "Classes/Desktop/WindowControllers/MessageEventsHandler.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"

#include <QCoreApplication>
#include <QThread>

namespace wintest {

void nextChatOpenTurn()
{
    // One millisecond past the spacing, so the timer is due when events are processed; sleeping
    // runs no events itself.
    QThread::msleep(MessageEventsHandler::kChatOpenSpacingMs + 1);
    // A turn outside exec(): the due timers fire once each.
    QCoreApplication::processEvents();
}

DelegateFixture::~DelegateFixture()
{
    // The delegate goes first, while the idle provider and the fixture members its hooks capture
    // still exist.
    _delegate.reset();
    // The provider is global and captures this fixture, so it must not outlive it.
    SetIdleTimeProvider({});
}

KelvorMacOSAppDelegate& DelegateFixture::delegate(Layout layout)
{
    // Later calls return the same delegate and ignore their layout argument.
    if (!_delegate) {
        SetIdleTimeProvider([this] { return std::optional<double>(idleSeconds); });
        ApplicationManagerSettings settings;
        settings.dataRoot = dataRoot();
        settings.avatars.cacheFolder = tmp.path() + QStringLiteral("/cache");
        settings.reachabilityTarget = [this](const QString&) { return network.makeTarget(); };
        _delegate = std::make_unique<KelvorMacOSAppDelegate>(std::move(settings));
        auto store = std::make_unique<AgentDataHolder>(defaults());
        store->setClassicLayout(layout.classic);
        _delegate->setPreferencesStore(std::move(store));
        if (notificationBusAddress.isEmpty()) {
            auto fakeBridge = std::make_unique<FakeNotificationBridge>();
            // Kept before the move hands over ownership; it dangles once the delegate is reset.
            bridge = fakeBridge.get();
            _delegate->events().setNotificationBridge(std::move(fakeBridge));
        } else {
            _delegate->events().setNotificationBridge(Platform::makeDBusNotificationBridge({notificationBusAddress}));
        }
        if (!systemEventBuses) {
            auto fakeEvents = std::make_unique<FakeSystemEvents>();
            systemEvents = fakeEvents.get();
            _delegate->events().setSystemEventsSource(std::move(fakeEvents));
        } else {
            _delegate->events().setSystemEventsSource(Platform::makeDBusSystemEventsSource(*systemEventBuses));
        }
        _delegate->events().setSoundHook([this](int type) { sounds << type; });
    }
    return *_delegate;
}

KelvorMacOSAppDelegate& DelegateFixture::launched(Layout layout, bool withLogin)
{
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("1_0"),
                         withLogin ? QStringLiteral("user@zorq.test") : QString());
    KelvorMacOSAppDelegate& d = delegate(layout);
    d.awakeFromNib();
    d.applicationDidFinishLaunching();
    return d;
}

QVariantMap DelegateFixture::writtenDefaults() const
{
    return Platform::Plist::readFile(tmp.path() + QStringLiteral("/defaults.plist")).value.toVariant().toMap();
}

}  // namespace wintest
