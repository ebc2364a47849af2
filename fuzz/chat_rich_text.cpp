// The packed rich text of a chat message (zlib of RTF and colour), as stored
// and as a peer sends it. An even first byte takes the rest as the blob
// itself; an odd one compresses it first, so that mutations reach the items
// and the RTF behind the zlib layer.
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/GZip.h"
#include "fuzz/QtAppInit.h"

#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        bytes = GZip::compressedData(bytes).value_or(QByteArray());
    Zorq::AgentChatMessage message;
    message.setTextAttributesData(bytes);
    message.decodeTextAttributes();
    message.textColor();
    message.rtfDataForReading();
    message.attributedText();
    return 0;
}
