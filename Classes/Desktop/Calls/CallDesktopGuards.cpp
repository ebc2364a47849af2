/*
 * Makes blocking method calls on the session bus to hold one screen saver inhibition and to pause
 * one media player around a call. Both classes keep what they hold in an optional: the cookie that
 * Inhibit returned, or the bus name of the paused player. That optional decides whether a later
 * call sends anything, so an unlock without a lock, or a resume without a pause, makes no bus
 * call.
 */
#include "Classes/Desktop/Calls/CallDesktopGuards.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>

namespace {

// A hung service must not hold the GUI thread for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 1000;
constexpr char kMprisPrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kMprisPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

QDBusMessage callOn(const QString& service, const QString& path, const QString& interface, const QString& method,
                    const QVariantList& args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
}

QString applicationName()
{
    const QString display = QGuiApplication::applicationDisplayName();
    return display.isEmpty() ? QCoreApplication::applicationName() : display;
}

}  // namespace

IdleManager& IdleManager::sharedManager()
{
    static IdleManager manager;
    return manager;
}

bool IdleManager::lockDisplaySleep()
{
    // A second Inhibit would bring another cookie and overwrite this one, and the first inhibition
    // could then no longer be released.
    if (_cookie)
        return true;
    const QDBusMessage reply =
        callOn(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
               QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"),
               {applicationName(), QStringLiteral("Call in progress")});
    // An error or a timeout arrives as a message of another type. _cookie then stays empty, so the
    // next lock tries again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    _cookie = reply.arguments().first().toUInt();
    return true;
}

bool IdleManager::unlockDisplaySleep()
{
    if (!_cookie)
        return true;
    const QDBusMessage reply =
        callOn(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
               QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"), {*_cookie});
    // Dropped even when UnInhibit failed, so that a later lock asks for a new cookie instead of
    // relying on this one.
    _cookie.reset();
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool CallMusicPause::pause()
{
    if (_paused)
        return true;
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    // A failed listing gives an empty list here, and the loop then finds no player.
    const QStringList names = bus->registeredServiceNames().value();
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String(kMprisPrefix)))
            continue;
        const QDBusMessage status =
            callOn(name, QString::fromLatin1(kMprisPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("Get"), {QString::fromLatin1(kPlayerInterface), QStringLiteral("PlaybackStatus")});
        if (status.type() != QDBusMessage::ReplyMessage || status.arguments().isEmpty())
            continue;
        // Properties.Get wraps its result in a variant, which has to be opened before the text can
        // be compared. Players in another state, such as "Paused", are passed over.
        if (status.arguments().first().value<QDBusVariant>().variant().toString() != QLatin1String("Playing"))
            continue;
        callOn(name, QString::fromLatin1(kMprisPath), QString::fromLatin1(kPlayerInterface), QStringLiteral("Pause"));
        _paused = name;
        return true;
    }
    return false;
}

void CallMusicPause::resume()
{
    if (!_paused)
        return;
    callOn(*_paused, QString::fromLatin1(kMprisPath), QString::fromLatin1(kPlayerInterface), QStringLiteral("Play"));
    _paused.reset();
}
