/*
 * Runs a message bus of its own for a test, with mocked services on it, so that nothing touches
 * the desktop's real bus. The constructor starts a dbus-daemon in a temporary folder, reads the
 * address it prints and connects to it. Each template then runs as a separate python-dbusmock
 * process pointed at that address. Calls, emitted signals and the record of received calls all go
 * through one blocking call on the connection. A failed start is silent and shows only as
 * startTemplate() returning false, so that result must be checked before anything is called.
 */
#include "PrivateBus.h"

#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

namespace wintest {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// The system's interpreter, where the Debian package of dbusmock lives.
QString mockPython()
{
    const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // The bare name leaves the search to PATH when /usr/bin has no interpreter.
    return system.isEmpty() ? QStringLiteral("python3") : system;
}

// The argument is a cursor shared with the caller: reading goes on from where it stands and leaves
// it just behind the array. It is const because the const overloads of QDBusArgument read, while
// the others write.
QVariantList readVariants(const QDBusArgument& arg)
{
    QVariantList values;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant v;
        arg >> v;
        values << v.variant();
    }
    arg.endArray();
    return values;
}

}  // namespace

bool PrivateBus::toolsPresent()
{
    // Probed once per process, as starting an interpreter for every test would be slow. Without
    // the daemon the interpreter is not tried at all.
    static const bool present = [] {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return false;
        QProcess probe;
        probe.start(mockPython(), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        return probe.waitForFinished(kStartTimeoutMs) && probe.exitCode() == 0;
    }();
    return present;
}

// The folder is named without the application's name: a space in it would
// break the bus address the daemon listens on.
PrivateBus::PrivateBus() : _dir(QDir::tempPath() + QStringLiteral("/zz-bus-XXXXXX"))
{
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The daemon picks the socket's name within the folder itself, so the address is known only
    // from its output. The open policy lets a mock own whatever name its template needs.
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(_dir.path())
                   .toUtf8());
    file.close();
    zztest::endWithTest(_daemon);
    // Without forking the daemon stays a direct child, so the destructor can end it. The address
    // goes to standard output, where it is read below.
    _daemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!_daemon.waitForStarted(kStartTimeoutMs))
        return;
    const QDeadlineTimer deadline(zztest::limitMs(kStartTimeoutMs));
    // Waits in short steps until a whole line is there, as a partial read would give a cut-off
    // address.
    while (!_daemon.canReadLine() && !deadline.hasExpired())
        _daemon.waitForReadyRead(100);
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    if (_address.isEmpty())
        return;
    // Qt keeps connections by name for the whole process, so a repeated name would hand back
    // another bus's connection.
    _connectionName = QStringLiteral("zz-test-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    _connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_address, _connectionName));
}

PrivateBus::~PrivateBus()
{
    // The mocks are clients of the daemon, so they end before it does.
    for (auto& mock : _mocks) {
        mock->terminate();
        if (!mock->waitForFinished(3000))
            mock->kill();
    }
    // Our own handle goes first, since Qt closes a connection only when the last reference to it
    // is gone.
    _connection.reset();
    if (!_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(_connectionName);
    _daemon.terminate();
    if (!_daemon.waitForFinished(3000))
        _daemon.kill();
}

bool PrivateBus::startTemplate(const QString& templateName, const QString& busName, bool system)
{
    if (!_connection || !_connection->isConnected())
        return false;
    auto mock = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both kinds of service live on the same private daemon; the variable must match the --system
    // argument below, or the mock would look for the other bus.
    env.insert(system ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS") : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
    mock->setProcessEnvironment(env);
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zztest::endWithTest(*mock);
    QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), templateName};
    if (system)
        args << QStringLiteral("--system");
    mock->start(mockPython(), args);
    if (!mock->waitForStarted(kStartTimeoutMs))
        return false;
    // Stored before the wait, so the destructor ends the process even if its name never appears.
    _mocks.push_back(std::move(mock));
    // A running process is not yet a service: calls can reach it only once it owns its name on the
    // bus.
    return zztest::waitFor([&] { return _connection->interface()->isServiceRegistered(busName).value(); },
                           kStartTimeoutMs);
}

QVariantList PrivateBus::call(const QString& service, const QString& path, const QString& interface,
                              const QString& method, const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    const QDBusMessage reply = _connection->call(message, QDBus::Block, kStartTimeoutMs);
    // An error, a timeout and a reply without arguments all give an empty list, so a caller cannot
    // tell them apart.
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList();
}

void PrivateBus::emitSignal(const QString& service, const QString& path, const QString& interface,
                            const QString& name, const QString& signature, const QVariantList& args)
{
    QDBusArgument values;
    // The element type is declared up front, so a signal without arguments still sends a properly
    // typed empty array. Each value is wrapped because the elements of a D-Bus array must share
    // one type.
    values.beginArray(qMetaTypeId<QDBusVariant>());
    for (const QVariant& v : args)
        values << QDBusVariant(v);
    values.endArray();
    call(service, path, QString::fromLatin1(kMockInterface), QStringLiteral("EmitSignal"),
         {interface, name, signature, QVariant::fromValue(values)});
}

bool PrivateBus::startNotificationServer()
{
    return startTemplate(QStringLiteral("notification_daemon"), QStringLiteral("org.freedesktop.Notifications"));
}

std::vector<QVariantList> PrivateBus::notificationCalls(const QString& method)
{
    return methodCalls(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                       method);
}

std::vector<QVariantList> PrivateBus::methodCalls(const QString& service, const QString& path, const QString& method)
{
    std::vector<QVariantList> calls;
    const QVariantList reply =
        call(service, path, QString::fromLatin1(kMockInterface), QStringLiteral("GetMethodCalls"), {method});
    // Empty here means the call failed; a mock that received nothing replies with an empty array,
    // and the result is the same.
    if (reply.isEmpty())
        return calls;
    const QDBusArgument arg = reply.first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        arg.beginStructure();
        qulonglong time = 0;
        // The time is not used, but fields are read in order, so it has to be taken before the
        // arguments.
        arg >> time;
        calls.push_back(readVariants(arg));
        arg.endStructure();
    }
    arg.endArray();
    return calls;
}

}  // namespace wintest
