#include "Platform/DBusNotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QUuid>

#include <optional>

namespace Platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr uint32_t kReasonExpired = 1;

// The "image-data" hint: (iiibiiay) of unpremultiplied RGBA rows.
struct ImageData {
    QImage image;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& data)
{
    const QImage& img = data.image;
    arg.beginStructure();
    arg << img.width() << img.height() << int(img.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(img.constBits()), int(img.sizeInBytes()));
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData&)
{
    return arg;  // never read back
}

}  // namespace
}  // namespace Platform

Q_DECLARE_METATYPE(Platform::ImageData)

namespace Platform {
namespace {

class DBusNotificationBridge final : public QObject, public DesktopNotificationBridge {
    Q_OBJECT
public:
    explicit DBusNotificationBridge(DBusNotificationSettings settings)
        : _settings(std::move(settings)), _bus(openBus(_settings.busAddress))
    {
        qDBusRegisterMetaType<ImageData>();
        _bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                     QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        _bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                     QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    }

    ~DBusNotificationBridge() override
    {
        if (!_settings.busAddress.isEmpty())
            QDBusConnection::disconnectFromBus(_bus.name());
    }

    bool isRunning() override
    {
        return _bus.isConnected() && _bus.interface() &&
               _bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value();
    }

    uint32_t post(const DesktopNotice& notice) override
    {
        QVariantMap hints;
        if (!notice.kindName.isEmpty())
            hints.insert(QStringLiteral("x-zorq-kind"), notice.kindName);
        if (!notice.iconPng.isEmpty()) {
            const QImage image = QImage::fromData(notice.iconPng).convertToFormat(QImage::Format_RGBA8888);
            if (!image.isNull())
                hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData{image}));
        }
        // Peer texts reach the body: where the server reads markup they must not make any.
        const QString body = bodyMarkup() ? escapedNotificationMarkup(notice.body) : notice.body;
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                           QString::fromLatin1(kInterface), QStringLiteral("Notify"));
        call << _settings.applicationName << _ids.value(notice.identifier) << QString() << notice.title << body
             << QStringList{QStringLiteral("default"), QString()} << hints << int32_t(-1);
        const QDBusReply<uint> reply = _bus.call(call, QDBus::Block, _settings.callTimeoutMs);
        if (!reply.isValid())
            return 0;
        const uint32_t id = reply.value();
        const uint32_t old = _ids.value(notice.identifier);
        if (old && old != id)
            _identifiers.remove(old);
        _ids.insert(notice.identifier, id);
        _identifiers.insert(id, notice.identifier);
        return id;
    }

    void close(const QString& identifier) override
    {
        const uint32_t id = _ids.value(identifier);
        if (!id)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                           QString::fromLatin1(kInterface),
                                                           QStringLiteral("CloseNotification"));
        call << id;
        _bus.call(call, QDBus::Block, _settings.callTimeoutMs);
        forget(id);
    }

    QStringList shownIdentifiers() const override { return _ids.keys(); }

private slots:
    void onActionInvoked(uint id, const QString& action)
    {
        if (action != QLatin1String("default") || !_identifiers.contains(id))
            return;
        if (clicked)
            clicked(id, _identifiers.value(id));
    }

    void onClosed(uint id, uint reason)
    {
        if (!_identifiers.contains(id))
            return;
        const QString identifier = forget(id);
        if (closed)
            closed(id, identifier, reason == kReasonExpired);
    }

private:
    static QDBusConnection openBus(const QString& address)
    {
        if (address.isEmpty())
            return QDBusConnection::sessionBus();
        return QDBusConnection::connectToBus(address, QStringLiteral("zz-notifications-") +
                                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    QString forget(uint32_t id)
    {
        const QString identifier = _identifiers.take(id);
        if (_ids.value(identifier) == id)
            _ids.remove(identifier);
        return identifier;
    }

    bool bodyMarkup()
    {
        if (!_capabilities) {
            QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                               QString::fromLatin1(kInterface),
                                                               QStringLiteral("GetCapabilities"));
            const QDBusReply<QStringList> reply = _bus.call(call, QDBus::Block, _settings.callTimeoutMs);
            if (!reply.isValid())
                return true;  // unknown: escaping is the safe side
            _capabilities = reply.value();
        }
        return _capabilities->contains(QStringLiteral("body-markup"));
    }

    DBusNotificationSettings _settings;
    QDBusConnection _bus;
    std::optional<QStringList> _capabilities;
    QHash<QString, uint32_t> _ids;
    QHash<uint32_t, QString> _identifiers;
};

}  // namespace

std::unique_ptr<DesktopNotificationBridge> makeDBusNotificationBridge(const DBusNotificationSettings& settings)
{
    return std::make_unique<DBusNotificationBridge>(settings);
}

QString escapedNotificationMarkup(const QString& text)
{
    return text.toHtmlEscaped();
}

}  // namespace Platform

#include "DBusNotifications.moc"
