// Start, stop, the connection's callbacks with the dispatch, chat messages,
// the own status and the statistics block.
#include "OscarClient/OscarCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ClientConnectionObserver.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacRecords.h"
#include "OscarClient/OscarText.h"
#include "OscarClient/OscarClientSettings.h"
#include "CoreLogic/ReconnectBackoff.h"

#include "Platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

using OSCAR::Encoding;
using OscarText::assign;
using OscarText::decode;
using Zorq::AgentContact;

namespace {

// The kind byte sits between tag and value and tells how to read on: kind 1 is followed by a
// length and that many bytes, kind 2 by a bare four-byte number.
enum : uint8_t { kStatKindText = 1, kStatKindNumber = 2 };
// Used in two places that must agree: setOwnStatus sends it when there is no status to announce,
// and a stop compares the connection's code with it.
constexpr uint16_t kStatusOffline = 0x1000;
// After a stop's reading, how long it waits at most for what it read to be
// stored.
constexpr double kStopStoreSeconds = 0.5;

// The reading time left to one account's stop for what comes meanwhile. The
// stops of one turn of the event loop (a quit stops every account at once)
// share one period, the settings' stopReadSeconds.
double stopReadBudget(double period)
{
    // The first stop of a turn starts the clock and later ones find it running. With a period of
    // 0.5 s, a stop that begins 0.2 s in gets 0.3 s, and one that begins 0.7 s in gets 0.
    static std::optional<QElapsedTimer> turn;
    if (!turn) {
        turn.emplace();
        turn->start();
        // Runs once control is back in the event loop and so ends the turn. Without it the clock
        // would run on, and every later stop would find its budget used up.
        QTimer::singleShot(0, [] { turn.reset(); });
    }
    // elapsed() counts milliseconds while the period is in seconds, hence the division; max keeps
    // an overrun from giving a negative budget.
    return std::max(0.0, period - double(turn->elapsed()) / 1000.0);
}

OscarClientSettings& settingsStore()
{
    // Built at the first call, so it does not depend on the initialisation order of other statics.
    // The one object serves all accounts.
    static OscarClientSettings settings;
    return settings;
}

void appendU32(QByteArray& bytes, uint32_t v)
{
    // Lowest byte first, whatever the machine's own order: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes.append(char((v >> (8 * i)) & 0xFF));
}

void statText(QByteArray& bytes, uint32_t tag, const QString& text)
{
    // Converted before the length is written, because the length counts the bytes that follow. Tag
    // 50 with "Pexa" gives 32 00 00 00, 01, 04 00 00 00, 50 65 78 61.
    const QByteArray ascii = text.toLatin1();
    appendU32(bytes, tag);
    bytes.append(char(kStatKindText));
    appendU32(bytes, uint32_t(ascii.size()));
    bytes.append(ascii);
}

void statNumber(QByteArray& bytes, uint32_t tag, uint64_t value)
{
    appendU32(bytes, tag);
    bytes.append(char(kStatKindNumber));
    // The field holds 32 bits, so only the low half of the value goes out: 4294967301 would be
    // written as 5. A number entry is 9 bytes long in every case.
    appendU32(bytes, uint32_t(value));
}

}  // namespace

// ---- registration and settings ----

void OscarCommunicationManager::registerClientType()
{
    CommunicationManager::registerFactory(kOscarCommunicationType, [](AccountConnection* account) {
        return std::make_unique<OscarCommunicationManager>(account);
    });
}

void OscarCommunicationManager::setDefaultSettings(const OscarClientSettings& settings)
{
    // Assigns into the one stored object, so references from defaultSettings() stay valid and show
    // the new values. A connection that exists is handed nothing here: startCommunication passes
    // hosts, timings and key on when it makes the next one, while stopReadSeconds is read afresh
    // at each stop.
    settingsStore() = settings;
}

const OscarClientSettings& OscarCommunicationManager::defaultSettings()
{
    return settingsStore();
}

// ---- construction ----

OscarCommunicationManager::OscarCommunicationManager(AccountConnection* account)
    : CommunicationManager(account),
      _observer(std::make_unique<ClientConnectionObserver<OscarCommunicationManager>>(*this)),
      _reconnect(std::make_unique<ReconnectBackoff>(defaultSettings().backoff)),
      _contactList(std::make_unique<Zorq::AgentContactList>())
{
}

