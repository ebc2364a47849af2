#pragma once
// A private D-Bus daemon for one test, and dbusmock templates on it: the
// session's and the machine's buses are never touched.
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>
#include <vector>

namespace wintest {

class PrivateBus final {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when dbus-daemon did not start.
    const QString& address() const { return _address; }
    QDBusConnection& connection() { return *_connection; }

    // Starts `python3 -m dbusmock --template <name>` on this bus, as a system
    // service when asked; false when it did not take its name in time.
    bool startTemplate(const QString& templateName, const QString& busName, bool system = false);

    // A call on the bus; the reply's arguments, or nothing on an error.
    QVariantList call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {});
    // The mock's EmitSignal with the arguments as variants.
    void emitSignal(const QString& service, const QString& path, const QString& interface, const QString& name,
                    const QString& signature, const QVariantList& args);
    // The arguments of every call of the method the mock answered, in order.
    std::vector<QVariantList> methodCalls(const QString& service, const QString& path, const QString& method);
    // The session's notification server (dbusmock's template), and the calls it
    // answered of the method ("Notify", "CloseNotification").
    bool startNotificationServer();
    std::vector<QVariantList> notificationCalls(const QString& method);

    static bool toolsPresent();

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    std::vector<std::unique_ptr<QProcess>> _mocks;
    QString _address;
    std::unique_ptr<QDBusConnection> _connection;
    QString _connectionName;
};

}  // namespace wintest
