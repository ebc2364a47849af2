/*
 * Protocol-independent half of a messaging client: it sends messages and contact edits through
 * hooks that a subclass fills in, remembers what is unanswered, and turns replies into history
 * lines, contact list changes and delegate calls. A message that wants a receipt is watched in
 * _sentChatMessages until a status reply or the one-second watch timer takes it out. A contact
 * edit waits in _pendingContacts until its reply is applied to the account's list. Message and
 * edit ids share one number space, so an id entering one map is removed from the other.
 * startCommunication has to come first, because it creates the watched map; the stop handler saves
 * that map to the account and drops it. Connection states drive the watch timer and decide which
 * failures the user is told about.
 */
#include "CoreLogic/CommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/ReconnectBackoff.h"

#include "ImClient/ImConnection.h"
#include "ImClient/LocalizedError.h"

#include "Platform/LogText.h"
#include "Platform/StringFormat.h"
#include "Platform/ThreadAffinity.h"
#include "Platform/UserDefaults.h"

namespace {

using Zorq::AgentChatMessage;
using Zorq::AgentContact;

// A typing notice carries the no-receipt bit, which keeps it out of the delivery watch. The second
// mask is tested bit by bit: a message with any one of its flags is sent without being written to
// history by sendChatOrSmsMessage.
enum : uint32_t {
    kFlagTyping = Zorq::kMessageFlagNoReceipt | Zorq::kMessageFlagTyping,
    kFlagsNotStoredBySendPath = Zorq::kMessageFlagAuthRequest | Zorq::kMessageFlagTyping | Zorq::kMessageFlagFileTransfer,
};

// Built on first use, so a registration made during static initialisation elsewhere finds a
// constructed map whatever the initialisation order.
std::map<int32_t, CommunicationManager::Factory>& factories()
{
    static std::map<int32_t, CommunicationManager::Factory> registered;
    return registered;
}

// Reads the same clock that schedules the timers below, so message ages and timer ticks follow one
// source.
Platform::Date now()
{
    return CoreClock::current().now();
}

// The newest message in the history the user wrote with the flag, follow-ups included.
const AgentChatMessage* newestOutgoingWithFlag(const Zorq::AgentChatMessagesList& list, uint32_t flag,
                                               const AgentContact* self)
{
    // Position stands for age here; times are not compared. Both loops run backwards and
    // follow-ups are tried before the row they hang from: for rows A and B, with B holding b1 and
    // b2, the order is b2, b1, B, A.
    for (qsizetype i = list.count() - 1; i >= 0; --i) {
        const AgentChatMessage* top = list.at(i);
        const Zorq::AgentChatMessagesList& children = top->childMessages();
        for (qsizetype k = children.count() - 1; k >= 0; --k) {
            if ((children.at(k)->flags() & flag) && children.at(k)->isOutgoing(self))
                return children.at(k);
        }
        if ((top->flags() & flag) && top->isOutgoing(self))
            return top;
    }
    return nullptr;
}

// Whether the list still holds the record of a contact operation: a group
// by its id, a contact among the listed, the ignored or the conferences
// joined for a while.
bool isListed(const Zorq::AgentContactList& list, const AgentContact& record)
{
    // contactFromContactGroup puts the group id into the contact number, which is why a group is
    // looked up by that field and not by getId.
    if (record.flags() & Zorq::kContactFlagGroup)
        return list.findGroup(record.contactNumber()) != nullptr;
    return list.findSameContact(record) || list.findIgnoredContact(record.getId()) ||
           list.findTmpConferenceContactOf(record);
}

}  // namespace

// ---- factory ----

void CommunicationManager::registerFactory(int32_t communicationType, Factory factory)
{
    // An empty function unregisters the type, and a second registration for a type replaces the
    // first. communicationWithType can therefore call whatever it finds without testing it.
    if (factory)
        factories()[communicationType] = std::move(factory);
    else
        factories().erase(communicationType);
}

std::unique_ptr<CommunicationManager> CommunicationManager::communicationWithType(int32_t communicationType,
                                                                                 AccountConnection* account)
{
    // A type nobody registered gives null, so callers have to test the result.
    const auto it = factories().find(communicationType);
    return it == factories().end() ? nullptr : it->second(account);
}

const QStringList& CommunicationManager::statisticsKeys()
{
    // statReset walks this list, so a new counter has to be added here or its stored value
    // survives a reset.
    static const QStringList keys = {
        QStringLiteral("kZorqStatLoginCnt"),           QStringLiteral("kZorqStatMsgSendCnt"),
        QStringLiteral("kZorqStatMsgRecvCnt"),         QStringLiteral("kZorqStatAuthSendCnt"),
        QStringLiteral("kZorqStatAuthRecvCnt"),        QStringLiteral("kZorqStatSearchCnt"),
        QStringLiteral("kZorqStatContactsCnt"),        QStringLiteral("kZorqStatAuthReplyAcceptCnt"),
        QStringLiteral("kZorqStatAuthReplyDeclineCnt"), QStringLiteral("kZorqStatAntispamPressedCnt"),
    };
    return keys;
}

CommunicationManager::CommunicationManager(AccountConnection* account) : _account(account) {}

CommunicationManager::~CommunicationManager()
{
    // Subclasses stop their own part first; only the base part is left here.
    stopWatchTimer();
    // The delayed stop captures this; its handle is dropped before the members go, and its work is
    // done by the direct call below.
    _delayedStopTimer.reset();
    // Saves the watched ids if no earlier stop did. After an earlier stop the map is gone and
    // nothing is saved again.
    CommunicationManager::stopCommunicationTimerHandler();
}

