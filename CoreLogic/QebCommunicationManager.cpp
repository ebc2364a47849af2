// Start with the login record and its statistics block, stop, and the state
// the rest of the application asks of the client.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/ClientConnectionObserver.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "CoreLogic/QebCommunicationManagerText.h"
#include "CoreLogic/QebIncomingMessages.h"
#include "CoreLogic/ReconnectBackoff.h"
#include "CoreLogic/DataModel/Logger.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentMessage.h"

#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSysInfo>
#include <QTimer>

using QebText::Encoding;

namespace {

// A clean stop waits this long for queued packets (receipts) to be written.
constexpr double kStopFlushSeconds = 1.0;
// How long a stop waits for the last batch of messages to be durable.
constexpr double kStopStoreSeconds = 1.0;

// The online status's URI: online goes out by its code alone.
constexpr char kOnlineUri[] = "status_online";

// The first three are the kind byte that follows an entry's tag; the last is itself a tag, under
// which another account's whole block is nested.
enum : uint32_t {
    kStatKindText = 1,
    kStatKindNumber = 2,
    kStatKindBlock = 3,
    kStatTagNestedBlock = 48,
};

// One process-wide record, built on first use. Callers get a reference to it, so a later
// setDefaultSettings shows through references already held.
QebClientSettings& settingsStore()
{
    static QebClientSettings settings;
    return settings;
}

// The integer a version text starts with, as the platform's integer reading
// of a version string gives it ("431" -> 431, "1.2" -> 1, "" -> 0).
int leadingInteger(const QString& text)
{
    // Leading spaces and a sign are accepted, and reading stops at the first character that is not
    // a digit: " -12b" gives -12. Digits too many for an int make toInt fail, which gives 0.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\\s*([+-]?\\d+)")).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString shortVersion(const QebClientSettings& settings)
{
    return settings.shortVersion.isEmpty() ? QCoreApplication::applicationVersion() : settings.shortVersion;
}

int bundleVersion(const QebClientSettings& settings)
{
    return leadingInteger(settings.bundleVersion.isEmpty() ? QCoreApplication::applicationVersion()
                                                           : settings.bundleVersion);
}

// Always three parts, so a system known only as 6 reads "6.0.0" when minor and patch are 0.
QString systemVersionText(const QebSystemDescription& system)
{
    return QStringLiteral("%1.%2.%3").arg(system.major).arg(system.minor).arg(system.patch);
}

// Entries of a u32 tag, a kind byte and the value.
class StatisticsBlock final {
public:
    void text(uint32_t tag, const QString& value, Encoding encoding)
    {
        TolvaneByteStream bytes;
        // A text the encoding cannot hold goes out empty.
        QebText::assign(bytes, value, encoding);
        // The entry is written even when the text is empty, with length 0, so the tag is still
        // present in the block.
        entry(tag, kStatKindText, QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length()));
    }
    // A number has no length field, unlike a text or a block: the entry is 4 bytes of tag, 1 of
    // kind and 4 of value. number(184, 1) appends B8 00 00 00 02 01 00 00 00.
    void number(uint32_t tag, uint32_t value)
    {
        head(tag, kStatKindNumber);
        u32(value);
    }
    void block(uint32_t tag, const QByteArray& nested) { entry(tag, kStatKindBlock, nested); }
    const QByteArray& bytes() const { return _bytes; }

private:
    // Tag, kind, then the value's length in bytes, not characters: an ASCII text of 3 characters
    // makes an entry of 4 + 1 + 4 + 3 = 12 bytes, and the same text in UTF-16LE one of 15.
    void entry(uint32_t tag, uint8_t kind, const QByteArray& value)
    {
        head(tag, kind);
        u32(uint32_t(value.size()));
        _bytes.append(value);
    }
    void head(uint32_t tag, uint8_t kind)
    {
        u32(tag);
        _bytes.append(char(kind));
    }
    // Lowest byte first whatever the machine's own order: 0x01020304 is appended as 04 03 02 01.
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            _bytes.append(char((v >> (8 * i)) & 0xFF));
    }