OscarCommunicationManager::~OscarCommunicationManager()
{
    // The timer's callback captures this, so it goes before the rest is taken down.
    _statusTimer.reset();
    // Goes the same way out as in a stop, through the observer, but without reading what had
    // arrived. After a stop the pointer passed here is null.
    disposeConnection(std::move(_connection));
}

// ---- start ----

void OscarCommunicationManager::startCommunication()
{
    // An existing connection in any state, Failed included, makes a start do nothing. A stop moves
    // the connection out, and that lets the next start through.
    if (_connection)
        return;
    // Cleared before the checks below, since a stop returns at once while it is set.
    _wasStopCalled = false;
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // Without credentials the start ends at the login dialog: neither the base class is started
    // nor a connection made, so a new start is needed afterwards.
    if (!account->isUserInfo()) {
        ApplicationShell::shared().openLoginDialogForAccount(account, false);
        return;
    }
    CommunicationManager::startCommunication();
    // A start follows a stop, a network change or the user: retries begin short again.
    _reconnect->reset();
    const OscarClientSettings& settings = defaultSettings();
    _connection = std::make_unique<OSCAR::OscarConnection>();
    _connection->setUseRedirect(false);
    _connection->setSettings(settings.connection);
    _connection->setClientIdentity(clientIdentity());
    _connection->setTimings(settings.timings);
    _connection->setReconnectScheduler([this] { scheduleNewSeries(*_reconnect); });
    _connection->setListLostHandler([this] { askForTheListAgain(); });
    fillUserInfo(*_connection);
    // Added after settings, handlers and login data are in place and before connect(), so a
    // callback raised from connect() on finds _connection assigned and its user info filled.
    _connection->addDelegate(_observer.get());
    _connection->connect();
}

void OscarCommunicationManager::setOwnStatus(OSCAR::OscarConnection& connection, const AgentContactStatus* status,
                                            const QString& uri, const QString& title)
{
    // Both branches write all three fields. Here URI and title are set to null, or those of an
    // earlier status would go out beside the new code.
    if (uri.isEmpty()) {
        connection.SetStatusCode(status ? uint16_t(status->code()) : kStatusOffline);
        connection.SetStatusUri(nullptr);
        connection.SetStatusTitle(nullptr);
        return;
    }
    connection.SetStatusCode(0);
    // The setters get raw pointers, so the converted strings are held in locals until both calls
    // are done. The title is UTF-8 because it may hold any letters, the URI is plain ASCII.
    const auto uriText = OSCAR::OSCARStringUsingEncoding(uri, Encoding::Ascii);
    const auto titleText = OSCAR::OSCARStringUsingEncoding(title, Encoding::Utf8);
    connection.SetStatusUri(uriText.get());
    connection.SetStatusTitle(titleText.get());
}

void OscarCommunicationManager::fillUserInfo(OSCAR::OscarConnection& connection)
{
    // Not checked for null here: startCommunication has done so before it calls this.
    AccountConnection* account = accountConnection();
    const OscarClientSettings& settings = defaultSettings();
    OSCAR::UserInfo& info = connection.userInfo();
    _lastScreenName = account->userAccount();
    assign(info.screenName, account->userAccount(), Encoding::Windows1251);
    assign(info.password, account->userPassword(), Encoding::Windows1251);
    const AgentContact* self = account->selfContact();
    // Taken from the account's own contact, so a status stored while there was no connection is
    // the one announced at sign-in.
    setOwnStatus(connection, self->status().get(), self->statusUri(), self->statusTitle());
    assign(info.clientKey, settings.clientKey, Encoding::Ascii);
    // Cleared first so that a short version leaves zeros behind it: "4.2.1" fills bytes 5 to 9,
    // and the bytes after them stay 0.
    info.ownCapability.fill(0);
    const uint8_t head[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x49};
    std::copy(std::begin(head), std::end(head), info.ownCapability.begin());
    // Cut to the capability's 11 free bytes.
    const QByteArray versionBytes = ApplicationManager::clientBundleShortVersion().toLatin1().left(11);
    // The offset 5 is the length of head, and the cut to 11 is what remains after it; a longer
    // head needs both numbers changed.
    std::copy(versionBytes.begin(), versionBytes.end(), info.ownCapability.begin() + 5);
}

