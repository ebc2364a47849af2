/*
 * Writes the packet header field by field, so neither struct padding nor host byte order reaches
 * the wire, and parses the redirect reply into a host and a checked port.
 */
#include "ImClient/VeskProtocol.h"

#include "ImClient/TolvaneByteStream.h"

#include <QByteArray>

#include <algorithm>

namespace Qeb {

void writeHeader(TolvaneByteStream& out, const vesk_packet_header_t& header)
{
    out.writeUInt32LE(header.magic);
    out.writeUInt32LE(header.proto);
    out.writeUInt32LE(header.seq);
    out.writeUInt32LE(header.msg);
    out.writeUInt32LE(header.dlen);
    out.writeUInt32LE(header.from);
    out.writeUInt32LE(header.fromport);
    out.writeBytes(header.reserved, sizeof header.reserved);
}

std::uint32_t headerFrom(std::uint32_t ipv4)
{
    return (ipv4 >> 24) | (ipv4 >> 8 & 0xFF00u) | (ipv4 << 8 & 0xFF0000u) | (ipv4 << 24);
}

std::uint32_t headerFromPort(std::uint16_t port)
{
    // Port 0x1234 becomes 0x3412, written as 12 34 00 00.
    return std::uint32_t(port >> 8) | std::uint32_t(port & 0xFFu) << 8;
}

namespace {

// Leading decimal digits as the C library's integer parser reads them, kept
// from overflowing.
long long leadingInteger(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    long long value = 0;
    // The cap leaves room for another digit and stays far above 65535, so an overlong number is
    // still refused as a port.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        value = std::min(value * 10 + (*p - '0'), 10'000'000'000LL);
    return negative ? -value : value;
}

}  // namespace

std::optional<RedirectTarget> parseRedirectReply(const QByteArray& reply)
{
    qsizetype n = reply.size();
    // The first byte is never cut: a reply visible only there is refused.
    while (n > 1 && static_cast<unsigned char>(reply[n - 1]) <= 32)
        --n;
    if (n <= 1)
        return std::nullopt;
    const qsizetype colon = reply.left(n).indexOf(':');
    if (colon < 0)
        return std::nullopt;
    // Parsing stops at the first non-digit; without digits it gives 0, which the range check
    // refuses.
    const long long port = leadingInteger(reply.constData() + colon + 1, reply.constData() + n);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return RedirectTarget{QString::fromLatin1(reply.constData(), colon), static_cast<std::uint32_t>(port)};
}

}  // namespace Qeb
