// The second service's codec on arbitrary bytes: FLAP headers over a stream,
// the TLV list of each frame, length-prefixed strings in every encoding, and
// the fields and cookie of the web login's text replies.
#include "Platform/Base64.h"
#include "OscarClient/Connection/OSCARByteStream.h"
#include "OscarClient/Connection/OscarPacket.h"
#include "OscarClient/Connection/OscarWebLogin.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Runs the same bytes through two independent passes, first as binary frames, then as one text
// reply. The frame pass cuts each body out of the stream and hands it to the TLV walk, which
// decodes non-empty values as strings. Decoded results are dropped, and a short read in the frames
// does not stop the text pass.
void readTlvs(OSCARByteStream& frame)
{
    try {
        // Each TLV consumes at least its 4-byte head: bounded by the frame.
        while (frame.ReadTlv()) {
            const OSCAR::_oscar_tlv_t& tlv = frame.tlv();
            if (tlv.data && tlv.data->length() > 0) {
                OSCARByteStream value(*tlv.data);
                // The remainder keeps the encoding within 0 to 3: type 6 gives encoding 2.
                OSCAR::stringWithOSCARString(value, OSCAR::Encoding(tlv.type % 4));
                // A short read here gives up this value alone; the walk goes on with the next TLV.
                try {
                    value.ReadByteString();
                } catch (const ShortReadError&) {
                }
            }
        }
    } catch (const ShortReadError&) {
    }
}

void readFrames(const std::uint8_t* data, std::size_t size)
{
    OSCARByteStream stream;
    stream.writeBytes(data, size);
    while (!stream.atEnd()) {
        OSCAR::_oscar_packet_flap_t flap;
        try {
            if (OSCAR::ReadFlapHeader(stream, flap) != OSCAR::kFlapHeaderSize)
                continue;
            // The length comes from the input, so it is capped: a header claiming 500 bytes with
            // 20 left yields a 20-byte body.
            std::unique_ptr<OSCARByteStream> body = stream.ReadBytes(std::min<std::size_t>(flap.length, stream.remaining()));
            // A body too short for a SNAC header is walked as TLVs from its first byte.
            if (flap.channel == OSCAR::SnacChannel && body->remaining() >= OSCAR::kSnacHeaderSize)
                body->skip(std::int32_t(OSCAR::kSnacHeaderSize));
            readTlvs(*body);
        } catch (const ShortReadError&) {
            return;
        }
    }
}

void readWebReply(const std::uint8_t* data, std::size_t size)
{
    // Invalid UTF-8 becomes replacement characters, so arbitrary bytes still give a string to
    // search.
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* name : {"statusCode", "tid", "realm", "challengeWord", "a", "sessionSecret", "hostTime",
                             "host", "port", "cookie"}) {
        const QString field = OSCAR::WebLogin::replyField(reply, QString::fromLatin1(name));
        Base64::dataWithBase64EncodedString(field);
        OSCAR::WebLogin::escape(field);
    }
    const qsizetype displayName = reply.indexOf(QStringLiteral("displayName"));
    // A match at position 0 counts; indexOf gives -1 when the name is absent.
    if (displayName >= 0)
        OSCAR::WebLogin::replyField(reply, QStringLiteral("value"), displayName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readFrames(data, size);
    readWebReply(data, size);
    return 0;
}