// The client's name and version as the own protocol's login gives them.
OSCAR::ClientIdentity OscarCommunicationManager::clientIdentity()
{
    // The values are matched by position, so their order must follow ClientIdentity. toInt() gives
    // 0 for a bundle version that is not a plain integer, such as "4.2".
    return {ApplicationManager::clientName(),
            ApplicationManager::clientVersion(),
            ApplicationManager::clientBundleVersion().toInt(),
            ApplicationManager::clientVersionMajor(),
            ApplicationManager::clientVersionMinor(),
            ApplicationManager::clientVersionBugFix()};
}

// ---- stop ----

void OscarCommunicationManager::stopCommunicationTimerHandler()
{
    // A second stop before the next start does nothing. The flag is set ahead of all other work,
    // so a stop that comes back from one of the calls below ends here too.
    if (_wasStopCalled)
        return;
    _wasStopCalled = true;
    // The delayed storing of the status and a pending request for the list are cancelled with the
    // connection they need. The timer for refused messages is left running, so those are still
    // reported as failed.
    _statusTimer.reset();
    _listRequestTimer.reset();
    _reconnect->reset();
    AccountConnection* account = accountConnection();
    // What already arrived is read and stored first: the server counts it as
    // delivered, and no receipt would bring it again.
    if (_connection && _connection->state() == IMC::ImConnection::Online) {
        QElapsedTimer reading;
        reading.start();
        // Limits only the reading of what comes in meanwhile; bytes that had arrived before are
        // read regardless of it.
        const double budget = stopReadBudget(defaultSettings().stopReadSeconds);
        const IMC::ImConnection::ArrivedRead read = _connection->readArrived(budget);
        if (read.arrived > 0 || read.cameLater > 0)
            WriteToLog(QStringLiteral("second-service account %1 stopping after %2 s of reading: of %3 bytes that had "
                                      "arrived %4 left unread, and %5 that came meanwhile")
                           .arg(account ? account->accountConnectionId() : QString())
                           .arg(double(reading.elapsed()) / 1000.0, 0, 'f', 1)
                           .arg(read.arrived)
                           .arg(read.arrivedLeft)
                           .arg(read.cameLater));
        endReceivedPackets({});
        // Waits half a second at most. Running out of time is only logged, and the stop goes on.
        if (account && !account->journal().waitForStoredMessages(kStopStoreSeconds))
            WriteToLog(QStringLiteral("stopping before the last messages were stored"));
    }
    // Detached first: whoever hears of the stop finds no connection to use.
    if (std::unique_ptr<OSCAR::OscarConnection> connection = std::move(_connection)) {
        // The connection is already out of _connection here, so if this change comes back to
        // changeOnlineStatus, it takes the branch without a connection and sends nothing.
        if (connection->userInfo().statusCode == kStatusOffline && account) {
            account->appManager()->changeOnlineStatus(AgentContactStatus::standardStatusForZorqCode(0, 1),
                                                      QString(), -1, this);
        }
        connection->disconnect();
        disposeConnection(std::move(connection));
    }
    // Reached with or without a connection, so the base class is stopped even when no connection
    // had been made.
    CommunicationManager::stopCommunicationTimerHandler();
}

void OscarCommunicationManager::disposeConnection(std::unique_ptr<OSCAR::OscarConnection> connection)
{
    // The observer becomes the owner; callers give up the connection by moving it in and must not
    // use it afterwards.
    _observer->dispose(std::move(connection));
}

// ---- state ----

ConnectionState OscarCommunicationManager::connectionState() const
{
    return _connection ? stateOfCore(_connection->state()) : kStateIdle;
}

bool OscarCommunicationManager::isActive() const
{
    // Every state but Idle counts, Failed too, although currentOnlineStatus reports a failed
    // connection as offline.
    return _connection && _connection->state() != IMC::ImConnection::Idle;
}

unsigned OscarCommunicationManager::serverPort() const
{
    return _connection ? _connection->port() : CommunicationManager::serverPort();
}

int OscarCommunicationManager::messageDeliveryTimeout() const
{
    return _connection ? int(_connection->pingInterval()) : CommunicationManager::messageDeliveryTimeout();
}

