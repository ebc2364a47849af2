/*
 * Builds packets and body parts as raw bytes, numbers low byte first, for tests that feed a
 * connection without a socket.
 */
#include "ConnectionTestSupport.h"

namespace imctest {

QByteArray u32(std::uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}

QByteArray lps(const QByteArray& bytes)
{
    return u32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

QByteArray packet(std::uint32_t type, const QByteArray& body, std::uint32_t seq, std::optional<std::uint32_t> dlen)
{
    // Seven numbers and 16 zero bytes make a 44-byte header. A given dlen replaces the real body
    // size, so a packet can claim more or less than it carries.
    QByteArray p = u32(Qeb::kVeskMagic) + u32(Qeb::kVeskProto) + u32(seq) + u32(type)
        + u32(dlen.value_or(static_cast<std::uint32_t>(body.size()))) + u32(0x0100007F) + u32(0)
        + QByteArray(16, '\0');
    return p + body;
}

QByteArray contactListHead(const QByteArray& groupMask, const QByteArray& contactMask, std::uint32_t groups)
{
    return u32(0) + u32(groups) + lps(groupMask) + lps(contactMask);
}

}  // namespace imctest