// ---- listeners ----

void CommunicationManager::notifyDelegatesOnConnectionState(ConnectionState state)
{
    ZQ_ASSERT_MAIN_THREAD();
    _delegates.forEach([&](CommunicationManagerDelegate* d) { d->onConnectionStateChanged(this, state); });
}

// ---- incoming packets ----

void CommunicationManager::beginReceivedPackets()
{
    // A begin while a group is already open joins it, so journal groups do not nest and a single
    // end closes the group.
    if (_receivingPackets || !_account)
        return;
    _account->journal().beginMessageGroup();
    _receivingPackets = true;
}

void CommunicationManager::onReceivedPacketsHandled()
{
    // Nobody waits for the journal here; a caller that must know when the packets are stored
    // passes a callback to endReceivedPackets itself.
    endReceivedPackets({});
}

void CommunicationManager::noteSignOnProgress()
{
    // May be called as often as progress is made: the first call that finds the connection signed
    // on starts the trial, and later ones return here until endSessionTrial clears the flag.
    if (_signedOn)
        return;
    const IMC::ImConnection* connection = imConnection();
    if (!connection || !connection->isSignedOn())
        return;
    _signedOn = true;
    const ReconnectBackoff* backoff = reconnectBackoff();
    // Signing on does not yet end an outage. With a trial of 30 seconds, a session lost after 10
    // has its timer cancelled and _toldError stays set, so a link that signs on and drops over and
    // over alerts once. No backoff, or a trial of zero or less, proves the session at once.
    const double trial = backoff ? backoff->sessionProvenAfter() : 0.0;
    if (trial <= 0.0) {
        sessionProven();
        return;
    }
    _provenTimer = CoreClock::current().schedule(trial, false, [this] {
        // Moved to a local so that code reached from sessionProven may reset or replace
        // _provenTimer without destroying the timer whose callback is still running.
        const std::unique_ptr<CoreTimer> fired = std::move(_provenTimer);
        sessionProven();
    });
}

void CommunicationManager::sessionProven()
{
    // From here on the next failure counts as a new outage and is shown to the user again.
    _toldError.reset();
    _heldError.reset();
    onSessionProven();
}

void CommunicationManager::endSessionTrial()
{
    // Lets the next sign-on start a trial of its own, while dropping the timer keeps a session
    // that has ended from being declared proven later.
    _signedOn = false;
    _provenTimer.reset();
}

void CommunicationManager::endReceivedPackets(std::function<void(bool stored)> onStored)
{
    // With no group open there is nothing left to store, so the callback hears success at once
    // instead of being dropped. Callers can rely on an answer in this case too.
    if (!_receivingPackets || !_account) {
        if (onStored)
            onStored(true);
        return;
    }
    // Cleared before the journal is called, so a callback that runs inside that call already sees
    // the group as closed.
    _receivingPackets = false;
    _account->journal().endMessageGroup(std::move(onStored));
}

// The user reads the fault in their language; its own text goes to the log.
void CommunicationManager::handleMsgAccessError(const std::exception& error, const QString& contextFormat)
{
    WriteToLog(Platform::StringWithFormat(contextFormat, QString::fromUtf8(error.what())));
    QString fault;
    // The exception's type picks the translated text: a localized error brings its own key and
    // arguments, a length error has a fixed text, and anything else gets the general one, with the
    // details left to the log line above.
    if (const auto* localized = dynamic_cast<const IMC::LocalizedError*>(&error))
        fault = IMC::ImConnection::localizedFormat(localized->key(), localized->args());
    else if (dynamic_cast<const std::length_error*>(&error))
        fault = Zorq::loc(QStringLiteral("ErrorValueTooLong"));
    else
        fault = Zorq::loc(QStringLiteral("ErrorUnknown"));
    // contextFormat has two uses: as it stands it formats the log line, and here it is the lookup
    // key for the translated sentence. Each translation must take the same single argument.
    notifyDelegatesOnError(Platform::StringWithFormat(Zorq::loc(contextFormat), fault));
}

void CommunicationManager::notifyDelegatesOnError(const QString& message)
{
    bool handled = false;
    _delegates.forEach([&](CommunicationManagerDelegate* d) { d->onConnectionError(this, message, handled); });
}

void CommunicationManager::reportConnectionLeftOnline(ConnectionState state)
{
    // Stops the ticking but keeps the watched ids, which are checked again once the connection is
    // back online. Age runs from the message's own time, so an outage counts towards its delivery
    // timeout.
    stopWatchTimer();
    if (_account) {
        _account->setHasDruvo(false);
        _account->notifyDelegatesOnPropertyChange(kAccountPropAuthKey, nullptr);
    }
    notifyDelegatesOnConnectionState(state);
}

void CommunicationManager::reportConnectionError(const QString& message, bool invalidLogin)
{
    // A refused login will not improve by trying again, so communication is stopped and the outage
    // bookkeeping below is skipped. The stop is delayed because this call may come from inside a
    // connection callback.
    if (invalidLogin) {
        // The only hint of a denial is the word in the message text, matched in any letter case.
        const bool denied = message.toUpper().contains(QLatin1String("DENIED"));
        _delegates.forEach([&](CommunicationManagerDelegate* d) { d->onInvalidLogin(this, denied); });
        stopCommunication(true);
        return;
    }
    setWasConnectionError(true);
    // One outage, one alert: the user was told the account tries again, and
    // an attempt failing later, at whatever step, tells nothing new.
    if (_toldError) {
        WriteToLog(QStringLiteral("connection %1 failed again as told: %2")
                       .arg(_account ? _account->accountConnectionId() : QString(), PeerText(message, 300)));
        // Kept in case the account gives up. If the first attempt failed with "timed out" and a
        // later one with "refused", the user has seen the first text, and handleConnectionState
        // shows the second when the state goes idle.
        _heldError = message;
        return;
    }
    _toldError = message;
    if (!delegates().isEmpty())
        notifyDelegatesOnError(message);
}

