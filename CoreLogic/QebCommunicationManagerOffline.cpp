// Messages the server kept while the account was offline: each is read from
// its MIME text, handled as a live message dated by its Date header, and
// deleted on the server once stored.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/QebOfflineMessage.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"

#include <QByteArray>

void QebCommunicationManager::processOfflineMessageAckMsg(const Qeb::OfflineMessageAck& ack)
{
    // Deleted on the server once its group is stored (finishMessageGroup); a
    // message that cannot be read is deleted too, or it would come back at
    // every login.
    const size_t item = openStoredItem();
    _storedItems[item].offlineUidl = ack.uidl;
    const QByteArray mime(reinterpret_cast<const char*>(ack.message.data()), qsizetype(ack.message.length()));
    // Stored once, however often the server offers it (a crash before the delete).
    AccountConnection* account = accountConnection();
    const uint64_t key = offlineMessageKey(ack.uidl, mime);
    if (!account || account->wasMessageReceived(key))
        return;
    account->noteMessageReceived(key);
    QString date;
    Qeb::MessageAck record;
    createAgentMessageAckFromMime(mime, &date, &record);
    if (record.from.length() == 0)
        return;
    record.flags |= Zorq::kMessageFlagOffline;
    processMessageAckMsg(record, date);
}
