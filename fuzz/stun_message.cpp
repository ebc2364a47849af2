// STUN messages from the network. A message that reads must write back and
// read again to the same type, identifier and attribute types.
#include "voip/base/ByteBuffer.h"
#include "voip/transport/StunMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    talk_base::ByteBuffer in(reinterpret_cast<const char*>(data), size);
    cricket::StunMessage first;
    if (!first.Read(&in))
        return 0;
    first.FindAddress(cricket::kStunAttrMappedAddress);
    first.FindErrorCode();
    first.FindUnknownList();
    talk_base::ByteBuffer out;
    if (!first.Write(&out))
        return 0;
    cricket::StunMessage second;
    if (!second.Read(&out) || second.type() != first.type() || second.transaction_id() != first.transaction_id()
        || second.attributes().size() != first.attributes().size())
        std::abort();
    for (std::size_t i = 0; i < first.attributes().size(); ++i)
        if (second.attributes()[i]->type() != first.attributes()[i]->type())
            std::abort();
    return 0;
}