// The core's states and these keep the same numbers.
static_assert(int(ConnectionState::kStateIdle) == IMC::ImConnection::Idle &&
              int(ConnectionState::kStateRedirect) == IMC::ImConnection::Redirect &&
              int(ConnectionState::kStateConnecting) == IMC::ImConnection::Connecting &&
              int(ConnectionState::kStateLoggingIn) == IMC::ImConnection::LoggingIn &&
              int(ConnectionState::kStateOnline) == IMC::ImConnection::Online &&
              int(ConnectionState::kStateClosing) == IMC::ImConnection::Closing &&
              int(ConnectionState::kStateFailed) == IMC::ImConnection::Failed);

ConnectionState CommunicationManager::stateOfCore(int coreState)
{
    // A plain cast is enough because the assertion above pins each number. A state added to one
    // enum needs the same value in the other and a line in that assertion.
    return ConnectionState(coreState);
}

void CommunicationManager::handleConnectionState(ConnectionState state)
{
    if (state == kStateOnline) {
        // The hook runs before the delegates are told, so a listener reacting to the online state
        // finds the subclass's own work for it done.
        onConnectionOnline();
        if (const IMC::ImConnection* connection = imConnection(); connection && _account)
            _account->setSelfIpLocal(connection->localAddressText());
        // Picks up messages left from before a drop, or restored from the account by
        // startCommunication, which does not start the timer itself.
        if (hasWatchedMessages())
            startWatchTimer();
        notifyDelegatesOnConnectionState(state);
        return;
    }
    // Every state other than online ends the trial, connecting included, so proof of a session has
    // to start again from the next sign-on.
    endSessionTrial();
    // Being sent to another server is part of connecting and not a failure, so the error mark is
    // taken back.
    if (state == kStateRedirect)
        setWasConnectionError(false);
    // A new attempt makes the last attempt's reason out of date. _toldError stays, since the
    // outage itself is not over.
    if (state == kStateRedirect || state == kStateConnecting)
        _heldError.reset();
    reportConnectionLeftOnline(state);
    // Idle without a stop under way means that the connection ended by itself and no retry
    // follows. Listeners have already had the state change by now, and the reason comes after it.
    if (state == kStateIdle && !isStopUnderWay()) {
        // Given up: the account will not try again, whatever the outage's
        // alert said, so the reason is told.
        if (std::optional<QString> held = std::exchange(_heldError, std::nullopt))
            notifyDelegatesOnError(*held);
        stopCommunication(true);
    }
}

void CommunicationManager::scheduleNewSeries(ReconnectBackoff& backoff)
{
    // The connection is looked up when the timer fires and not when it is set, because it may be
    // gone or replaced by then. The returned delay is used for the log.
    const double delay = backoff.schedule([this] {
        if (IMC::ImConnection* connection = imConnection())
            connection->startNewSeries();
    });
    WriteToLog(QStringLiteral("connection %1 offline, next attempt in %2 s")
                   .arg(_account ? _account->accountConnectionId() : QString())
                   .arg(delay, 0, 'f', 1));
}

bool CommunicationManager::isInternetConnectionAvailable(const QString& host)
{
    // The first delegate with an opinion decides, and those after it are not asked; an empty
    // answer passes the question on. If nobody answers, the network is taken as available so that
    // an attempt is made.
    for (qsizetype i = 0; i < _delegates.size(); ++i) {
        if (const std::optional<bool> answer = _delegates.items().at(i)->isInternetConnectionAvailable(this, host))
            return *answer;
    }
    return true;
}

void CommunicationManager::notifyOperationResult(const QString& contactId, bool succeeded, const QString& message)
{
    _delegates.forEach([&](CommunicationManagerDelegate* d) {
        d->onContactOperationResult(this, contactId, succeeded, message);
    });
}

const AgentContact* CommunicationManager::selfContact() const
{
    return _account ? _account->selfContact() : nullptr;
}

// ---- sending ----

void CommunicationManager::sendChatOrSmsMessage(const AgentChatMessage* message)
{
    // The caller keeps its message. A copy stamped with sender and time is sent first, then
    // watched under its id, then handed to the history. A message without a recipient is dropped
    // silently.
    ZQ_ASSERT_MAIN_THREAD();
    if (!message || message->contacts().isEmpty() || !_account)
        return;
    // The caller's own flags, read before the copy is changed or sent, decide below whether the
    // message is watched and stored.
    const uint32_t flags = message->flags();
    auto copy = std::make_unique<AgentChatMessage>(*message);
    copy->setContact(_account->selfContact());
    copy->setTime(now());
    if (copy->contacts().first()->isConference()) {
        copy->setFlags(copy->flags() | Zorq::kMessageFlagConference);
        copy->setConferenceMember(_account->selfContact());
    }

    // Runs before any use of the id, so that an id given to the copy while sending is the one
    // watched and stored.
    performMessageSending(*copy);
    // A contact edit still waiting under this id would otherwise be matched with the reply meant
    // for this message.
    forgetStaleOperation(copy->id());
    // Taken now because the copy is moved into the history further down and cannot be read after
    // that.
    const QString recipientId = copy->contacts().first()->getId();
    if (copy->isWakeUp())
        _account->appManager()->wakeUp(*copy->contacts().first());
    // Watched only if a reply is expected, there is an id to match it by, and communication is
    // started; outside start and stop there is no map.
    if (!(flags & Zorq::kMessageFlagNoReceipt) && !copy->id().isEmpty() && _sentChatMessages)
        _sentChatMessages->insert(copy->id(), recipientId);
    if (!(flags & kFlagsNotStoredBySendPath))
        _account->addUserChatMessageToHistory(recipientId, std::move(copy));
    // Starting with nothing watched does no harm: the first tick finds the map empty and stops the
    // timer again.
    if (!(flags & Zorq::kMessageFlagNoReceipt))
        startWatchTimer();
}