std::shared_ptr<AgentContactStatus> OscarCommunicationManager::currentOnlineStatus() const
{
    AccountConnection* account = accountConnection();
    // A failed connection is shown like none at all: Zorq code 0 is the one performMessageSending
    // counts as not online.
    if (!_connection || !account || _connection->state() == IMC::ImConnection::Failed)
        return AgentContactStatus::standardStatusForZorqCode(0, kOscarCommunicationType);
    const AgentContact* self = account->selfContact();
    // The URI goes first because a status that has one is announced with code 0, which would not
    // identify it. A URI the account does not know falls through to the code.
    if (!self->statusUri().isEmpty()) {
        if (auto status = account->standartStatusForUri(self->statusUri()))
            return status;
    }
    const std::shared_ptr<AgentContactStatus>& status = self->status();
    return account->standartStatusForCode(status ? status->code() : 0);
}

std::shared_ptr<AgentContactStatus> OscarCommunicationManager::statusOfNotice(uint32_t statusWord,
                                                                              const QString& statusUri) const
{
    AccountConnection* account = accountConnection();
    if (!statusUri.isEmpty()) {
        if (auto status = account->standartStatusForUri(statusUri))
            return status;
    }
    // Only the low 16 bits are the status code; the upper half is masked off, so 0x20010004 is
    // looked up as 0x0004.
    return account->standartStatusForCode(statusWord & 0xFFFF);
}

std::optional<QByteArray> OscarCommunicationManager::statVeskBlock()
{
    AccountConnection* account = accountConnection();
    if (!account)
        return std::nullopt;
    // Entries simply follow one another, with no count in front and no end mark; a reader gets
    // from one to the next by the kind byte and the length.
    QByteArray block;
    statText(block, 44, account->appManager()->dataHolder().userDefaults().stringForKey(QStringLiteral("UUID")));
    statText(block, 49, account->selfContact()->getId());
    statText(block, 50, QStringLiteral("Pexa"));
    statNumber(block, 52, statForKey(QStringLiteral("kZorqStatMsgSendCnt")));
    statNumber(block, 53, statForKey(QStringLiteral("kZorqStatMsgRecvCnt")));
    statNumber(block, 57, statForKey(QStringLiteral("kZorqStatContactsCnt")));
    statNumber(block, 60, statForKey(QStringLiteral("kZorqStatAntispamPressedCnt")));
    return block;
}

void OscarCommunicationManager::resetReconnectDelay()
{
    _reconnect->reset();
}

// ---- messages ----

void OscarCommunicationManager::performMessageSending(Zorq::AgentChatMessage& message)
{
    // Only the first contact is addressed, even if the message lists more.
    const AgentContact* recipient = message.contacts().first();
    if (!_connection || !recipient || message.text().isEmpty())
        return;
    const QString id = recipient->getId();
    OSCAR::_oscar_icbm_t icbm;
    assign(icbm.screenName, id, Encoding::Windows1251);
    // An empty result means the name has no form in the code page. This is checked before the
    // counter, so a refused message is not counted as sent.
    if (icbm.screenName.length() == 0) {
        refuseMessage(message, id);
        return;
    }
    statIncForKey(QStringLiteral("kZorqStatMsgSendCnt"));
    const std::shared_ptr<AgentContactStatus>& status = recipient->status();
    const bool online = status && status->zorqcode() != 0;
    const QString text = message.text();

    // Capabilities come from the contact's last online notice, so they are relied on only while
    // the contact is online.
    if (online && hasServerRelayCapability(id)) {
        icbm.channel = 2;
        icbm.encoding = Encoding::Utf8;
    } else {
        icbm.channel = 1;
        // A UTF-16 unit takes one byte in UTF-8 only below 0x80, so the sizes match just for pure
        // ASCII: "hello" is 5 and 5, "Привет" is 6 and 12.
        const bool ascii = text.size() == text.toUtf8().size();
        // UTF-16 needs all three: online, Unicode announced and a letter beyond ASCII. "Привет" to
        // an offline contact is therefore tried in Windows-1251 first.
        icbm.encoding = online && hasUnicodeCapability(id) && !ascii ? Encoding::Utf16BE : Encoding::Windows1251;
    }
    assign(icbm.text, text, icbm.encoding);
    // The text was found not empty above, so length 0 here means that the chosen encoding could
    // not write it.
    if (icbm.text.length() == 0) {
        // The code page cannot carry the text: Unicode, which every peer reads on channel 1.
        icbm.encoding = Encoding::Utf16BE;
        assign(icbm.text, text, icbm.encoding);
    }
    // The cookie is read only after this call, as nothing here sets it. If the send fails, the
    // message gets no id from here.
    if (!_connection->SendMessage(icbm))
        return;
    // Only channel 2 is acknowledged; channel-1 messages stay off the watch.
    if (icbm.channel == 2)
        message.setId(QString::number(qulonglong(icbm.cookie)));
}

