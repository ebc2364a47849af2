// The packed rich text of a chat message (zlib of RTF and colour), as stored
// and as a peer sends it.
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "fuzz/QtAppInit.h"

#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Zorq::AgentChatMessage message;
    message.setTextAttributesData(bytes);
    message.decodeTextAttributes();
    message.textColor();
    message.rtfDataForReading();
    message.attributedText();
    return 0;
}