void CommunicationManager::wakeUpUser(const AgentContact* contact)
{
    if (!contact || !_account)
        return;
    const QString contactId = contact->getId();
    // Ends in one of two ways: the wake-up is sent, or a system line with the reason goes into the
    // chat. This is the reason for a peer without support; the frequency limit replaces it below.
    QString refusal = QStringLiteral("PeerDoesNotSupportWakingUp");
    if (peerSupportsWakingUp(*contact)) {
        bool allowed = true;
        // The lease is confined to this block, so it is released before sendChatOrSmsMessage
        // writes to the same history. The found message points into that history and must not be
        // used outside.
        if (const ChatHistoryLease history(*_account, contactId); history) {
            // Only the user's own newest wake-up counts. If there is none, if it has no time, or
            // if the history cannot be leased, the new one is allowed.
            const AgentChatMessage* last = newestOutgoingWithFlag(*history, Zorq::kMessageFlagWakeUp, selfContact());
            // An age of exactly the interval still refuses.
            if (last && last->time() && !(now().timeIntervalSince(*last->time()) > kWakeUpInterval))
                allowed = false;
        }
        if (allowed) {
            AgentChatMessage wakeUp;
            wakeUp.setFlags(Zorq::kMessageFlagWakeUp);
            wakeUp.contacts().add(new AgentContact(*contact));
            sendChatOrSmsMessage(&wakeUp);
            return;
        }
        refusal = QStringLiteral("WakeupMessageFromSelfTooFrequently");
    }
    // This line is local and never sent. It is made to look as if the contact had written to the
    // user, so it appears on the contact's side of the chat.
    auto line = std::make_unique<AgentChatMessage>();
    line->setFlags(Zorq::kMessageFlagWakeUp | Zorq::kMessageFlagSystem);
    line->contacts().add(new AgentContact(*_account->selfContact()));
    line->setContact(contact);
    line->setTime(now());
    line->setText(Zorq::loc(refusal));
    _account->addUserChatMessageToHistory(contactId, std::move(line));
}

void CommunicationManager::notifyAboutWritingChatMessage(const AgentContact* contact)
{
    if (!contact || !_account)
        return;
    // The test is on the account's main manager, which need not be this one. A typing notice is
    // worthless later, so without a connection it is dropped and not queued.
    const CommunicationManager* main = _account->appManager()->mainCommunicationManager();
    if (!main || !main->isConnected())
        return;
    AgentChatMessage typing;
    typing.setFlags(kFlagTyping);
    typing.contacts().add(new AgentContact(*contact));
    sendChatOrSmsMessage(&typing);
}

// ---- delivery watch ----

void CommunicationManager::startWatchTimer()
{
    // Repeats each second. A timer already running is left alone, so sending many messages in a
    // row does not keep pushing the next tick back.
    if (!_watchTimer)
        _watchTimer = CoreClock::current().schedule(1.0, true, [this] { onWatchTimer(); });
}

void CommunicationManager::stopWatchTimer()
{
    _watchTimer.reset();
}

void CommunicationManager::onWatchTimer()
{
    if (!_sentChatMessages || _sentChatMessages->isEmpty()) {
        stopWatchTimer();
        return;
    }
    // Entries are kept and the timer goes on running while the connection or the user's own id is
    // missing; nothing is declared lost in that state. The account is tested first because
    // selfContact returns null without one.
    if (!isConnected() || !_account || selfContact()->getId().isEmpty())
        return;
    const double timeout = messageDeliveryTimeout();
    const Platform::Date current = now();
    // A copy of the keys, since the loop removes entries and adding an error line can reach code
    // that changes the map.
    const QList<QString> ids = _sentChatMessages->keys();
    for (const QString& messageId : ids) {
        // Tested again on each round: an earlier error line may have led to this id being
        // answered, or to a stop that dropped the whole map.
        if (!_sentChatMessages || !_sentChatMessages->contains(messageId))
            continue;
        const QString contactId = _sentChatMessages->value(messageId);
        // The found message points into this history, so the lease has to last until the error
        // line has been built from it.
        const ChatHistoryLease history(*_account, contactId);
        const AgentChatMessage* message = history ? AccountHistory::findChatMessageInList(*history, messageId) : nullptr;
        if (!message) {
            // The message has left the history, or the history is not available, so there is
            // nothing to attach an error to and the watch ends silently.
            _sentChatMessages->remove(messageId);
        } else if (!message->time() || current.timeIntervalSince(*message->time()) >= timeout) {
            // Removed before the line is added, so the failure is reported once and a late reply
            // is ignored. Reaching the timeout exactly is enough: with 60 seconds, a message from
            // 12:00:00 fails on a tick at 12:01:00. A message without a time fails at once.
            _sentChatMessages->remove(messageId);
            const QString text =
                message->isSms()
                    ? Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorSendingSmsTimeOut")),
                                                 ChatRowTimeCaption(message->time(), false), message->smsPhone())
                    : Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorSendingChatTimeOut")),
                                                 ChatRowTimeCaption(message->time(), false));
            addErrorLine(contactId, *message, Zorq::kMessageFlagSystem, text);
        }
    }
    if (!_sentChatMessages || _sentChatMessages->isEmpty())
        stopWatchTimer();
}