    QByteArray _bytes;
};

}  // namespace

// ---- the running system ----

QebSystemDescription QebSystemDescription::running()
{
    QebSystemDescription system;
    const QString kernel = QSysInfo::kernelType();
    // Only the first letter is raised: "linux" becomes "Linux".
    system.name = kernel.isEmpty() ? QStringLiteral("Unknown") : kernel.left(1).toUpper() + kernel.mid(1);
    // The pattern is anchored at the start only, so a suffix is ignored: "5.15.0-91-generic" gives
    // 5, 15 and 0. A missing part is captured as an empty text, which toInt reads as 0, so "6"
    // gives 6, 0 and 0.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?")).match(QSysInfo::kernelVersion());
    if (m.hasMatch()) {
        system.major = m.captured(1).toInt();
        system.minor = m.captured(2).toInt();
        system.patch = m.captured(3).toInt();
    }
    // This file exists on Linux only, and not on every machine there; where it cannot be opened
    // the vendor keeps its initial value. Trimming removes the line end that sysfs adds.
    QFile vendor(QStringLiteral("/sys/class/dmi/id/sys_vendor"));
    if (vendor.open(QIODevice::ReadOnly))
        system.vendor = QString::fromUtf8(vendor.read(256)).trimmed();
    return system;
}

// ---- registration and settings ----

void QebCommunicationManager::registerClientType()
{
    // The base class makes the client through this function when an account of this type needs
    // one, so registration has to come before such an account is created.
    CommunicationManager::registerFactory(kQebCommunicationType, [](AccountConnection* account) {
        return std::make_unique<QebCommunicationManager>(account);
    });
}

void QebCommunicationManager::setDefaultSettings(const QebClientSettings& settings)
{
    // Copied whole into the shared record. A connection that already runs keeps what
    // startCommunication gave it; the next start reads the new values.
    settingsStore() = settings;
}

const QebClientSettings& QebCommunicationManager::defaultSettings()
{
    return settingsStore();
}

// ---- construction ----

class QebCommunicationManager::IncomingClient final : public QebIncomingMessages::Client {
public:
    // Gives QebIncomingMessages a narrow view of the manager: as a nested class it may call the
    // private operations, which stay closed to others. It holds a plain reference, which is sound
    // because the manager owns it, and _incoming, its user, is declared after it and so is
    // destroyed before it.
    explicit IncomingClient(QebCommunicationManager& manager) : _manager(manager) {}

    AccountConnection* account() const override { return _manager.accountConnection(); }
    // Null whenever the manager has no connection, also while a stop is under way, as the stop
    // takes the connection out of the member first.
    Qeb::AgentConnection* connection() const override { return _manager._connection.get(); }
    void beginReceivedPackets() override { _manager.beginReceivedPackets(); }
    bool isReceivingPackets() const override { return _manager.isReceivingPackets(); }
    void endReceivedPackets(std::function<void(bool stored)> onStored) override
    {
        _manager.endReceivedPackets(std::move(onStored));
    }
    void countReceivedMessage() override { _manager.statIncForKey(QStringLiteral("kZorqStatMsgRecvCnt")); }
    void reportError(const QString& message) override { _manager.notifyDelegatesOnError(message); }
    void waitForStorage() override { _manager.waitForStorage(); }
    void sendAuthorize(const QString& contactId) override { _manager.sendAuthorizeMessage(contactId); }
    const Zorq::AgentContact* addTemporaryContact(const QString& contactId, const QString& nickname, uint32_t flags,
                                                  bool isTmpConferenceContact) override
    {
        return _manager.addTemporaryContact(contactId, nickname, flags, isTmpConferenceContact);
    }
    void autoAuthorizeConference(const Zorq::AgentContact& conference) override
    {
        _manager.autoAuthorizeConference(conference);
    }
    void updatePendingConferenceContact(const Zorq::AgentContact& conference) override
    {
        _manager.updatePendingConferenceContact(conference);
    }
    void modifyConference(const Zorq::AgentContact& conference) override
    {
        _manager.accountConnection()->appManager()->showActivityIndicator(false);
        _manager.modifyContact(&conference);
    }

private:
    QebCommunicationManager& _manager;
};

