#pragma once
// The desktop-notification server of the session (org.freedesktop.Notifications)
// behind a small interface, so that the notifications controller can be tested
// with a fake and run against the session's server.
//
// Notices carry an identifier: a notice posted under an identifier that is
// still shown replaces it (the server's replaces_id). Clicks (the "default"
// action) and closes come back with the server's id and that identifier; a
// closed notice's identifier is forgotten.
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

    // Somebody owns the server's name.
    virtual bool isRunning() = 0;
    // Shows or replaces; the server's id, 0 when the post failed.
    virtual uint32_t post(const DesktopNotice& notice) = 0;
    // Closes the notice shown under the identifier; nothing when none is.
    virtual void close(const QString& identifier) = 0;
    // The identifiers shown now, for closing by prefix.
    virtual QStringList shownIdentifiers() const = 0;

    std::function<void(uint32_t id, const QString& identifier)> clicked;
    std::function<void(uint32_t id, const QString& identifier, bool timedOut)> closed;
};

struct DBusNotificationSettings {
    // Empty: the session bus.
    QString busAddress;
    QString applicationName = QStringLiteral("Tolvane Zurur");
    // Milliseconds a call may take before the post counts as failed.
    int callTimeoutMs = 2000;
};

std::unique_ptr<DesktopNotificationBridge> makeDBusNotificationBridge(const DBusNotificationSettings& settings = {});

// Text for a body the server reads as markup.
QString escapedNotificationMarkup(const QString& text);

}  // namespace Platform