void CommunicationManager::addErrorLine(const QString& contactId, const AgentChatMessage& failed, uint32_t flags,
                                        const QString& text)
{
    auto line = std::make_unique<AgentChatMessage>();
    // The line shares the failed message's id but runs the other way, from the recipient to the
    // user. Its time is the moment of the report; callers put the original time into the text. The
    // failed message must have at least one recipient, which sendChatOrSmsMessage ensures for what
    // it sends.
    line->setId(failed.id());
    line->setFlags(flags);
    line->setContact(failed.contacts().first());
    line->contacts().add(new AgentContact(*_account->selfContact()));
    line->setTime(now());
    line->setIsError(true);
    line->setText(text);
    _account->addUserChatMessageToHistory(contactId, std::move(line));
}

void CommunicationManager::onChatMessageStatusGotten(const QString& messageId, bool succeeded,
                                                     const QString& errorMessage)
{
    // An id not in the map was answered before, timed out, or was never watched, and the reply is
    // ignored.
    if (!_sentChatMessages || !_sentChatMessages->contains(messageId))
        return;
    // Taken out whatever the outcome: success needs nothing more, and a failure is reported once.
    const QString contactId = _sentChatMessages->take(messageId);
    if (_sentChatMessages->isEmpty())
        stopWatchTimer();
    if (succeeded || !_account)
        return;
    const ChatHistoryLease history(*_account, contactId);
    if (!history)
        return;
    if (const AgentChatMessage* message = AccountHistory::findChatMessageInList(*history, messageId)) {
        // The line keeps the SMS and conference marks of the message it is about, on top of the
        // system flag.
        uint32_t flags = Zorq::kMessageFlagSystem | (message->isSms() ? uint32_t(Zorq::kMessageFlagSms) : 0u);
        if (message->isConference())
            flags |= Zorq::kMessageFlagConference;
        const QString text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("SvrErrorSendingChat")),
                                                        ChatRowTimeCaption(message->time(), false), errorMessage);
        addErrorLine(contactId, *message, flags, text);
    }
}

// ---- contact operations ----

void CommunicationManager::addContact(const AgentContact* contact, const QString& authMessage, bool inviteToDruvo)
{
    // The user data has a fixed shape, text and then 0 or 1. A null text becomes an empty one, so
    // the receiving side does not have to tell the two apart.
    addOrModifyContact(contact, kOperationAdd, QVariantList{authMessage.isNull() ? QStringLiteral("") : authMessage,
                                                            int(inviteToDruvo)});
}

void CommunicationManager::modifyContact(const AgentContact* contact)
{
    addOrModifyContact(contact, kOperationModify, QVariant());
}

void CommunicationManager::authorizeContact(const AgentContact* contact, const QString& authMessage,
                                            bool inviteToDruvo)
{
    addOrModifyContact(contact, kOperationAuthorize,
                       QVariantList{authMessage.isNull() ? QStringLiteral("") : authMessage, int(inviteToDruvo)});
}

std::unique_ptr<AgentContact> CommunicationManager::contactFromContactGroup(const Zorq::AgentContactGroup& group)
{
    // Dresses a group as a contact so that groups and contacts share one path for sending, pending
    // and replies. The group flag is what tells them apart when the reply comes.
    auto contact = std::make_unique<AgentContact>();
    contact->setAccountId(group.accountId());
    contact->setFlags(group.flags() | Zorq::kContactFlagGroup);
    contact->setGroupId(group.id());
    contact->setContactNumber(group.id());
    // Holds the low 16 bits of a numeric id: "12" gives 12, and text that is not a number gives 0.
    // The full id stays in the two fields above.
    contact->setItemId(uint16_t(group.id().toInt()));
    contact->setNickname(group.name());
    return contact;
}

void CommunicationManager::addContactGroup(const Zorq::AgentContactGroup* group)
{
    if (group)
        addOrModifyContact(contactFromContactGroup(*group).get(), kOperationAdd, QVariant());
}

void CommunicationManager::modifyContactGroup(const Zorq::AgentContactGroup* group)
{
    if (group)
        addOrModifyContact(contactFromContactGroup(*group).get(), kOperationModify, QVariant());
}

void CommunicationManager::deleteContactGroup(const Zorq::AgentContactGroup* group)
{
    if (!group)
        return;
    // A deletion goes out as a modification with the removed flag set. Its reply is treated as an
    // edit, so a group already gone from the list by then is left alone.
    const std::unique_ptr<AgentContact> record = contactFromContactGroup(*group);
    record->setFlags(record->flags() | Zorq::kContactFlagRemoved);
    addOrModifyContact(record.get(), kOperationModify, QVariant());
}

