/*
 * Finds how long the user has been idle by asking several sources in turn and taking the first
 * that answers. Each source turns its own failure into an empty optional, which sends control on
 * to the next one. An installed provider replaces the whole chain, so when it answers nothing the
 * system sources are not tried.
 */
#include "CoreLogic/DataModel/System/IdleTime.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kDBusTimeoutMs = 500;

std::optional<double> xScreenSaverIdle()
{
    // Tested before the static below, so a call without DISPLAY does not fix a failed connection
    // for the rest of the run.
    if (!std::getenv("DISPLAY"))
        return std::nullopt;
    // Opened once: the session's display does not change while we run.
    static Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    // Xlib allocates this structure, so it has to be released with XFree and not with delete.
    std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
    if (!info || !XScreenSaverQueryInfo(display, DefaultRootWindow(display), info.get()))
        return std::nullopt;
    return info->idle / 1000.0;
}

template <typename T>
std::optional<T> sessionBusCall(const char* service, const char* path, const char* interface, const char* method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusInterface iface(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                         bus);
    // The call below blocks until a reply comes, so this bounds how long an unresponsive service
    // can hold up the caller.
    iface.setTimeout(kDBusTimeoutMs);
    const QDBusReply<T> reply = iface.call(QString::fromLatin1(method));
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

std::optional<double> mutterIdle()
{
    const auto ms = sessionBusCall<qulonglong>("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                                "org.gnome.Mutter.IdleMonitor", "GetIdletime");
    // This monitor answers in milliseconds, the freedesktop one below in whole seconds: 2500 here
    // becomes 2.5.
    return ms ? std::optional<double>(*ms / 1000.0) : std::nullopt;
}

std::optional<double> freedesktopIdle()
{
    const auto s = sessionBusCall<uint>("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                        "org.freedesktop.ScreenSaver", "GetSessionIdleTime");
    return s ? std::optional<double>(*s) : std::nullopt;
}

std::optional<double> systemIdle()
{
    // Under Wayland the X extension only sees X clients; ask the compositor first.
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (!wayland) {
        if (auto s = xScreenSaverIdle())
            return s;
    }
    if (auto s = mutterIdle())
        return s;
    if (auto s = freedesktopIdle())
        return s;
    // Under Wayland the X answer was put off, so it is the last resort here; without Wayland it
    // has already failed.
    return wayland ? xScreenSaverIdle() : std::nullopt;
}

IdleTimeProvider& currentProvider()
{
    static IdleTimeProvider provider;
    return provider;
}

}  // namespace

double SystemIdleTime()
{
    const IdleTimeProvider& provider = currentProvider();
    const std::optional<double> seconds = provider ? provider() : systemIdle();
    // No answer and a negative one both become 0, which reads as a user who is active right now.
    return seconds && *seconds >= 0 ? *seconds : 0;
}

void SetIdleTimeProvider(IdleTimeProvider provider)
{
    currentProvider() = std::move(provider);
}
