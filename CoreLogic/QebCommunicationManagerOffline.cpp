// Messages the server kept while the account was offline: each is deleted on
// the server at once, read from its MIME text and then handled as a live
// message dated by its Date header.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/QebOfflineMessage.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"

#include <QByteArray>

void QebCommunicationManager::processOfflineMessageAckMsg()
{
    Qeb::OfflineMessageAck ack;
    if (!_connection->readOfflineMessageAck(ack)) {
        WriteToLog(QStringLiteral("offline message damaged; dropped"));
        return;
    }
    // Deleted before it is parsed: a message that cannot be read does not come back.
    if (!_connection->sendDeleteOfflineMessage(ack.uidl))
        return;
    const QByteArray mime(reinterpret_cast<const char*>(ack.message.data()), qsizetype(ack.message.length()));
    QString date;
    Qeb::MessageAck record;
    createAgentMessageAckFromMime(mime, &date, &record);
    if (record.from.length() == 0)
        return;
    record.flags |= 0x1;  // offline
    processMessageAckMsg(&record, date);
}