QString CommunicationManager::addOrModifyContact(const AgentContact* contact, int32_t operationId,
                                                 const QVariant& userData)
{
    ZQ_ASSERT_MAIN_THREAD();
    if (!contact)
        return QString();
    // The subclass returns the id its reply will carry. An empty id means nothing was sent, so the
    // failure is told right away and no record is kept waiting for an answer.
    const QString id = performContactAdditionOrModification(*contact, operationId, userData);
    if (id.isEmpty()) {
        notifyOperationResult(contact->getId(), false, Zorq::loc(QStringLiteral("ErrorCannotModifyContactAtNow")));
        return QString();
    }
    // A reused id overwrites the older record under the same key. The contact is copied because
    // callers may pass a temporary, as the group functions do.
    PendingOperation& entry = _pendingContacts[id.toUtf8()];
    entry.contact = std::make_unique<AgentContact>(*contact);
    // Gives the age of an entry, which the map's own order does not show. The one just added has
    // the highest serial, so the limit removes others first: of serials 4, 5, 6 and 7 with a limit
    // of three, 4 goes.
    entry.serial = ++_pendingSerial;
    entry.operation = operationId;
    // Operations the server never answered (sent just before a disconnect)
    // must not pile up: past the limit the oldest is forgotten.
    while (_pendingContacts.size() > size_t(kMaxPendingOperations)) {
        auto oldest = _pendingContacts.begin();
        for (auto it = _pendingContacts.begin(); it != _pendingContacts.end(); ++it) {
            if (it->second.serial < oldest->second.serial)
                oldest = it;
        }
        WriteToLog(QStringLiteral("contact operation %1 unanswered, forgotten").arg(QString::fromUtf8(oldest->first)));
        _pendingContacts.erase(oldest);
    }
    // A watched message holding the same id is from before the counter wrapped.
    if (_sentChatMessages)
        _sentChatMessages->remove(id);
    return id;
}

void CommunicationManager::forgetStaleOperation(const QString& id)
{
    // Counterpart of the removal at the end of addOrModifyContact. Delegates are not told that the
    // operation was given up; it is only logged.
    if (!id.isEmpty() && _pendingContacts.erase(id.toUtf8()))
        WriteToLog(QStringLiteral("contact operation %1 unanswered, its id was reused").arg(id));
}

void CommunicationManager::addConferenceMembers(const AgentContact* conference, const QStringList& memberIds)
{
    // The request goes out with the old record and the new ids beside it. The members are added to
    // the pending copy afterwards, so an accepted reply puts the full membership into the list,
    // and a refused one leaves the list as it was.
    const QString id = addOrModifyContact(conference, kOperationAddMembers, memberIds);
    const auto it = id.isEmpty() ? _pendingContacts.end() : _pendingContacts.find(id.toUtf8());
    if (it == _pendingContacts.end())
        return;
    for (const QString& member : memberIds)
        it->second.contact->addConferenceMember(member);
}

void CommunicationManager::removeConferenceMembers(const AgentContact* conference, const QStringList& memberIds)
{
    if (!conference)
        return;
    // A pending record already holds the members the server will have.
    std::unique_ptr<AgentContact> pendingCopy;
    // Copied, because addOrModifyContact may overwrite or forget the very entry the pointer leads
    // to.
    if (const AgentContact* pending = hasPendingContact(conference->getId()))
        pendingCopy = std::make_unique<AgentContact>(*pending);
    // Say the list shows A, B, C and adding D is still unanswered. Removing B from the pending
    // record gives A, C, D; starting from the caller's conference would give A, C and lose D when
    // the reply is applied.
    const QString id =
        addOrModifyContact(pendingCopy ? pendingCopy.get() : conference, kOperationRemoveMembers, memberIds);
    const auto it = id.isEmpty() ? _pendingContacts.end() : _pendingContacts.find(id.toUtf8());
    if (it == _pendingContacts.end())
        return;
    for (const QString& member : memberIds)
        it->second.contact->removeConferenceMember(member);
}

AgentContact* CommunicationManager::hasPendingContact(const QString& contactId) const
{
    // Searches by contact and not by operation id; with several operations open for one contact
    // the first in map order is returned. The pointer belongs to the map and dies when that
    // operation is answered or forgotten.
    for (const auto& [key, entry] : _pendingContacts) {
        if (entry.contact->getId() == contactId)
            return entry.contact.get();
    }
    return nullptr;
}

bool CommunicationManager::isPendingOperation(const QString& operationId) const
{
    return !operationId.isEmpty() && _pendingContacts.count(operationId.toUtf8()) != 0;
}

void CommunicationManager::updatePendingConferenceContact(const AgentContact& conference)
{
    // News of the conference arriving while an edit is open is copied into the waiting record.
    // Otherwise the reply would put the older name, members and owner back into the list.
    if (AgentContact* pending = hasPendingContact(conference.getId())) {
        pending->setNickname(conference.nickname());
        pending->setConferenceMembers(conference.conferenceMembers());
        pending->setConferenceOwner(conference.conferenceOwner());
    }
}