QebCommunicationManager::QebCommunicationManager(AccountConnection* account)
    : CommunicationManager(account),
      _observer(std::make_unique<ClientConnectionObserver<QebCommunicationManager>>(*this)),
      _backoff(std::make_unique<ReconnectBackoff>()),
      _incomingClient(std::make_unique<IncomingClient>(*this)),
      _incoming(std::make_unique<QebIncomingMessages>(*_incomingClient))
{
    // Message ids are sequence numbers: continuing from the last one stored
    // keeps them from repeating across runs.
    Qeb::AgentMessageFactory& factory = Qeb::AgentMessageFactory::instance();
    // Zero means no client has seeded the factory yet, so only the first one with a stored id does
    // it; later clients must not set the sequence back.
    if (account && factory.lastSequence() == 0) {
        const uint32_t last = account->appManager()->dataHolder().getLastQebMsgId();
        factory.setLastSequence(last);
        // The connection's counter is only ever raised here: with 500 stored, a counter at 0
        // becomes 500, while one already at 700 stays, since lowering it would give out numbers a
        // second time.
        if (last > Qeb::AgentConnection::sequenceCounter())
            Qeb::AgentConnection::setSequenceCounter(last);
    }
}

QebCommunicationManager::~QebCommunicationManager()
{
    // The connection is handed to the observer while the observer still exists. Left to member
    // destruction, the order would be the other way round: _connection is declared first and would
    // be destroyed last, with its observer already gone.
    _conferenceRequestsTimer.reset();
    releaseConnection();
}

// ---- start ----

void QebCommunicationManager::startCommunication()
{
    // Starting twice is harmless: a connection in any state but Failed is left as it is, including
    // one that is idle or waiting to reconnect. A failed one is released so that a new one can
    // take its place.
    if (_connection) {
        if (_connection->state() != IMC::ImConnection::Failed)
            return;
        releaseConnection();
    }
    // Cleared before the early returns below, so a stop after a start that only opened the login
    // window still runs in full.
    _wasStopCalled = false;
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    if (!account->isUserInfo()) {
        ApplicationShell::shared().openLoginDialogForAccount(account, account->isMainConnection());
        return;
    }
    CommunicationManager::startCommunication();

    const QebClientSettings& settings = defaultSettings();
    _connection = std::make_unique<Qeb::AgentConnection>();
    _connection->setSettings(settings.connection);
    _connection->setTimings(settings.timings);
    ReconnectBackoffSettings backoff = settings.backoff;
    // The first delay comes from the timings and replaces the one in the back-off settings, so
    // changing settings.backoff.firstDelay alone has no effect.
    backoff.firstDelay = settings.timings.reconnectDelay;
    _backoff->setSettings(backoff);
    _backoff->reset();
    _waitingForStorage = false;
    // The connection calls this when it wants a later attempt. The flag is read at that moment,
    // not now: after waitForStorage the attempt waits until the files can be written, otherwise
    // the back-off alone sets the pace.
    _connection->setReconnectScheduler([this] {
        if (_waitingForStorage)
            scheduleStorageCheck();
        else
            scheduleNewSeries(*_backoff);
    });
    fillUserInfo(*_connection);
    // Taken before statReset, and for the main connection it also collects and resets the other
    // accounts' statistics, so it is asked for once per start and its result goes into the login
    // record.
    const std::optional<QByteArray> block = statVeskBlock();
    statReset();
    if (block)
        _connection->userInfo().stat_data.writeBytes(block->constData(), std::size_t(block->size()));
    // The observer is added before connect, so that no state change of the first attempt is
    // missed. The login record is complete by then too.
    _connection->addDelegate(_observer.get());
    _connection->connect();
}