// A name the code page cannot write (one read with U+FFFD from a damaged
// message) would go out empty: nothing is sent, and once the message is in
// the chat a line there says it was not delivered.
void OscarCommunicationManager::refuseMessage(Zorq::AgentChatMessage& message, const QString& recipientId)
{
    WriteToLog(QStringLiteral("second-service message to %1 not sent: the name cannot be written")
                   .arg(PeerText(recipientId)));
    // The prefix keeps these ids apart from those of sent messages, which are cookies in decimal
    // digits only.
    const QString messageId = QStringLiteral("unsent-%1").arg(++_unsentSerial);
    message.setId(messageId);
    _unsentMessages << messageId;
    // With more than one in the list the timer is already pending and will report this one too.
    if (_unsentMessages.size() > 1)
        return;
    _unsentTimer = CoreClock::current().schedule(0, false, [this] {
        // The list is emptied before the loop, so a message refused while the failures are being
        // reported goes into a new list, not the one being walked, and schedules its own report.
        for (const QString& unsent : std::exchange(_unsentMessages, {}))
            onChatMessageStatusGotten(unsent, false, Zorq::loc(QStringLiteral("SvrErrorSendingChatNoSuchUser")));
    });
}

void OscarCommunicationManager::processMessageStatus(const OSCAR::_oscar_msg_ack_t& ack)
{
    // Must format the cookie exactly as performMessageSending does, since the message is found by
    // comparing these strings.
    onChatMessageStatusGotten(QString::number(qulonglong(ack.cookie)), true, QString());
}

void OscarCommunicationManager::processIncomingMessage(const OSCAR::_oscar_icbm_t& icbm)
{
    AccountConnection* account = accountConnection();
    if (icbm.text.length() == 0)
        return;
    // The server keeps nothing it has sent: a sender that does not decode is
    // read with U+FFFD, so that the message is kept where the user reads it.
    // Nothing is ever sent to such a name (see performMessageSending).
    OSCAR::TextFaults senderFaults;
    const QString from = OSCAR::stringWithOSCARStringReplacing(icbm.screenName, Encoding::Windows1251, &senderFaults);
    if (from.isEmpty()) {
        WriteToLog(QStringLiteral("second-service message on channel %1 without a sender; dropped").arg(icbm.channel));
        return;
    }
    if (senderFaults.any())
        WriteToLog(QStringLiteral("second-service message on channel %1 from %2: sender %3").arg(icbm.channel).arg(PeerText(from))
                       .arg(OSCAR::describeFaults(senderFaults, Encoding::Windows1251, icbm.screenName.length())));
    // A text that does not decode is kept with what could be read: the
    // service has no receipts, so a dropped message would be lost unseen.
    OSCAR::TextFaults faults;
    const QString text = OSCAR::stringWithOSCARStringReplacing(icbm.text, icbm.encoding, &faults);
    if (faults.any())
        WriteToLog(QStringLiteral("second-service message from %1 on channel %2: %3").arg(PeerText(from)).arg(icbm.channel)
                       .arg(OSCAR::describeFaults(faults, icbm.encoding, icbm.text.length())));
    std::unique_ptr<AgentContact> sender;
    if (const AgentContact* found = account->contactList()->findContact(from)) {
        // A copy is used, so the message is built on a contact of its own and not on the list's
        // entry.
        sender = std::make_unique<AgentContact>(*found);
    } else {
        // A sender who is not in the list gets through only if the user's settings admit such
        // messages; otherwise the message ends here without a log line.
        if (!account->appManager()->dataHolder().allowTmpContactsMessages())
            return;
        // The sender's number serves as both arguments, as the message brings no other name. No
        // contact means no message in the history.
        const AgentContact* added = addTemporaryContact(from, from, 0, false);
        if (!added)
            return;
        sender = std::make_unique<AgentContact>(*added);
    }
    auto message = std::make_unique<Zorq::AgentChatMessage>();
    message->contacts().add(new AgentContact(*account->selfContact()));
    message->setContact(sender.get());
    // The time is that of reading here; nothing in the received record is used for it.
    message->setTime(CoreClock::current().now());
    message->setFlags(0);
    message->setText(text);
    // Comes before the message is added, so the contact is not still shown as typing beside the
    // finished text.
    account->typing().stopContactIsTypingMessageNotification(from);
    account->addUserChatMessageToHistory(from, std::move(message));
}