const AgentContact* CommunicationManager::addTemporaryContact(const QString& contactId, const QString& nickname,
                                                              uint32_t flags, bool isTmpConferenceContact)
{
    if (!_account || contactId.isEmpty())
        return nullptr;
    // All changes are made on a copy of the list, and the account sees them together when
    // setContactList is called.
    Zorq::AgentContactList list(*_account->contactList());
    AgentContact contact;
    if (isTmpConferenceContact) {
        const Zorq::AgentContactGroup* group = list.getDefaultGroup();
        contact.setGroupId(group ? group->id() : QStringLiteral("0"));
    } else {
        // Asking for the temporary group creates it when it is missing. A conference needs only
        // its id, so a group created just for that is removed again, while one that was there
        // before stays.
        const bool existed = list.findTemporaryGroup();
        contact.setGroupId(list.getTemporaryGroup()->id());
        if (!existed && (flags & Zorq::kContactFlagConference))
            list.removeGroup(contact.groupId());
    }
    contact.setServerFlags(Zorq::kServerFlagTemporary);
    contact.setEmail(contactId);
    contact.setNickname(nickname.isEmpty() ? contactId : nickname);
    contact.setFlags(flags);
    // Lets the subclass finish the contact while the list copy is at hand. The status and
    // confirmation set below override whatever it puts in those two fields.
    setUpTemporaryContact(contact, list);
    const bool isConference = flags & Zorq::kContactFlagConference;
    if (isConference)
        contact.setStatus(_account->standartStatusForZorqCode(1));
    contact.setMessagesConfirmed(isConference);
    if (isTmpConferenceContact)
        list.addTemporaryConferenceContact(contact);
    else
        list.addOrUpdateContact(&contact);
    _account->setContactList(&list);
    // A person's details are always asked for; a conference's only when its name is the bare id,
    // meaning no real name is known.
    if (!isConference || nickname == contactId)
        requestContactInfo(contact);
    // A new conference member is answered too: its first message is delivered
    // with it instead of being lost.
    const Zorq::AgentContactList* stored = _account->contactList();
    // Looked up again in the account's list because the contact and list built above are locals.
    // The pointer is into the stored list, so it should not be kept across later list changes.
    return isTmpConferenceContact ? stored->findTmpConferenceContact(contactId) : stored->findContact(contactId);
}

void CommunicationManager::onContactOperationStatusGotten(const QString& operationId,
                                                          const QString& groupContactId, bool succeeded,
                                                          const QString& errorMessage)
{
    // An unknown id was already answered, forgotten, or belongs to a message, so the reply is not
    // for this map.
    const auto it = _pendingContacts.find(operationId.toUtf8());
    if (it == _pendingContacts.end())
        return;
    // Taken out first: the account's listeners may start other operations.
    std::unique_ptr<AgentContact> record = std::move(it->second.contact);
    // Read before the entry is erased. Deletions of groups count as edits too, as they are sent as
    // modifications.
    const bool isEdit = it->second.operation == kOperationModify;
    _pendingContacts.erase(it);

    const bool isGroup = record->flags() & Zorq::kContactFlagGroup;
    QString message = errorMessage;
    // Takes over the number the server assigned. It has to happen before the isListed test and the
    // group update, both of which identify a group by this field.
    if (succeeded && !groupContactId.isEmpty())
        record->setContactNumber(groupContactId);
    // An edit answered after the server took its contact or group out of the
    // list leaves the list as the server left it: applied, it would put back
    // someone the server removed.
    if (succeeded && _account && isEdit && !isListed(*_account->contactList(), *record)) {
        WriteToLog(QStringLiteral("contact operation %1 answered for a record no longer listed").arg(operationId));
    } else if (succeeded && _account) {
        // A list edit never changes presence: a contact already on the list
        // keeps what the server last said of it, not what it was when the edit
        // went out; only a new one starts from the client's own guess.
        const AgentContact* shown =
            isGroup || record->getId().isEmpty() ? nullptr : _account->contactList()->findContact(record->getId());
        if (shown) {
            record->setStatus(shown->status());
            record->setStatusUri(shown->statusUri());
            record->setStatusTitle(shown->statusTitle());
            record->setStatusDescription(shown->statusDescription());
        } else {
            record->setStatus(statusAfterContactOperation(*record));
        }
        // When a conference operation succeeds, errorMessage carries no fault but the value for
        // the email field, where addTemporaryContact also keeps the contact id. It is set before
        // the record is stored and before resultId is worked out.
        if (record->isConference() && !errorMessage.isEmpty())
            record->setEmail(errorMessage);
        if (isGroup) {
            Zorq::AgentContactGroup group;
            group.setAccountId(record->accountId());
            group.setFlags(record->flags());
            group.setId(record->contactNumber());
            group.setName(record->nickname());
            group.setType(0);
            _account->contacts().updateContactGroup(group);
        } else {
            // The server has accepted the contact, so it stops being a temporary one.
            record->setServerFlags(record->serverFlags() & ~Zorq::kServerFlagTemporary);
            _account->contacts().updateContact(*record);
        }
    } else if (!succeeded) {
        message = Platform::StringWithFormat(Zorq::loc(QStringLiteral("SvrErrorContactOperation")), errorMessage);
    }

    QString resultId;
    // Null and empty differ below: a success with a null id is not reported, one with an empty id
    // is. A group's null id is therefore made empty, and a contact without an id falls back to its
    // number.
    if (isGroup)
        resultId = record->groupId().isNull() ? QStringLiteral("") : record->groupId();
    else
        resultId = record->getId().isEmpty() ? record->contactNumber() : record->getId();
    // A refused record without an id yet (a new conference) is still reported: its window waits for it.
    if (!resultId.isNull() || !succeeded)
        notifyOperationResult(resultId.isNull() ? QStringLiteral("") : resultId, succeeded, message);
}

// ---- statistics ----

QString CommunicationManager::statPathForKey(const QString& key) const
{
    // Counters are kept per login, so accounts do not mix: login "anna" and key
    // "kZorqStatLoginCnt" give "anna:stat:kZorqStatLoginCnt". A null login is passed on as an
    // empty format argument.
    const QString login = _account ? _account->userAccount() : QString();
    return Platform::StringWithFormat(QStringLiteral("%@:stat:%@"),
                                      login.isNull() ? Platform::FormatArg() : Platform::FormatArg(login), key);
}

uint64_t CommunicationManager::statForKey(const QString& key) const
{
    if (!_account)
        return 0;
    return _account->appManager()->dataHolder().userDefaults().unsignedIntegerForKey(statPathForKey(key));
}

