#pragma once
// Constants and the packet header of the own protocol, and the redirect
// server's reply.
#include <QString>

#include <cstdint>
#include <optional>

class QByteArray;
class TolvaneByteStream;

namespace Qeb {

inline constexpr std::uint32_t kVeskMagic = 0xDEADBEEF;
inline constexpr std::uint32_t kVeskProto = 0x00010016;
inline constexpr std::uint32_t kVeskHeaderSize = 44;
inline constexpr std::uint32_t kComSupport = 18837;  // sent in the login and every status
// A header announcing a longer body is damaged or hostile.
inline constexpr std::uint32_t kMaxBodyLength = 0x1000000;
// Bit of the logout reason: the account logged in elsewhere.
inline constexpr std::uint32_t kLogoutDoubleLogin = 0x10;

// Message types the connection itself sends or handles.
inline constexpr std::uint32_t VESK_CS_HELLO = 0x1001;
inline constexpr std::uint32_t VESK_CS_HELLO_ACK = 0x1002;
inline constexpr std::uint32_t VESK_CS_LOGIN_ACK = 0x1004;
inline constexpr std::uint32_t VESK_CS_LOGIN_REJ = 0x1005;
inline constexpr std::uint32_t VESK_CS_PING = 0x1006;
inline constexpr std::uint32_t VESK_CS_LOGOUT = 0x1013;
inline constexpr std::uint32_t VESK_CS_CONNECTION_PARAMS = 0x1014;
inline constexpr std::uint32_t VESK_CS_CHANGE_STATUS = 0x1022;
inline constexpr std::uint32_t VESK_CS_CONTACT_LIST2 = 0x1037;
inline constexpr std::uint32_t VESK_CS_LOGIN3 = 0x1078;
inline constexpr std::uint32_t VESK_CS_CAPABILITIES = 0x1090;

// 44 bytes on the wire, every field u32 little-endian. `from` and `fromport`
// hold their bytes in network order: the IPv4 address, then the port's two
// bytes followed by two zero bytes.
struct vesk_packet_header_t {
    std::uint32_t magic = 0;
    std::uint32_t proto = 0;
    std::uint32_t seq = 0;
    std::uint32_t msg = 0;
    std::uint32_t dlen = 0;
    std::uint32_t from = 0;
    std::uint32_t fromport = 0;
    std::uint8_t reserved[16] = {};
};

void writeHeader(TolvaneByteStream& out, const vesk_packet_header_t& header);
// The `from` and `fromport` values for an IPv4 address and port in host order.
std::uint32_t headerFrom(std::uint32_t ipv4);
std::uint32_t headerFromPort(std::uint16_t port);

struct RedirectTarget {
    QString host;
    std::uint32_t port = 0;
};

// "host:port" with trailing blanks and control bytes; nullopt when unusable
// (no ":", no visible text after the first byte, a port outside 1..65535).
std::optional<RedirectTarget> parseRedirectReply(const QByteArray& reply);

}  // namespace Qeb
