// The incoming half's entry points: the table that hands every packet to its
// handler, the connection's state and error callbacks, and the mappings
// between wire values and the application's.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/DataModel/ZorqString.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/PacketRoutes.h"
#include "CoreLogic/QebIncomingMessages.h"
#include "CoreLogic/ReconnectBackoff.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/VeskMessageTypes.h"

#include "Platform/StringFormat.h"

#include <functional>
#include <utility>

namespace {

using Q = QebCommunicationManager;
using Qeb::AgentConnection;

using Route = PacketRoute<Q, AgentConnection>;
template <class Record, bool (AgentConnection::*Read)(Record&), auto Handle>
constexpr Route::Step readRecord = &Route::readRecord<Record, Read, Handle>;

}  // namespace

// ---- dispatch ----

void QebCommunicationManager::onMessageReceived()
{
    using C = AgentConnection;
    // Every packet type the client reads; the connection handles its own
    // (greeting, login answers, pings, logouts) and any other is ignored.
    static const Route routes[] = {
        {Qeb::VESK_CS_MESSAGE_ACK, "processMessageAckMsg", "chat message",
         readRecord<Qeb::MessageAck, &C::readMessageAck,
                    [](Q& c, const Qeb::MessageAck& r) { c._incoming->processMessageAckMsg(r, QString()); }>},
        {Qeb::VESK_CS_USER_STATUS, "processUserStatusMsg", "user status",
         readRecord<Qeb::UserStatus, &C::readUserStatus, &Q::processUserStatusMsg>},
        {Qeb::VESK_CS_MESSAGE_STATUS, "processMessageStatusMsg", "message status",
         readRecord<uint32_t, &C::readMessageStatus, &Q::processMessageStatusMsg>},
        {Qeb::VESK_CS_USER_INFO, "processUserInfoMsg", "account information",
         readRecord<Qeb::AccountInfo, &C::readUserInfo, &Q::processUserInfoMsg>},
        {Qeb::VESK_CS_ADD_CONTACT_ACK, "processAddOrModifyContactAckMsg", "contact operation answer",
         readRecord<Qeb::ContactAck, &C::readContactAck,
                    [](Q& c, const Qeb::ContactAck& r) { c.processAddOrModifyContactAckMsg(r, true); }>},
        {Qeb::VESK_CS_MODIFY_CONTACT_ACK, "processAddOrModifyContactAckMsg", "contact operation answer",
         readRecord<Qeb::ContactAck, &C::readContactAck,
                    [](Q& c, const Qeb::ContactAck& r) { c.processAddOrModifyContactAckMsg(r, false); }>},
        {Qeb::VESK_CS_OFFLINE_MESSAGE_ACK, "processOfflineMessageAckMsg", "offline message",
         readRecord<Qeb::OfflineMessageAck, &C::readOfflineMessageAck,
                    [](Q& c, const Qeb::OfflineMessageAck& r) { c._incoming->processOfflineMessageAckMsg(r); }>},
        {Qeb::VESK_CS_AUTHORIZE_ACK, "processAuthorizeAckMsg", "authorization grant",
         readRecord<TolvaneByteStream, &C::readAuthorizeAck, &Q::processAuthorizeAckMsg>},
        {Qeb::VESK_CS_MPOP_SESSION, "processMpopSessionMsg", "web session answer",
         readRecord<Qeb::MpopSession, &C::readMpopSession, &Q::processMpopSessionMsg>},
        {Qeb::VESK_CS_FILE_TRANSFER, "processFileTransferMsg", "file offer",
         readRecord<Qeb::FileTransfer, &C::readFileTransfer, &Q::processFileTransferMsg>},
        {Qeb::VESK_CS_FILE_TRANSFER_ACK, "processFileTransferAckMsg", "file-transfer answer",
         readRecord<Qeb::FileTransferAck, &C::readFileTransferAck, &Q::processFileTransferAckMsg>},
        {Qeb::VESK_CS_ANKETA_INFO, "processAnketaInfoMsg", "profile reply",
         readRecord<Qeb::AnketaInfo, &C::readAnketaInfo, &Q::processAnketaInfoMsg>},
        {Qeb::VESK_CS_MAILBOX_STATUS, "processMailBoxStatusMsg", "mailbox status",
         readRecord<uint32_t, &C::readMailboxStatus, &Q::processMailBoxStatusMsg>},
        {Qeb::VESK_CS_CONTACT_LIST2, "processContactListMsg", "contact list",
         readRecord<Qeb::ContactListRecords, &C::readContactList, &Q::processContactListMsg>},
        {Qeb::VESK_CS_SMS_ACK, "processSmsStatusMsg", "SMS status", readRecord<uint32_t, &C::readSmsAck, &Q::processSmsStatusMsg>},
        {Qeb::VESK_CS_PROXY_ACK, "processProxyAckMsg", "proxy answer",
         readRecord<Qeb::ProxyAck, &C::readProxyAck, &Q::processProxyAckMsg>},
        {Qeb::VESK_CS_MAILBOX_STATUS_2, "processMailBoxStatus2Msg", "mailbox status",
         readRecord<Qeb::MailboxStatus2, &C::readMailboxStatus2, &Q::processMailBoxStatus2Msg>},
        // Read and let go: nothing follows from it.
        {Qeb::VESK_CS_PUT_UA_DATA_STATUS, "processPutUaDataStatusMsg", "stored-data status",
         readRecord<uint32_t, &C::readPutUaDataStatus, [](Q&, uint32_t) {}>},
        {Qeb::VESK_CS_UDP_MEDIA, "processUdpMedia", "call invitation",
         readRecord<Qeb::UdpMedia, &C::readUdpMedia, &Q::processUdpMedia>},
        {Qeb::VESK_CS_UDP_MEDIA_ACK, "processUdpMediaAck", "call answer",
         readRecord<Qeb::UdpMediaAck, &C::readUdpMediaAck, &Q::processUdpMediaAck>},
        {Qeb::VESK_CS_USER_BLOG_STATUS, "processUserBlogStatusMsg", "micro-post",
         readRecord<Qeb::UserBlogStatus, &C::readUserBlogStatus, &Q::processUserBlogStatusMsg>},
        {Qeb::VESK_CS_USER_EXT_STATUS, "processUserExtStatusMsg", "extended status",
         readRecord<Qeb::UserExtStatus, &C::readUserExtStatus, &Q::processUserExtStatusMsg>},
        {Qeb::VESK_CS_ALERTS, "processAlertsMsg", "alerts",
         readRecord<std::vector<Qeb::VeskByteStream>, &C::readAlerts, &Q::processAlertsMsg>},
        {Qeb::VESK_CS_VOIP_SESSION, "processVOIPSession", "call session",
         readRecord<Qeb::VoipSession, &C::readVoipSession, &Q::processVOIPSession>},
    };
    if (!_connection)
        return;
    const uint32_t type = _connection->currentMessageType();
    const Route* route = findRoute(routes, type);
    if (!route || (_connection->isAttemptEnding() && _connection->signOnAwaits(type)))
        return;
    // A failing handler costs its packet only; what it changed before stays.
    // A body its reader refuses reaches no handler: nothing is stored or
    // acknowledged, and the log says which packet it was. One the sign-on
    // waits for ends the attempt instead.
    try {
        if (route->step(*this, *_connection))
            return;
        if (_connection->signOnAwaits(type)) {
            _connection->endAttemptForDamagedPacket(type, _connection->currentLength());
            return;
        }
        WriteToLog(QStringLiteral("%1 (packet 0x%2, %3 bytes) damaged; dropped")
                       .arg(QLatin1String(route->what))
                       .arg(type, 0, 16)
                       .arg(_connection->currentLength()));
        if (type == Qeb::VESK_CS_CONTACT_LIST2)
            signOnAgainForTheList();
    } catch (const std::exception& e) {
        WriteToLog(QStringLiteral("%1 failed on packet 0x%2: %3")
                       .arg(QLatin1String(route->name))
                       .arg(type, 0, 16)
                       .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        WriteToLog(QStringLiteral("%1 failed on packet 0x%2").arg(QLatin1String(route->name)).arg(type, 0, 16));
    }
}

// ---- connection state and errors ----

void QebCommunicationManager::onConnectionStateChanged(int state)
{
    const int previous = std::exchange(_lastConnectionState, state);
    if (state == IMC::ImConnection::Redirect)
        _attemptFailureTold = false;
    // A session the server ended or left silent after its login answer is
    // told (once an outage, as any connection error), unless this client
    // ended it or its failure was told already.
    if (state == IMC::ImConnection::Failed && previous == IMC::ImConnection::Online &&
        !std::exchange(_attemptFailureTold, false) && !_endingSessionItself && !_wasStopCalled)
        reportConnectionError(IMC::ImConnection::localizedFormat(QStringLiteral("ErrorServerConnectionLost"), {}),
                              false);
    // A new session brings its own list. The server answers no request of
    // an earlier one: a profile still asked for would never be asked again.
    if (state != IMC::ImConnection::Online) {
        _signOnAgainTimer.reset();
        _incoming->endSession();
        _requestedContactsInfo.clear();
    }
    handleConnectionState(stateOfCore(state));
}

IMC::ImConnection* QebCommunicationManager::imConnection() const
{
    return _connection.get();
}

// Signed on with the list in place, and stayed up: the next failure starts
// the back-off from its first delay. The login answer alone does not, nor a
// session dropped soon after: those keep backing off.
void QebCommunicationManager::onSessionProven()
{
    _backoff->reset();
}

void QebCommunicationManager::onConnectionError(const QString& message, bool invalidLogin)
{
    _attemptFailureTold = true;
    // The connection closes after this report and tells its failed state,
    // then the back-off starts a new series: it is kept for that.
    reportConnectionError(message, invalidLogin);
}

// ---- mappings ----

std::shared_ptr<AgentContactStatus> QebCommunicationManager::qebOnlineStatusToZorq(uint32_t status,
                                                                                  const QString& statusUri) const
{
    const AccountConnection* account = accountConnection();
    if (!account)
        return nullptr;
    if (status & 0x80000000u)
        return account->standartStatusForZorqCode(5);
    switch (status) {
    case 0:
        return account->standartStatusForZorqCode(0);
    case 2:
        return account->standartStatusForZorqCode(2);
    case 4:
        return account->standartStatusForUri(statusUri);
    default:
        return account->standartStatusForZorqCode(1);
    }
}

uint32_t QebCommunicationManager::qebContactFlagToZorq(uint32_t flags)
{
    // 0x40 is kept as received though nothing here reads it; a group keeps
    // the top byte too.
    constexpr uint32_t kAlwaysKept = Zorq::kContactFlagRemoved | Zorq::kContactFlagInvisibleList |
                                     Zorq::kContactFlagVisibleList | Zorq::kContactFlagIgnored |
                                     Zorq::kContactFlagIgnoredOnly | 0x40 |
                                     Zorq::kContactFlagConference | Zorq::kContactFlagPhone;
    const uint32_t kept = flags & kAlwaysKept;
    if (flags & Zorq::kContactFlagGroup)
        return kept | (flags & 0xFF000000u) | Zorq::kContactFlagGroup;
    return kept;
}

QString QebCommunicationManager::nativeMsgIdToAbstract(uint32_t sequence)
{
    return QString::number(sequence, 16);
}

uint32_t QebCommunicationManager::abstractMsgIdToNative(const QString& messageId)
{
    if (messageId.isEmpty())
        return 0;
    bool ok = false;
    const uint32_t value = messageId.toUInt(&ok, 16);
    return ok ? value : 0;
}