void CommunicationManager::statIncForKey(const QString& key)
{
    // Without an account the read gives 0 and the write is ignored, so callers may count events
    // without checking first.
    statSetForKey(key, statForKey(key) + 1);
}

void CommunicationManager::statSetForKey(const QString& key, uint64_t value)
{
    if (!_account)
        return;
    // A counter: it goes out with the next save of the settings or at the
    // stop, never with a forced sync of its own (one per message received).
    _account->appManager()->dataHolder().userDefaults().setObjectLazily(Platform::PlistValue(quint64(value)),
                                                                       statPathForKey(key));
}

void CommunicationManager::statReset()
{
    if (!_account)
        return;
    Platform::UserDefaults& defaults = _account->appManager()->dataHolder().userDefaults();
    for (const QString& key : statisticsKeys())
        defaults.removeObjectForKey(statPathForKey(key));
    // Unlike the counting itself, a reset is rare and is synchronised at once.
    defaults.synchronize();
}

// ---- state, start and stop ----

std::shared_ptr<AgentContactStatus> CommunicationManager::currentOnlineStatus() const
{
    return AgentContactStatus::standardStatusForZorqCode(0, _account ? _account->selfCommunicationType() : 0);
}

void CommunicationManager::startCommunication()
{
    ZQ_ASSERT_MAIN_THREAD();
    // Brings back the ids saved by the last stop, so messages left unanswered then can still be
    // reported. Entries with an empty id or a contact that is not a string are skipped.
    QMap<QString, QString> watched;
    if (_account) {
        const Platform::PlistDictionary stored = _account->getWatchedMessageIdsAndContacts();
        for (const auto& [messageId, contactId] : stored) {
            if (!messageId.isEmpty() && contactId.isString())
                watched.insert(messageId, contactId.toString());
        }
    }
    // From here the map exists, even if empty, and that is what lets sendChatOrSmsMessage watch
    // messages.
    _sentChatMessages = std::move(watched);
    // A new start owes nothing to earlier outages: its first failure is shown to the user again.
    _wasConnectionError = false;
    endSessionTrial();
    _toldError.reset();
    _heldError.reset();
}

void CommunicationManager::stopCommunication(bool delayed)
{
    ZQ_ASSERT_MAIN_THREAD();
    stopWatchTimer();
    if (!delayed) {
        // Runs before returning, so after an undelayed stop the watched ids are already saved and
        // the map is gone.
        stopCommunicationTimerHandler();
        return;
    }
    // Lets the caller, often inside one of this client's own callbacks, finish first.
    _delayedStopTimer = CoreClock::current().schedule(0.01, false, [this] {
        // The member is emptied first, so a further delayed stop requested while the handler runs
        // sets a new timer without destroying the one that is firing.
        const std::unique_ptr<CoreTimer> firing = std::move(_delayedStopTimer);
        stopCommunicationTimerHandler();
    });
}

void CommunicationManager::stopCommunicationTimerHandler()
{
    endSessionTrial();
    // No map means never started or already stopped. Returning here keeps a second stop from
    // overwriting the ids saved by the first.
    if (!_sentChatMessages)
        return;
    if (_account) {
        Platform::PlistDictionary stored;
        for (auto it = _sentChatMessages->cbegin(); it != _sentChatMessages->cend(); ++it)
            stored.insert(it.key(), it.value());
        // Saved even when empty, so ids answered during this session are not brought back by the
        // next start.
        _account->saveWatchedMessageIds(stored);
    }
    _sentChatMessages.reset();
}

// ---- protocol operations of the base ----

bool CommunicationManager::requestFileTransfer(const QString&, uint32_t, uint64_t, const QString&, const QString&)
{
    // The base offers no file transfer, and false tells the caller that nothing was started. A
    // protocol that has it overrides this.
    return false;
}

void CommunicationManager::changeOnlineStatus(const std::shared_ptr<AgentContactStatus>&, const QString&, int32_t,
                                              const QString&, bool)
{
}

void CommunicationManager::requestContactInfo(const Zorq::AgentContactInfoBase&)
{
    // The base part of a request is just the busy indicator; sending it is left to the subclass.
    // The search and key requests below work the same way.
    if (_account)
        _account->appManager()->showActivityIndicator(true);
}

void CommunicationManager::findContacts(const QList<KeyValuePair>&)
{
    if (_account)
        _account->appManager()->showActivityIndicator(true);
}

void CommunicationManager::requestAuthKey()
{
    if (_account)
        _account->appManager()->showActivityIndicator(true);
}

void CommunicationManager::sendPushNsToken(const QByteArray& token)
{
    // Only the presence of a token is remembered, not the token; an empty one switches the mark
    // off.
    _pushNsEnabled = !token.isEmpty();
}

bool CommunicationManager::requestProxyForFileTransfer(const QString&, uint32_t, const QUuid*, uint64_t,
                                                       const QString&)
{
    return false;
}

QString CommunicationManager::performContactAdditionOrModification(const AgentContact&, int32_t, const QVariant&)
{
    // The empty id makes addOrModifyContact report a failure, so a protocol that does not override
    // this refuses each contact edit instead of leaving it pending.
    return QString();
}

std::shared_ptr<AgentContactStatus> CommunicationManager::statusAfterContactOperation(const AgentContact&) const
{
    // The starting guess for a contact not yet on the list. onContactOperationStatusGotten does
    // not use it for a listed contact, whose known presence is kept.
    return _account ? _account->standartStatusForZorqCode(1) : nullptr;
}
