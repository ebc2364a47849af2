/*
 * Turns D-Bus signals from screen savers and from logind into calls of the handlers in
 * SystemEventsSource. The constructor opens the buses, subscribes, and takes a logind delay
 * inhibitor; the slots then run whichever handler is set. The inhibitor is a file descriptor: it
 * is held until releaseSleepDelay() drops it, normally in answer to willSleep, and taken again on
 * wake.
 */
#include "Platform/DBusSystemEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QUuid>

namespace Platform {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kLoginSession = "org.freedesktop.login1.Session";

// QObject has to stay the first base, as moc requires. Because Q_OBJECT stands in a .cpp file, the
// .moc include at the end is needed too.
class DBusSystemEventsSource final : public QObject, public SystemEventsSource {
    Q_OBJECT
public:
    explicit DBusSystemEventsSource(const DBusSystemEventsSettings& settings)
        : _applicationName(settings.applicationName),
          _session(openBus(settings.sessionBusAddress, QDBusConnection::SessionBus)),
          _system(openBus(settings.systemBusAddress, QDBusConnection::SystemBus)),
          _ownSession(!settings.sessionBusAddress.isEmpty()),
          _ownSystem(!settings.systemBusAddress.isEmpty())
    {
        // Desktops announce through either name, some through both: only changes count.
        for (const auto& [service, path] : {std::pair{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                                            std::pair{"org.freedesktop.ScreenSaver", "/ScreenSaver"},
                                            std::pair{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}}) {
            // The empty service name accepts the signal from whichever process sends it; only
            // path, interface and signal name are matched.
            _session.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(service),
                             QStringLiteral("ActiveChanged"), this, SLOT(onActiveChanged(bool)));
        }
        // Lock and Unlock come from the session objects under the manager's path.
        _system.connect(QString::fromLatin1(kLogin), QString(), QString::fromLatin1(kLoginSession),
                        QStringLiteral("Lock"), this, SLOT(onLock()));
        _system.connect(QString::fromLatin1(kLogin), QString(), QString::fromLatin1(kLoginSession),
                        QStringLiteral("Unlock"), this, SLOT(onUnlock()));
        _system.connect(QString::fromLatin1(kLogin), QString::fromLatin1(kLoginPath),
                        QString::fromLatin1(kLoginManager), QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
        // Taken at start, since logind waits only for inhibitors that are already held when sleep
        // begins. This may block for up to the call's timeout.
        takeSleepDelay();
    }

    ~DBusSystemEventsSource() override
    {
        // Qt keeps a named connection open until it is disconnected by name. The shared buses may
        // have other users in the process and are left alone.
        if (_ownSession)
            QDBusConnection::disconnectFromBus(_session.name());
        if (_ownSystem)
            QDBusConnection::disconnectFromBus(_system.name());
    }

    // Dropping the last copy of the descriptor closes it, which is how logind learns of the
    // release. Calling this again does nothing.
    void releaseSleepDelay() override { _sleepDelay = QDBusUnixFileDescriptor(); }

    bool holdsSleepDelay() const { return _sleepDelay.isValid(); }

private slots:
    void onActiveChanged(bool active)
    {
        // One change may arrive through several subscriptions: true, true, false starts once and
        // stops once. A first false is dropped as well.
        if (active == _saverActive)
            return;
        _saverActive = active;
        call(active ? screenSaverStarted : screenSaverStopped);
    }

    void onLock() { call(screenLocked); }
    void onUnlock() { call(screenUnlocked); }

    void onPrepareForSleep(bool sleeping)
    {
        if (sleeping) {
            // The delay is still held while the handler runs, so it can finish its work before
            // releasing.
            call(willSleep);
            return;
        }
        // Taken before didWake, so that a sleep following at once is delayed too. If the old delay
        // was never released, it is simply kept.
        takeSleepDelay();
        call(didWake);
    }

private:
    static QDBusConnection openBus(const QString& address, QDBusConnection::BusType type)
    {
        if (address.isEmpty())
            return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
        // connectToBus() returns the existing connection for a known name, so a unique name keeps
        // one source's destructor from cutting off another.
        return QDBusConnection::connectToBus(address, QStringLiteral("zz-system-events-") +
                                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    static void call(const std::function<void()>& handler)
    {
        // Calling an empty std::function would throw.
        if (handler)
            handler();
    }

    void takeSleepDelay()
    {
        if (_sleepDelay.isValid() || !_system.isConnected())
            return;
        QDBusMessage inhibit = QDBusMessage::createMethodCall(QString::fromLatin1(kLogin), QString::fromLatin1(kLoginPath),
                                                              QString::fromLatin1(kLoginManager), QStringLiteral("Inhibit"));
        // The mode "delay" only postpones sleep, while "block" would forbid it.
        inhibit << QStringLiteral("sleep") << _applicationName << QStringLiteral("Going offline before sleep")
                << QStringLiteral("delay");
        const QDBusReply<QDBusUnixFileDescriptor> reply = _system.call(inhibit, QDBus::Block, 2000);
        // On failure the descriptor stays invalid and sleep is not held up; the next attempt comes
        // after the next wake.
        if (reply.isValid())
            _sleepDelay = reply.value();
    }

    QString _applicationName;
    QDBusConnection _session;
    QDBusConnection _system;
    bool _ownSession;
    bool _ownSystem;
    bool _saverActive = false;
    QDBusUnixFileDescriptor _sleepDelay;
};

}  // namespace

std::unique_ptr<SystemEventsSource> makeDBusSystemEventsSource(const DBusSystemEventsSettings& settings)
{
    return std::make_unique<DBusSystemEventsSource>(settings);
}

}  // namespace Platform

#include "DBusSystemEvents.moc"