void QebCommunicationManager::setOwnStatus(Qeb::AgentConnection& connection, const AgentContactStatus* status,
                                          const QString& uri, const QString& title, const QString& description)
{
    // Code and flag share one number: code 2 with flag 0x80000000 goes out as 0x80000002. Without
    // a status object 0 goes out, which is offline. The three texts are cleared because the
    // connection may still hold those of an earlier status.
    if (uri.isEmpty() || uri == QLatin1String(kOnlineUri)) {
        connection.setStatus(status ? status->code() | status->flag() : 0);
        connection.setSpecStatusUri(QString());
        connection.setStatusTitle(QString());
        connection.setStatusDesc(QString());
    } else {
        connection.setSpecStatusUri(uri);  // also status 4
        connection.setStatusTitle(title);
        connection.setStatusDesc(description);
    }
}

void QebCommunicationManager::fillUserInfo(Qeb::AgentConnection& connection)
{
    // The account is used without a check here: startCommunication, the caller, has already
    // returned if there is none or if it lacks its login data.
    AccountConnection* account = accountConnection();
    AgentDataHolder& preferences = account->appManager()->dataHolder();
    const QebClientSettings& settings = defaultSettings();
    Qeb::UserInfo& info = connection.userInfo();

    connection.setLogin(account->userAccount());
    connection.setPassword(account->userPassword());

    const Zorq::AgentContact* self = account->selfContact();
    setOwnStatus(connection, self->status().get(), self->statusUri(), self->statusTitle(), self->statusDescription());

    const bool hidePlatform = preferences.hideAgentPlatform();
    const QString version = shortVersion(settings);
    // The client field names the platform and the word "agent" as the peers
    // parse it: client="macagent".
    if (!hidePlatform) {
        // With version "7.1" and build 42 this gives client="macagent" version="7.1" build="42".
        // When the platform is hidden the field is not written at all and stays as the new
        // connection had it.
        QebText::assign(info.user_agent,
                        QStringLiteral("client=\"%1agent\" version=\"%2\" build=\"%3\"")
                            .arg(QStringLiteral("mac"), version)
                            .arg(bundleVersion(settings)),
                        Encoding::Windows1251);
    }
    const QebSystemDescription system = settings.system.value_or(QebSystemDescription::running());
    // For Linux 5.15.0, version "7.1" and build 42 this gives: Tolvane Linux Client 7.1.42
    // os="5.15.0". A hidden platform changes only the number after the version, which is then
    // BuildNumber().
    QebText::assign(info.client_desc,
                    QStringLiteral("Tolvane %1 Client %2.%3 os=\"%4\"")
                        .arg(system.name, version)
                        .arg(hidePlatform ? BuildNumber() : bundleVersion(settings))
                        .arg(systemVersionText(system)),
                    Encoding::Windows1251);
    const QString language = Platform::Bundle::mainBundle().language();
    // The language field is never empty: without a bundle language "ru" goes out.
    QebText::assign(info.lang, language.isEmpty() ? QStringLiteral("ru") : language, Encoding::Windows1251);
}

