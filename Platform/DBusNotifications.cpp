/*
 * Shows, replaces and closes desktop notices through the notification service on D-Bus without
 * ever blocking. Callers name a notice by their own identifier, while the server names it by a
 * number that is known only from the answer to Notify. Each identifier therefore has a slot that
 * allows one Notify at a time and remembers what was asked for meanwhile. An answer settles the
 * slot, sends what waited and then replays signals that came too early. Calls, answers and signals
 * all work on the same tables without a lock, so they belong on the bridge's own thread.
 */
#include "Platform/DBusNotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The one close reason that onClosed() tells apart for its caller.
constexpr uint32_t kReasonExpired = 1;

// The "image-data" hint: (iiibiiay) of unpremultiplied RGBA rows.
struct ImageData {
    QImage image;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& data)
{
    // The order is width, height, bytes per row, alpha, bits per sample, channels, data. A 2 by 2
    // image has rows of 8 bytes and 16 bytes of data. The constants are right only for the
    // RGBA8888 format that send() converts to.
    const QImage& img = data.image;
    arg.beginStructure();
    arg << img.width() << img.height() << int(img.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(img.constBits()), int(img.sizeInBytes()));
    arg.endStructure();
    return arg;
}

// Registering the type with Qt D-Bus requires both operators.
const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData&)
{
    return arg;  // never read back
}

}  // namespace
}  // namespace Platform

// The macro has to stand at global scope, which is why the namespaces close above and open again
// below.
Q_DECLARE_METATYPE(Platform::ImageData)

namespace Platform {
namespace {

class DBusNotificationBridge final : public QObject, public DesktopNotificationBridge {
    Q_OBJECT
public:
    explicit DBusNotificationBridge(DBusNotificationSettings settings)
        : _settings(std::move(settings)), _bus(openBus(_settings.busAddress))
    {
        // Without this, Qt could not write an ImageData into a message.
        qDBusRegisterMetaType<ImageData>();
        _bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                     QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        _bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                     QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
        // Without a bus there is nobody to watch or ask, and isRunning() stays false.
        if (!_bus.isConnected())
            return;
        auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kService), _bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { _running = true; });
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            _running = false;
            // While they are unknown, send() escapes the body.
            _capabilities.reset();  // the next server may read markup differently
        });
        whenAnswered(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                         << QString::fromLatin1(kService),
                     [this](const QDBusMessage& reply) {
                         // Only ever raises the flag: a late "no" must not undo what the watcher
                         // or a Notify answer has reported since.
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                             _running = _running || reply.arguments().first().toBool();
                     });
        askCapabilities();
    }

    ~DBusNotificationBridge() override
    {
        // Only a connection opened for a given address is this bridge's own; the session bus
        // connection is shared within the process.
        if (!_settings.busAddress.isEmpty())
            QDBusConnection::disconnectFromBus(_bus.name());
    }

    bool isRunning() override { return _running; }

    void post(const DesktopNotice& notice) override
    {
        Slot& slot = _slots[notice.identifier];
        // A new post takes back a close still waiting: post, close, post during one Notify ends
        // with the second notice shown.
        slot.closeWanted = false;
        if (slot.inFlight) {
            slot.waiting = notice;  // the latest wins; it goes out once the server has answered
            return;
        }
        send(notice);
    }

    void close(const QString& identifier) override
    {
        const auto it = _slots.find(identifier);
        if (it == _slots.end())
            return;
        it->waiting.reset();
        if (it->inFlight) {
            // The number of a new notice is not known yet, so settle() does the closing when the
            // answer arrives.
            it->closeWanted = true;
            return;
        }
        sendClose(it->id);
        // Forgotten at once, so the server's later close signal finds no identifier and `closed`
        // is not called for it.
        _identifiers.remove(it->id);
        _slots.erase(it);
    }

    QStringList shownIdentifiers() const override
    {
        QStringList identifiers;
        for (auto it = _slots.cbegin(); it != _slots.cend(); ++it) {
            // Counts a notice from the moment it is sent, before the server confirms it, and
            // leaves it out as soon as its closing is asked for.
            if (!it->closeWanted && (it->id || it->inFlight))
                identifiers << it.key();
        }
        return identifiers;
    }

