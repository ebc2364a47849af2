// The incoming half's entry points: the table that reads every SNAC's record
// and hands it to its handler, and the connection's state and error callbacks.
#include "OscarClient/OscarCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/PacketRoutes.h"
#include "CoreLogic/ReconnectBackoff.h"
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacRecords.h"
#include "OscarClient/Connection/OscarWireTypes.h"
#include "OscarClient/OscarText.h"

#include <utility>

namespace {

using O = OscarCommunicationManager;
using OSCAR::OscarConnection;
using Route = PacketRoute<O, OscarConnection>;
template <class Record, bool (OscarConnection::*Read)(Record&), auto Handle>
constexpr Route::Step readRecord = &Route::readRecord<Record, Read, Handle>;

}  // namespace

// ---- dispatch ----

void OscarCommunicationManager::onMessageReceived()
{
    using C = OscarConnection;
    // Every SNAC the client reads; the connection answers the setup itself,
    // and any other (authorization requests among them) is ignored. Handlers
    // run inside the connection's boundary: what they throw ends the session.
    static const Route routes[] = {
        {OSCAR::kSnacContactOnline, "processContactOnline", "online notice",
         readRecord<OSCAR::_oscar_user_status_t, &C::ReadContactStatus, &O::processContactOnline>},
        {OSCAR::kSnacContactOffline, "processContactOffline", "offline notice",
         readRecord<OSCARByteStream, &C::ReadContactOffline, &O::processContactOffline>},
        // Counted as it arrives, whole or not.
        {OSCAR::kSnacMessageFromHost, "processIncomingMessage", "message",
         [](O& c, C& conn) {
             c.statIncForKey(QStringLiteral("kZorqStatMsgRecvCnt"));
             return readRecord<OSCAR::_oscar_icbm_t, &C::ReadIncomingMessage, &O::processIncomingMessage>(c, conn);
         }},
        {OSCAR::kSnacMessageAck, "processMessageStatus", "message acknowledgement",
         readRecord<OSCAR::_oscar_msg_ack_t, &C::ReadMessageAck, &O::processMessageStatus>},
        {OSCAR::kSnacListEditEnd, "processSSIEditStop", "end of the server's edits", [](O& c, C&) {
             c.processSSIEditStop();
             return true;
         }},
        {OSCAR::kSnacList, "processContactList", "contact list part",
         [](O& c, C& conn) {
             c.statIncForKey(QStringLiteral("kZorqStatLoginCnt"));
             return readRecord<OSCAR::_oscar_ssi_list_part_t, &C::ReadSsiListPart, &O::processContactList>(c, conn);
         }},
        {OSCAR::kSnacListAdd, "processSSIChange", "list change",
         readRecord<std::vector<OSCARByteStream>, &C::ReadSsiItems,
                    [](O& c, std::vector<OSCARByteStream>& items) { c.processSSIChange(OSCAR::kSnacListAdd, items); }>},
        {OSCAR::kSnacListModify, "processSSIChange", "list change",
         readRecord<std::vector<OSCARByteStream>, &C::ReadSsiItems,
                    [](O& c, std::vector<OSCARByteStream>& items) { c.processSSIChange(OSCAR::kSnacListModify, items); }>},
        {OSCAR::kSnacListRemove, "processSSIChange", "list change",
         readRecord<std::vector<OSCARByteStream>, &C::ReadSsiItems,
                    [](O& c, std::vector<OSCARByteStream>& items) { c.processSSIChange(OSCAR::kSnacListRemove, items); }>},
        {OSCAR::kSnacListAck, "processSSIAck", "list acknowledgement",
         readRecord<std::vector<uint16_t>, &C::ReadSsiAck, &O::processSSIAck>},
        // Any reply, whole or not, ends the wait the activity indicator shows.
        {OSCAR::kSnacMetaReply, "processMetaResponse", "profile or search reply",
         [](O& c, C& conn) {
             c.hideActivityIndicator();
             return readRecord<OSCAR::_oscar_meta_response_t, &C::ReadMetaResponseRecord, &O::processMetaResponse>(c, conn);
         }},
    };
    if (!_connection)
        return;
    const uint32_t type = _connection->messageType();
    const Route* route = findRoute(routes, type);
    if (!route || route->step(*this, *_connection))
        return;
    // The list the sign-on waits for ends the attempt; anything else goes alone.
    if (_connection->signOnAwaits(type)) {
        _connection->endAttemptForDamagedPacket(type, _connection->currentPacket().length());
        return;
    }
    WriteToLog(QStringLiteral("second-service %1 (SNAC 0x%2) damaged; dropped, %3 not called")
                   .arg(QLatin1String(route->what))
                   .arg(type, 4, 16, QLatin1Char('0'))
                   .arg(QLatin1String(route->name)));
}

// ---- connection state and errors ----

void OscarCommunicationManager::onConnectionStateChanged(int state)
{
    // A new session brings its own list: no part of an earlier one is taken.
    if (state != IMC::ImConnection::Online) {
        _contactList = std::make_unique<Zorq::AgentContactList>();
        _listRequestTimer.reset();
        _listAskedAgain = false;
        // Nor is a request of the session answered: a profile asked for is
        // asked again in the next one, and the next session's acknowledgements,
        // matched to the edits in the order sent, answer its own edits only.
        _isSearching = false;
        _pendingContactsUins.clear();
    }
    handleConnectionState(stateOfCore(state));
}

IMC::ImConnection* OscarCommunicationManager::imConnection() const
{
    return _connection.get();
}

// Online at the BOS server (it takes the cookie): the login worked and the
// name is now the server's form of it.
void OscarCommunicationManager::onConnectionOnline()
{
    if (!_connection || !_connection->hasCookie())
        return;
    const QString name = OscarText::decode(_connection->userInfo().screenName, OSCAR::Encoding::Windows1251);
    if (!name.isEmpty())
        _lastScreenName = name;
}

// Signed on with the setup done and the list in place, and stayed up: the
// outage is over. Until then a failing BOS session is one more failed attempt.
void OscarCommunicationManager::onSessionProven()
{
    _reconnect->reset();
}

// Told once per outage (the base keeps the count): the retries that follow
// until the next sign-in only reach the log.
void OscarCommunicationManager::onConnectionError(const QString& message, bool invalidLogin)
{
    reportConnectionError(message, invalidLogin);
}

void OscarCommunicationManager::hideActivityIndicator() const
{
    if (AccountConnection* account = accountConnection())
        account->appManager()->hideActivityIndicator();
}
