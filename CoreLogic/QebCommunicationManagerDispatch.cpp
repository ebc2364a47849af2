// The incoming half's entry points: the table that hands every packet to its
// handler, the connection's state and error callbacks, and the mappings
// between wire values and the application's.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/ReconnectBackoff.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/VeskMessageTypes.h"

#include "Platform/StringFormat.h"

#include <iterator>

namespace {

using Handler = void (*)(QebCommunicationManager&);

struct Route {
    uint32_t type;
    const char* name;
    Handler handle;
};

const Route* findRoute(const Route* begin, const Route* end, uint32_t type)
{
    for (const Route* r = begin; r != end; ++r) {
        if (r->type == type)
            return r;
    }
    return nullptr;
}

}  // namespace

// ---- dispatch ----

void QebCommunicationManager::onMessageReceived()
{
    using Q = QebCommunicationManager;
    // Every packet type the client reads; the connection handles its own
    // (greeting, login answers, pings, logouts) and any other is ignored.
    static const Route routes[] = {
        {Qeb::VESK_CS_MESSAGE_ACK, "processMessageAckMsg", [](Q& c) { c.processMessageAckMsg(nullptr, QString()); }},
        {Qeb::VESK_CS_USER_STATUS, "processUserStatusMsg", [](Q& c) { c.processUserStatusMsg(); }},
        {Qeb::VESK_CS_MESSAGE_STATUS, "processMessageStatusMsg", [](Q& c) { c.processMessageStatusMsg(); }},
        {Qeb::VESK_CS_USER_INFO, "processUserInfoMsg", [](Q& c) { c.processUserInfoMsg(); }},
        {Qeb::VESK_CS_ADD_CONTACT_ACK, "processAddOrModifyContactAckMsg",
         [](Q& c) { c.processAddOrModifyContactAckMsg(true); }},
        {Qeb::VESK_CS_MODIFY_CONTACT_ACK, "processAddOrModifyContactAckMsg",
         [](Q& c) { c.processAddOrModifyContactAckMsg(false); }},
        {Qeb::VESK_CS_OFFLINE_MESSAGE_ACK, "processOfflineMessageAckMsg",
         [](Q& c) { c.processOfflineMessageAckMsg(); }},
        {Qeb::VESK_CS_AUTHORIZE_ACK, "processAuthorizeAckMsg", [](Q& c) { c.processAuthorizeAckMsg(); }},
        {Qeb::VESK_CS_MPOP_SESSION, "processMpopSessionMsg", [](Q& c) { c.processMpopSessionMsg(); }},
        {Qeb::VESK_CS_FILE_TRANSFER, "processFileTransferMsg", [](Q& c) { c.processFileTransferMsg(); }},
        {Qeb::VESK_CS_FILE_TRANSFER_ACK, "processFileTransferAckMsg", [](Q& c) { c.processFileTransferAckMsg(); }},
        {Qeb::VESK_CS_ANKETA_INFO, "processAnketaInfoMsg", [](Q& c) { c.processAnketaInfoMsg(); }},
        {Qeb::VESK_CS_MAILBOX_STATUS, "processMailBoxStatusMsg", [](Q& c) { c.processMailBoxStatusMsg(); }},
        {Qeb::VESK_CS_CONTACT_LIST2, "processContactListMsg", [](Q& c) { c.processContactListMsg(); }},
        {Qeb::VESK_CS_SMS_ACK, "processSmsStatusMsg", [](Q& c) { c.processSmsStatusMsg(); }},
        {Qeb::VESK_CS_PROXY_ACK, "processProxyAckMsg", [](Q& c) { c.processProxyAckMsg(); }},
        {Qeb::VESK_CS_MAILBOX_STATUS_2, "processMailBoxStatus2Msg", [](Q& c) { c.processMailBoxStatus2Msg(); }},
        {Qeb::VESK_CS_PUT_UA_DATA_STATUS, "processPutUaDataStatusMsg", [](Q& c) { c.processPutUaDataStatusMsg(); }},
        {Qeb::VESK_CS_UDP_MEDIA, "processUdpMedia", [](Q& c) { c.processUdpMedia(); }},
        {Qeb::VESK_CS_UDP_MEDIA_ACK, "processUdpMediaAck", [](Q& c) { c.processUdpMediaAck(); }},
        {Qeb::VESK_CS_USER_BLOG_STATUS, "processUserBlogStatusMsg", [](Q& c) { c.processUserBlogStatusMsg(); }},
        {Qeb::VESK_CS_USER_EXT_STATUS, "processUserExtStatusMsg", [](Q& c) { c.processUserExtStatusMsg(); }},
        {Qeb::VESK_CS_ALERTS, "processAlertsMsg", [](Q& c) { c.processAlertsMsg(); }},
        {Qeb::VESK_CS_VOIP_SESSION, "processVOIPSession", [](Q& c) { c.processVOIPSession(); }},
    };
    if (!_connection)
        return;
    const uint32_t type = _connection->currentMessageType();
    const Route* route = findRoute(std::begin(routes), std::end(routes), type);
    if (!route)
        return;
    // A failing handler costs its packet only; what it changed before stays.
    try {
        route->handle(*this);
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
    AccountConnection* account = accountConnection();
    if (state == IMC::ImConnection::Online) {
        _backoff->reset();
        if (account && _connection)
            account->setSelfIpLocal(_connection->localAddressText());
        if (hasWatchedMessages())
            startWatchTimer();
        notifyDelegatesOnConnectionState(state);
        return;
    }
    if (state == IMC::ImConnection::Redirect)
        setWasConnectionError(false);
    reportConnectionLeftOnline(state);
    if (state == IMC::ImConnection::Idle && !_wasStopCalled)
        stopCommunication(true);
}

void QebCommunicationManager::onConnectionError(const QString& message, bool invalidLogin)
{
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
    constexpr uint32_t kAlwaysKept = 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100000;
    const uint32_t kept = flags & (kAlwaysKept | 0x1);
    if (flags & 0x2)
        return kept | (flags & 0xFF000000u) | 0x2;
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

void QebCommunicationManager::handleMsgAccessError(const std::exception& error, const QString& contextFormat)
{
    notifyDelegatesOnError(Platform::StringWithFormat(contextFormat, QString::fromUtf8(error.what())));
}