private slots:
    void onActionInvoked(uint id, const QString& action)
    {
        // send() offers no other action.
        if (action != QLatin1String("default"))
            return;
        if (!_identifiers.contains(id)) {
            holdUntilAnswered(id, [this, id] { onActionInvoked(id, QStringLiteral("default")); });
            return;
        }
        // The identifier is passed as a copy, so it stays valid if the handler closes the notice.
        // The slot remains until the close signal or a close().
        if (clicked)
            clicked(id, _identifiers.value(id));
    }

    void onClosed(uint id, uint reason)
    {
        if (!_identifiers.contains(id)) {
            holdUntilAnswered(id, [this, id, reason] { onClosed(id, reason); });
            return;
        }
        // Taking the entry out means that a repeated signal for the same id is not reported twice.
        const QString identifier = _identifiers.take(id);
        const auto it = _slots.find(identifier);
        // The slot may already carry a newer id, which this signal must not clear.
        if (it != _slots.end() && it->id == id) {
            it->id = 0;  // a replacement under way comes as a new notice
            if (!it->inFlight)
                _slots.erase(it);
        }
        // Called last, with the tables already updated, so the handler may post the same
        // identifier again.
        if (closed)
            closed(id, identifier, reason == kReasonExpired);
    }

private:
    // One identifier's notice: the server's id once known, the Notify under
    // way, and what waits for its answer.
    struct Slot {
        // 0 means that no notice is shown; Notify then creates a new one instead of replacing.
        uint32_t id = 0;
        bool inFlight = false;
        std::optional<DesktopNotice> waiting;
        // Set only while a Notify is under way. close() empties `waiting` at the same time and
        // post() clears this flag, so the two are never both set.
        bool closeWanted = false;
    };

    static QDBusConnection openBus(const QString& address)
    {
        if (address.isEmpty())
            return QDBusConnection::sessionBus();
        // Qt keeps connections by name; a random one keeps two bridges from sharing a connection
        // that the first to go would close.
        return QDBusConnection::connectToBus(address, QStringLiteral("zz-notifications-") +
                                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    static QDBusMessage notificationsCall(const char* method)
    {
        return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                              QString::fromLatin1(kInterface), QString::fromLatin1(method));
    }

    // The answer (or the error) arrives on the event loop; nothing waits for it.
    void whenAnswered(const QDBusMessage& call, std::function<void(const QDBusMessage&)> answered)
    {
        // The watcher is a child of the bridge, so no answer is delivered after the bridge is
        // gone.
        auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, _settings.callTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                    // Deleted later because this runs inside the watcher's own signal. A failed
                    // call arrives here as an error message, so handlers check the reply type.
                    finished->deleteLater();
                    answered(finished->reply());
                });
    }

    void askCapabilities()
    {
        whenAnswered(notificationsCall("GetCapabilities"), [this](const QDBusMessage& reply) {
            // On an error the capabilities stay unknown, not empty, and bodies go on being
            // escaped.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                _capabilities = reply.arguments().first().toStringList();
        });
    }

    // Must not be called while a Notify for the same identifier is under way; post() and settle()
    // see to that.
    void send(const DesktopNotice& notice)
    {
        Slot& slot = _slots[notice.identifier];
        // Set before the call goes out, so that posts and closes from here on wait for the answer.
        slot.inFlight = true;
        QVariantMap hints;
        if (!notice.kindName.isEmpty())
            hints.insert(QStringLiteral("x-zorq-kind"), notice.kindName);
        if (!_settings.desktopEntry.isEmpty())
            hints.insert(QStringLiteral("desktop-entry"), _settings.desktopEntry);
        if (!notice.iconPng.isEmpty()) {
            // Data that cannot be read as an image gives a null image, and the notice goes out
            // without the hint.
            const QImage image = QImage::fromData(notice.iconPng).convertToFormat(QImage::Format_RGBA8888);
            if (!image.isNull())
                hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData{image}));
        }
        // Peer texts reach the body: where the server reads markup (or it is
        // not known yet whether it does) they must not make any.
        const bool markup = !_capabilities || _capabilities->contains(QStringLiteral("body-markup"));
        QDBusMessage call = notificationsCall("Notify");
        // The id asks the server to replace the notice already shown, if there is one. Actions are
        // listed as pairs of key and label, here "default" with an empty label, and -1 leaves the
        // display time to the server.
        call << _settings.applicationName << slot.id << _settings.applicationIcon << notice.title
             << (markup ? escapedNotificationMarkup(notice.body) : notice.body)
             << QStringList{QStringLiteral("default"), QString()} << hints << int32_t(-1);
        // The identifier is copied and the slot looked up again on the answer: the notice may be
        // gone by then, and a reference into the hash may not survive an insertion.
        whenAnswered(call, [this, identifier = notice.identifier](const QDBusMessage& reply) {
            answered(identifier, reply);
        });
    }

    // Qt may deliver the server's signal before the answer to a Notify sent
    // earlier: a click or close naming an id not known yet waits for the
    // answers under way, and is dropped once none names it.
    void holdUntilAnswered(uint32_t id, std::function<void()> replay)
    {
        // With no Notify under way, no answer can name this id any more, so the event is dropped.
        if (anyInFlight())
            _early.push_back({id, std::move(replay)});
    }

    bool anyInFlight() const
    {
        for (const Slot& slot : _slots) {
            if (slot.inFlight)
                return true;
        }
        return false;
    }

    void answered(const QString& identifier, const QDBusMessage& reply)
    {
        // Has to come first, as it records the id that the held events may be waiting for. If a
        // close for id 7 overtakes the answer, it is held, settle() enters 7, and the replay below
        // then finds it.
        settle(identifier, reply);
        // Taken out of the member before the loop, because a replay or the handler it calls may
        // add to _early.
        std::vector<EarlyEvent> early = std::exchange(_early, {});
        for (EarlyEvent& event : early) {
            if (_identifiers.contains(event.id))
                event.replay();
            else if (anyInFlight())
                _early.push_back(std::move(event));
        }
    }

    void settle(const QString& identifier, const QDBusMessage& reply)
    {
        const auto it = _slots.find(identifier);
        if (it == _slots.end())
            return;
        Slot& slot = *it;
        slot.inFlight = false;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // An answer proves that a server is there, whatever the earlier query said.
            _running = true;
            const uint32_t id = reply.arguments().first().toUInt();
            // The server may answer a replacement with a different number; the old one must then
            // stop leading to this identifier.
            if (slot.id && slot.id != id)
                _identifiers.remove(slot.id);
            slot.id = id;
            _identifiers.insert(id, identifier);
        }
        if (slot.closeWanted) {
            // After a failed first Notify the id is still 0, and sendClose() does nothing.
            sendClose(slot.id);
            _identifiers.remove(slot.id);
            _slots.erase(it);
            return;
        }
        if (slot.waiting) {
            // Moved out of the slot first, so the slot is free for new posts while this one is
            // under way.
            const DesktopNotice next = *std::exchange(slot.waiting, std::nullopt);
            send(next);
            return;
        }
        // A failed replacement keeps its slot, since the earlier notice still has its id.
        if (!slot.id)
            _slots.erase(it);  // never shown
    }

    void sendClose(uint32_t id)
    {
        if (!id)
            return;
        QDBusMessage call = notificationsCall("CloseNotification");
        call << id;
        // The result does not matter, but whenAnswered() still disposes of the watcher.
        whenAnswered(call, [](const QDBusMessage&) {});
    }

    DBusNotificationSettings _settings;
    QDBusConnection _bus;
    // Updated by the watcher, the first query and Notify answers, so isRunning() never has to ask
    // the bus.
    bool _running = false;
    // Unset means not known, which is different from a server with no capabilities.
    std::optional<QStringList> _capabilities;
    QHash<QString, Slot> _slots;
    // The way back from server id to identifier for incoming signals; ids enter when Notify is
    // answered and leave when the notice closes or its number changes.
    QHash<uint32_t, QString> _identifiers;
    struct EarlyEvent {
        uint32_t id;
        std::function<void()> replay;
    };
    // Clicks and closes in order of arrival, kept only while some Notify is unanswered.
    std::vector<EarlyEvent> _early;
};

}  // namespace

std::unique_ptr<DesktopNotificationBridge> makeDBusNotificationBridge(const DBusNotificationSettings& settings)
{
    return std::make_unique<DBusNotificationBridge>(settings);
}

QString escapedNotificationMarkup(const QString& text)
{
    // "a<b" becomes "a&lt;b", which a server that reads markup shows as typed.
    return text.toHtmlEscaped();
}

}  // namespace Platform

#include "DBusNotifications.moc"
