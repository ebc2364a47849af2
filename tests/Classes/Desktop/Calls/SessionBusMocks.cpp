/*
 * Runs two python-dbusmock processes on the session bus, one as the screen saver and one as the
 * media player, and talks to them with blocking D-Bus calls. The constructor starts each process,
 * waits for its name on the bus, and then teaches it methods through the mock control interface,
 * so a failure in any of these steps leaves ready() false. Tests read the recorded calls back
 * through the same interface, and reset() clears both records between checks. The processes belong
 * to the object and end with it.
 */
#include "SessionBusMocks.h"

#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStandardPaths>
#include <QTest>

namespace calltest {
namespace {

// Bounds three separate waits: a D-Bus reply, the launch of a mock process and the appearance of
// its bus name. Starting one mock can therefore take up to twice this long before it fails.
constexpr int kTimeoutMs = 10000;
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Blocks without running an event loop, so nothing queued in the calling thread is handled until
// the reply or the timeout. Failures come back as an error message rather than as an exception,
// which is what ok() tests for.
QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kTimeoutMs);
}

bool ok(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Asks the mock for its record of one method and unpacks an array of structures, each holding a
// timestamp and an array of variants. A failed request also gives an empty list, so an empty
// result alone does not prove that the method was never called.
std::vector<QVariantList> methodCalls(const QString& service, const QString& path, const QString& method)
{
    std::vector<QVariantList> calls;
    const QDBusMessage reply = call(service, path, kMock, QStringLiteral("GetMethodCalls"), {method});
    if (!ok(reply) || reply.arguments().isEmpty())
        return calls;
    // Const matters here: on a non-const QDBusArgument, beginStructure() would pick the overload
    // that writes instead of the one that reads.
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        arg.beginStructure();
        qulonglong time = 0;
        // The time is not returned, but the argument is read strictly in sequence, so it has to be
        // taken out before the values behind it.
        arg >> time;
        QVariantList values;
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusVariant v;
            arg >> v;
            values << v.variant();
        }
        arg.endArray();
        calls.push_back(values);
        arg.endStructure();
    }
    arg.endArray();
    return calls;
}

}  // namespace

SessionBusMocks::SessionBusMocks()
{
    if (!start(kSaver, kSaverPath, kSaver) || !start(QString::fromLatin1(kPlayerName), kPlayerPath, kPlayerInterface))
        return;
    // Python statement the player mock runs when called. With the player interface and Paused
    // filled in, it sets PlaybackStatus in the mock's own property table, so a later read of the
    // property reflects the Pause.
    const QString status = QStringLiteral("self.props['%1']['PlaybackStatus'] = '%2'");
    // The chain stops at the first refused definition. Inhibit takes two strings and answers the
    // fixed cookie 42, the number a test can expect to come back in UnInhibit.
    _ready = ok(call(kSaver, kSaverPath, kMock, QStringLiteral("AddMethod"),
                     {kSaver, QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"), QStringLiteral("ret = 42")})) &&
             ok(call(kSaver, kSaverPath, kMock, QStringLiteral("AddMethod"),
                     {kSaver, QStringLiteral("UnInhibit"), QStringLiteral("u"), QString(), QString()})) &&
             ok(call(QString::fromLatin1(kPlayerName), kPlayerPath, kMock, QStringLiteral("AddProperty"),
                     {kPlayerInterface, QStringLiteral("PlaybackStatus"),
                      QVariant::fromValue(QDBusVariant(QStringLiteral("Playing")))})) &&
             ok(call(QString::fromLatin1(kPlayerName), kPlayerPath, kMock, QStringLiteral("AddMethod"),
                     {kPlayerInterface, QStringLiteral("Pause"), QString(), QString(),
                      status.arg(kPlayerInterface, QStringLiteral("Paused"))})) &&
             ok(call(QString::fromLatin1(kPlayerName), kPlayerPath, kMock, QStringLiteral("AddMethod"),
                     {kPlayerInterface, QStringLiteral("Play"), QString(), QString(),
                      status.arg(kPlayerInterface, QStringLiteral("Playing"))}));
}

SessionBusMocks::~SessionBusMocks()
{
    // Each mock gets three seconds to end by itself before it is killed, one after the other, so
    // teardown waits about six seconds at worst for two stubborn processes.
    for (auto& mock : _mocks) {
        mock->terminate();
        if (!mock->waitForFinished(3000))
            mock->kill();
    }
}

bool SessionBusMocks::start(const QString& name, const QString& path, const QString& interface)
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    // The system's interpreter, where the Debian package of dbusmock lives.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStringLiteral("python3");
    auto mock = std::make_unique<QProcess>();
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zztest::endWithTest(*mock);
    mock->start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), name, path, interface});
    if (!mock->waitForStarted(kTimeoutMs))
        return false;
    // Stored before the wait for the name, so the destructor still ends a process that started but
    // never took its name.
    _mocks.push_back(std::move(mock));
    // A started process has not necessarily claimed its name yet, and a method call sent before
    // that could find no service.
    return zztest::waitFor([&] { return bus->isServiceRegistered(name).value(); }, kTimeoutMs);
}

std::vector<QVariantList> SessionBusMocks::screenSaverCalls(const QString& method) const
{
    return methodCalls(kSaver, kSaverPath, method);
}

std::vector<QVariantList> SessionBusMocks::playerCalls(const QString& method) const
{
    return methodCalls(QString::fromLatin1(kPlayerName), kPlayerPath, method);
}

void SessionBusMocks::reset(const QString& playbackStatus)
{
    call(kSaver, kSaverPath, kMock, QStringLiteral("ClearCalls"));
    call(QString::fromLatin1(kPlayerName), kPlayerPath, kMock, QStringLiteral("ClearCalls"));
    // Set expects a variant as its last argument, hence the QDBusVariant wrapper; a bare QString
    // would travel as a plain string and not match the signature.
    call(QString::fromLatin1(kPlayerName), kPlayerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
         QStringLiteral("Set"),
         {kPlayerInterface, QStringLiteral("PlaybackStatus"), QVariant::fromValue(QDBusVariant(playbackStatus))});
}

}  // namespace calltest
