#pragma once
// The desktop-notification server of the session (org.freedesktop.Notifications)
// behind a small interface, so that the notifications controller can be tested
// with a fake and run against the session's server.
//
// Notices carry an identifier: a notice posted under an identifier that is
// still shown replaces it (the server's replaces_id). Clicks (the "default"
// action) and closes come back with the server's id and that identifier; a
// closed notice's identifier is forgotten.
//
// Nothing here waits for the server: calls go out asynchronously and at most
// one Notify per identifier is under way; notices posted meanwhile under that
// identifier wait for its answer, and only the latest of them goes out, as a
// replacement. A burst therefore costs the server one notice per identifier.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace Platform {

struct DesktopNotice {
    QString title;
    QString body;
    // The kind as the user knows it, sent as a hint.
    QString kindName;
    // PNG; empty: no picture.
    QByteArray iconPng;
    QString identifier;
};

class DesktopNotificationBridge {
public:
    virtual ~DesktopNotificationBridge() = default;

    // Somebody owns the server's name, as far as is known now (the answer
    // follows the bus's name changes; it never waits for the bus).
    virtual bool isRunning() = 0;
    // Shows the notice, or replaces the one shown under its identifier.
    virtual void post(const DesktopNotice& notice) = 0;
    // Closes the notice shown under the identifier; nothing when none is.
    virtual void close(const QString& identifier) = 0;
    // The identifiers shown now or on their way, for closing by prefix.
    virtual QStringList shownIdentifiers() const = 0;

    std::function<void(uint32_t id, const QString& identifier)> clicked;
    std::function<void(uint32_t id, const QString& identifier, bool timedOut)> closed;
};

struct DBusNotificationSettings {
    // Empty: the session bus.
    QString busAddress;
    QString applicationName = QStringLiteral("Tolvane Zurur");
    // The application's icon (a file path); empty: none.
    QString applicationIcon{};
    // The desktop entry's name, as the "desktop-entry" hint.
    QString desktopEntry{};
    // Milliseconds a call may take before it counts as failed.
    int callTimeoutMs = 2000;
};

std::unique_ptr<DesktopNotificationBridge> makeDBusNotificationBridge(const DBusNotificationSettings& settings = {});

// Text for a body the server reads as markup.
QString escapedNotificationMarkup(const QString& text);

}  // namespace Platform