QByteArray QebCommunicationManager::ownStatisticsBlock() const
{
    AccountConnection* account = accountConnection();
    AgentDataHolder& preferences = account->appManager()->dataHolder();
    Platform::UserDefaults& defaults = preferences.userDefaults();
    const QebClientSettings& settings = defaultSettings();
    const QebSystemDescription system = settings.system.value_or(QebSystemDescription::running());
    // The size comes through a function the application may leave unset; the entry then reads
    // "0x0".
    const QSizeF screen = settings.mainScreenSize ? settings.mainScreenSize() : QSizeF(0, 0);

    StatisticsBlock block;
    // Tag and encoding belong together: a text written in another encoding than its tag has here
    // would have a different length and different bytes for the receiver.
    block.text(44, defaults.stringForKey(QStringLiteral("UUID")), Encoding::Ascii);
    block.text(67, system.name + u' ' + systemVersionText(system), Encoding::Utf16LE);
    // A precision of zero rounds to whole units, so 1920 by 1080 gives "1920x1080".
    block.text(79, QString::asprintf("%0.fx%0.f", screen.width(), screen.height()), Encoding::Ascii);
    block.text(69, QLocale::system().name(), Encoding::Utf16LE);
    block.text(76, system.vendor, Encoding::Utf16LE);
    block.text(131, defaults.stringForKey(QStringLiteral("referer")), Encoding::Ascii);
    block.text(133, defaults.stringForKey(QStringLiteral("first_referer")), Encoding::Ascii);
    // One setting fills two tags that are always opposite: with the notification center in use 184
    // is 1 and 183 is 0, otherwise the reverse. The layout pair 185 and 186 works the same way, so
    // both tags of a pair have to change together.
    const bool notificationCenter = preferences.useNotificationCenter();
    block.number(184, notificationCenter ? 1 : 0);
    block.number(183, notificationCenter ? 0 : 1);
    const bool classicLayout = preferences.classicLayout();
    block.number(185, classicLayout ? 1 : 0);
    block.number(186, classicLayout ? 0 : 1);
    return block.bytes();
}

std::optional<QByteArray> QebCommunicationManager::statVeskBlock()
{
    AccountConnection* account = accountConnection();
    if (!account)
        return std::nullopt;
    StatisticsBlock nested;
    // Only the main connection carries the others' statistics; if every account did, the same
    // block would be sent more than once.
    if (account->isMainConnection()) {
        for (AccountConnection* other : account->appManager()->accountConnections()) {
            if (!other || other->selfCommunicationType() != kOscarCommunicationType)
                continue;
            CommunicationManager* client = other->communicationManager();
            // The other client is asked through the base class, so its own override builds the
            // block. Its counters are reset only after the block is copied into nested; a client
            // that returns none keeps its counters.
            if (const std::optional<QByteArray> block = client->statVeskBlock()) {
                nested.block(kStatTagNestedBlock, *block);
                client->statReset();
            }
        }
    }
    // Nested blocks follow the own entries. For an account that is not the main one, nested is
    // empty and adds nothing.
    return ownStatisticsBlock() + nested.bytes();
}

// ---- storage ----

// Messages the server sent are acknowledged only once stored: with the disk
// full it would go on sending what cannot be kept. So the account signs out,
// and the server keeps them until it signs in again, once its files can be
// written (tried at the back-off's pace).
void QebCommunicationManager::waitForStorage()
{
    // Only an online session has anything to end, and the flag keeps further failed writes from
    // closing it again while the wait lasts.
    if (_waitingForStorage || !_connection || _connection->state() != IMC::ImConnection::Online)
        return;
    // Set before the connection closes: the reconnect scheduler reads it to choose the storage
    // check over an ordinary attempt.
    _waitingForStorage = true;
    _backoff->reset();
    WriteToLog(QStringLiteral("connection %1 signs out until the messages can be stored")
                   .arg(accountConnection() ? accountConnection()->accountConnectionId() : QString()));
    // Marks the loss of the session as this client's own doing for the length of the call, so that
    // it is not told as a failure. The old value returns on leaving the scope.
    const QScopedValueRollback ending(_endingSessionItself, true);
    _connection->closeAndReconnect();
}

void QebCommunicationManager::scheduleStorageCheck()
{
    const double delay = _backoff->schedule([this] {
        // Time has passed since the check was scheduled: a stop may have cleared the flag or let
        // the connection go, and then nothing is left to resume.
        AccountConnection* account = accountConnection();
        if (!_connection || !account || !_waitingForStorage)
            return;
        // Writing the account's data is the test itself. While it fails, the next check is
        // scheduled through the same back-off, which chooses the next delay.
        if (!account->flushData()) {
            scheduleStorageCheck();
            return;
        }
        WriteToLog(QStringLiteral("connection %1: the messages can be stored again").arg(account->accountConnectionId()));
        // Cleared before the new series starts, so that if this attempt fails the scheduler goes
        // back to ordinary reconnecting.
        _waitingForStorage = false;
        _connection->startNewSeries();
    });
    WriteToLog(QStringLiteral("connection %1 offline, storage checked again in %2 s")
                   .arg(accountConnection() ? accountConnection()->accountConnectionId() : QString())
                   .arg(delay, 0, 'f', 1));
}