// ---- own status ----

void OscarCommunicationManager::changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                                   const QString& statusUri, int32_t statusIndex,
                                                   const QString& statusDesc, bool isPersistent)
{
    AccountConnection* account = accountConnection();
    if (!status || !account)
        return;
    // Without a connection a persistent change is only stored, and fillUserInfo picks it up at the
    // next start. A temporary one is dropped.
    if (!_connection) {
        if (isPersistent)
            account->ownContact().setSelfContactOnlineStatus(status, statusUri, statusIndex);
        return;
    }
    setOwnStatus(*_connection, status.get(), status->uri(), status->title());
    // Before the connection is online the status is only set in its user info, to go out with the
    // sign-in; once online it has to be sent as well.
    if (_connection->state() == IMC::ImConnection::Online) {
        _connection->SendStatus();
        // A temporary change ends here: it is announced and the delegates are told, but the
        // account's stored status stays what it was, so it can be returned to.
        if (!isPersistent) {
            account->notifyDelegatesOnPropertyChange(kAccountPropSelfStatus, account->selfContact());
            return;
        }
    }
    if (isPersistent) {
        // A further change within 0.1 s replaces the timer, so a quick series is stored once. The
        // callback takes only the index along and reads the status from the connection when it
        // fires.
        _statusTimer = CoreClock::current().schedule(0.1, false, [this, statusIndex] {
            setSelfContactOnlineStatus(statusIndex);
        });
    }
}

std::shared_ptr<AgentContactStatus> OscarCommunicationManager::currentStatus() const
{
    AccountConnection* account = accountConnection();
    if (!_connection || !account)
        return nullptr;
    const OSCAR::UserInfo& info = _connection->userInfo();
    // Reads back what setOwnStatus wrote, in the same order of preference. A URI the account does
    // not know ends at code 0, since that is the code sent beside a URI.
    std::shared_ptr<AgentContactStatus> status = account->standartStatusForUri(decode(info.statusUri, Encoding::Ascii));
    return status ? status : AgentContactStatus::standardStatusForCode(info.statusCode, kOscarCommunicationType);
}

void OscarCommunicationManager::setSelfContactOnlineStatus(int32_t statusIndex)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // currentStatus() is null without a connection, and then the stored status is left alone.
    if (const std::shared_ptr<AgentContactStatus> status = currentStatus())
        account->ownContact().setSelfContactOnlineStatus(status, QString(), statusIndex);
}

// ---- operations only a connection carries ----

void OscarCommunicationManager::requestAuthKey()
{
    // Without a connection the request is dropped, not queued; the same holds for the blog text
    // and the music track below.
    if (_connection)
        CommunicationManager::requestAuthKey();
}

void OscarCommunicationManager::setBlogText(const QString& text, const Zorq::AgentContact* originator,
                                            bool changeStatus)
{
    if (_connection)
        CommunicationManager::setBlogText(text, originator, changeStatus);
}

void OscarCommunicationManager::setMusicTrack(const QString& track)
{
    if (_connection)
        CommunicationManager::setMusicTrack(track);
}

void OscarCommunicationManager::sendPushNsToken(const QByteArray& token)
{
    // The token is not kept here for a later connection, so a caller who comes too early has to
    // pass it again after the start.
    if (_connection)
        CommunicationManager::sendPushNsToken(token);
}

