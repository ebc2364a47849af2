// The own protocol's offline messages: MIME text from the server.
#include "CoreLogic/QebOfflineMessage.h"
#include "ImClient/AgentRecords.h"
#include "fuzz/QtAppInit.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray mime(reinterpret_cast<const char*>(data), qsizetype(size));
    QString date;
    Qeb::MessageAck record;
    createAgentMessageAckFromMime(mime, &date, &record);
    return 0;
}