// ---- stop ----

void QebCommunicationManager::stopCommunicationTimerHandler()
{
    if (_wasStopCalled)
        return;
    // Set before any work, because disconnect below reports a state change that can lead back
    // here.
    _wasStopCalled = true;
    _waitingForStorage = false;
    // Pending timers and requests belong to the session that ends; kept, they would act on or be
    // matched against the next one.
    _conferenceRequestsTimer.reset();
    _signOnAgainTimer.reset();
    _sentConferenceRequests.clear();
    _requestedContactsInfo.clear();

    AccountConnection* account = accountConnection();
    // What the last read brought is stored and acknowledged before the end;
    // what is still unread stays on the server.
    _incoming->finishMessageGroup();
    _incoming->endSession();
    // Blocks for at most kStopStoreSeconds. On a timeout the stop goes on, and the messages, still
    // without a receipt, remain on the server.
    if (account && !account->journal().waitForStoredMessages(kStopStoreSeconds))
        WriteToLog(QStringLiteral("stopping before the last messages were stored; they stay unacknowledged"));
    _backoff->reset();
    // Detached first: whoever hears of the stop finds no connection to use.
    if (std::unique_ptr<Qeb::AgentConnection> connection = std::move(_connection)) {
        // Only an online connection can still write its queue, so any other state skips the wait
        // of up to a second.
        if (connection->state() == IMC::ImConnection::Online && !connection->flushWrites(kStopFlushSeconds))
            WriteToLog(QStringLiteral("stopping with packets not written"));
        if (connection->userInfo().status == 0 && account) {
            account->appManager()->changeOnlineStatus(AgentContactStatus::standardStatusForZorqCode(0, 0),
                                                      QString(), -1, this);
        }
        // The listeners hear the connection go idle; the stop has run, so
        // that does not stop again.
        connection->disconnect();
        disposeConnection(std::move(connection));
    }
    // The packets' counter is what numbers the message ids: kept once the
    // last packet of the session (a receipt of what was just stored, say)
    // has its number, so that the next run never numbers one again.
    const uint32_t lastId = Qeb::AgentConnection::sequenceCounter();
    Qeb::AgentMessageFactory::instance().setLastSequence(lastId);
    if (account) {
        account->appManager()->dataHolder().saveLastQebMsgId(lastId);
        account->appManager()->dataHolder().userDefaults().synchronize();  // the received-message count
    }
    // Also without a connection (one released after an error): the watch list
    // of this session must reach the account.
    CommunicationManager::stopCommunicationTimerHandler();
}

void QebCommunicationManager::releaseConnection()
{
    // Cancelled before the connection goes, so that no delayed attempt or sign-on fires for a
    // connection already given up.
    _backoff->cancel();
    _signOnAgainTimer.reset();
    // The move empties the member before disposal begins, so code called back during it sees no
    // connection.
    disposeConnection(std::move(_connection));
}

void QebCommunicationManager::disposeConnection(std::unique_ptr<Qeb::AgentConnection> connection)
{
    // Ownership passes to the observer, which knows whether the connection is inside a callback
    // and can put the deletion off until that returns.
    _observer->dispose(std::move(connection));
}

// ---- state ----

ConnectionState QebCommunicationManager::connectionState() const
{
    return _connection ? stateOfCore(_connection->state()) : kStateIdle;
}

bool QebCommunicationManager::isActive() const
{
    // A failed connection still counts as active here, as does one between attempts; only Idle or
    // no connection does not.
    return _connection && _connection->state() != IMC::ImConnection::Idle;
}

unsigned QebCommunicationManager::serverPort() const
{
    return _connection ? _connection->IMC::ImConnection::port() : CommunicationManager::serverPort();
}

QString QebCommunicationManager::defaultHostName() const
{
    return defaultSettings().connection.redirectHost;
}

int QebCommunicationManager::messageDeliveryTimeout() const
{
    // The cast drops any fraction: an interval of 30.9 would give 30.
    return _connection ? int(_connection->pingInterval()) : CommunicationManager::messageDeliveryTimeout();
}

std::shared_ptr<AgentContactStatus> QebCommunicationManager::currentOnlineStatus() const
{
    AccountConnection* account = accountConnection();
    // The order of the sources matters: no usable connection means offline whatever was saved,
    // then a saved status of code 5, then the status named by the URI in the login record, and
    // last the record's plain code.
    if (!_connection || !account || _connection->state() == IMC::ImConnection::Failed)
        return AgentContactStatus::standardStatusForZorqCode(0, 0);
    const std::shared_ptr<AgentContactStatus>& saved = account->selfContact()->status();
    if (saved && saved->zorqcode() == 5)
        return AgentContactStatus::standardStatusForZorqCode(5, 0);
    const Qeb::UserInfo& info = _connection->userInfo();
    // The URI is kept as the bytes that go out, so it is decoded with the encoding it was written
    // in. An unknown or empty one falls through to the code.
    if (auto status = account->standartStatusForUri(QebText::decode(info.spec_status_uri, Encoding::Windows1251)))
        return status;
    return account->standartStatusForCode(info.status);
}

// ---- incoming messages ----

void QebCommunicationManager::onReceivedPacketsHandled()
{
    _incoming->finishMessageGroup();
}

// A later list that came damaged leaves the account's list out of step with
// the server's. The service sends its list at a sign-on only: the session
// signs on again once the back-off's delay is over, having settled what
// reached it (stored, the receipts written).
void QebCommunicationManager::signOnAgainForTheList()
{
    // One sign-on is enough however many damaged lists arrive before the timer fires.
    if (_signOnAgainTimer)
        return;
    const QString id = accountConnection() ? accountConnection()->accountConnectionId() : QString();
    // Its own timer: the end of the session's trial resets the back-off.
    const double delay = _backoff->nextDelay();
    _signOnAgainTimer = CoreClock::current().schedule(delay, false, [this, id] {
        // Taking the timer out of the member lets a later damaged list schedule a new one, and
        // keeps the timer object until this handler has returned.
        const std::unique_ptr<CoreTimer> fired = std::move(_signOnAgainTimer);
        Qeb::AgentConnection* connection = _connection.get();
        if (!connection || connection->state() != IMC::ImConnection::Online)
            return;
        WriteToLog(QStringLiteral("connection %1 signs on again for its contact list").arg(id));
        // A stop in a handler of what is read meanwhile lets the connection go.
        if (!connection->settleBeforeClose(kStopFlushSeconds) || _connection.get() != connection ||
            connection->state() != IMC::ImConnection::Online)
            return;
        // As in waitForStorage, the session's end is marked as intended while signOnAgain runs.
        const QScopedValueRollback ending(_endingSessionItself, true);
        connection->signOnAgain();
    });
    WriteToLog(QStringLiteral("connection %1 asks for its contact list again in %2 s").arg(id).arg(delay, 0, 'f', 1));
}

void QebCommunicationManager::onAttemptEnding()
{
    // The group is closed first so that its messages are in the batch being waited for. The wait
    // is bounded, so a slow disk delays the end of the attempt by about a second at most.
    _incoming->finishMessageGroup();
    AccountConnection* account = accountConnection();
    if (account && !account->journal().waitForStoredMessages(kStopStoreSeconds))
        WriteToLog(QStringLiteral("the attempt ends before its last messages were stored; they stay unacknowledged"));
}
