/*
 * Keeps an IPv4 endpoint as a host-order integer beside the name it came from, and converts it
 * between text, sockaddr_in and an 8-byte wire form. Zero doubles as "no IP known": a name that is
 * not numeric leaves the IP at 0 until LookUpHost asks the resolver, and comparisons fall back to
 * the name only in that state. Name lookups, including the one for this machine's own addresses,
 * go through one helper that calls getaddrinfo and blocks the calling thread.
 */
#include "voip/transport/SocketAddress.h"

#include "voip/base/DiagnosticLog.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

namespace talk_base {

namespace {

constexpr uint32_t kLoopbackTop = 127;

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Every IPv4 address the resolver gives for `name`, first one first.
int ResolveIPv4(const std::string& name, std::vector<uint32_t>* out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    const int error = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (error != 0)
        return error;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr)
            out->push_back(ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr));
    }
    freeaddrinfo(result);
    return 0;
}

}  // namespace

SocketAddress::SocketAddress(std::string_view hostname, int port)
{
    AssignHost(hostname);
    SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip, int port) : _ip(ip), _port(static_cast<uint16_t>(port)) {}

void SocketAddress::Clear()
{
    *this = SocketAddress();
}

void SocketAddress::AssignHost(std::string_view hostname)
{
    _hostname = hostname;
    _ip = ParseDottedQuad(hostname);
}

void SocketAddress::AssignHost(uint32_t ip)
{
    _hostname.clear();
    _ip = ip;
}

bool SocketAddress::IsEmpty() const
{
    return _hostname.empty() && _ip == 0 && _port == 0;
}

bool SocketAddress::IsLoopback() const
{
    if (_ip != 0)
        return (_ip >> 24) == kLoopbackTop;
    return EqualsIgnoringCase(_hostname, "localhost");
}

bool SocketAddress::IsThisMachine() const
{
    // Tested first because it needs no resolver call, unlike the address comparison below.
    if (IsLoopback())
        return true;
    if (_ip == 0)
        return !_hostname.empty() && EqualsIgnoringCase(_hostname, MachineName());
    std::vector<uint32_t> addresses;
    MachineAddresses(&addresses);
    for (uint32_t ip : addresses) {
        if (ip == _ip)
            return true;
    }
    return false;
}

bool SocketAddress::IsPrivateRange() const
{
    return (_ip >> 24) == 10 || (_ip >> 24) == 127 || (_ip >> 20) == 0xAC1 /* 172.16/12 */
        || (_ip >> 16) == 0xC0A8 /* 192.168/16 */ || (_ip >> 16) == 0xA9FE /* 169.254/16 */;
}

bool SocketAddress::LookUpHost(bool force, int* error)
{
    if (!_hostname.empty() && (force || _ip == 0)) {
        std::vector<uint32_t> found;
        const int code = ResolveIPv4(_hostname, &found);
        // A failed lookup keeps the earlier IP, so a forced refresh can report an error code and
        // still return true.
        if (!found.empty())
            _ip = found.front();
        if (error)
            *error = code;
    }
    return _ip != 0;
}

std::string SocketAddress::HostText() const
{
    return _hostname.empty() ? DottedQuad(_ip) : _hostname;
}

std::string SocketAddress::PortText() const
{
    return std::to_string(_port);
}

std::string SocketAddress::ToString() const
{
    return HostText() + ":" + PortText();
}

bool SocketAddress::ParseHostPort(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    uint32_t port = 0;  // digits up to the first non-digit, kept in 16 bits
    for (char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9')
            break;
        // Overflow wraps rather than fails: "h:65537" ends as port 1, "h:80x" as 80 and "h:" as 0.
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    AssignHost(text.substr(0, colon));
    _port = static_cast<uint16_t>(port);
    return true;
}

std::string SocketAddress::DottedQuad(uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "."
        + std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

uint32_t SocketAddress::ParseDottedQuad(std::string_view text)
{
    uint32_t ip = 0;
    ParseDottedQuad(text, &ip);
    return ip;
}

bool SocketAddress::ParseDottedQuad(std::string_view text, uint32_t* ip)
{
    in_addr address{};
    const std::string terminated(text);
    // inet_aton stops at a NUL, so the length check rejects text with one embedded. Short forms
    // pass: "10.1" becomes 10.0.0.1. On failure the output is untouched, which is why the
    // one-argument overload starts from 0.
    if (terminated.size() != std::strlen(terminated.c_str()) || inet_aton(terminated.c_str(), &address) == 0)
        return false;
    *ip = ntohl(address.s_addr);
    return true;
}

std::string SocketAddress::MachineName()
{
    char name[256] = {};
    // The last byte is held back and stays zero, since gethostname need not terminate a truncated
    // name.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool SocketAddress::MachineAddresses(std::vector<uint32_t>* addresses)
{
    addresses->clear();
    const std::string name = MachineName();
    if (!name.empty())
        ResolveIPv4(name, addresses);
    return !addresses->empty();
}

bool SocketAddress::operator==(const SocketAddress& other) const
{
    if (_ip != other._ip)
        return false;
    // Names count only while both IPs are 0; once resolved, two names for one IP are equal.
    if (_ip == 0 && _hostname != other._hostname)
        return false;
    return _port == other._port && _relayChannel == other._relayChannel;
}

bool SocketAddress::operator<(const SocketAddress& other) const
{
    if (_ip != other._ip)
        return _ip < other._ip;
    if (_ip == 0 && _hostname != other._hostname)
        return _hostname < other._hostname;
    return _port < other._port;
}

bool SocketAddress::SameHost(const SocketAddress& other) const
{
    return _ip == other._ip && (_ip != 0 || _hostname == other._hostname);
}

uint32_t SocketAddress::Hash() const
{
    // Multiplying by 65537 copies the port into both halves: 80 (0x50) becomes 0x00500050. Name
    // and channel are left out, so equal addresses still hash alike.
    return (uint32_t(_port) * 65537u) ^ _ip;
}

void SocketAddress::ToSystemAddress(sockaddr_in* out) const
{
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(_port);
    out->sin_addr.s_addr = htonl(_ip);
}

bool SocketAddress::FromSystemAddress(const sockaddr_in& in)
{
    if (in.sin_family != AF_INET)
        return false;
    _hostname.clear();
    _ip = ntohl(in.sin_addr.s_addr);
    _port = ntohs(in.sin_port);
    return true;
}

bool SocketAddress::Write(char* buffer, size_t size) const
{
    if (size < Size())
        return false;
    const unsigned char bytes[8] = {0, 2, uint8_t(_port >> 8), uint8_t(_port),
                                    uint8_t(_ip >> 24), uint8_t(_ip >> 16), uint8_t(_ip >> 8), uint8_t(_ip)};
    std::memcpy(buffer, bytes, sizeof bytes);
    return true;
}

bool SocketAddress::Read(const char* buffer, size_t size)
{
    if (size < Size() || buffer[1] != 2)
        return false;
    // Plain char may be signed; without the unsigned view, bytes above 127 would sign-extend and
    // spoil the shifts.
    const auto* b = reinterpret_cast<const unsigned char*>(buffer);
    _port = static_cast<uint16_t>(b[2] << 8 | b[3]);
    _ip = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    return true;
}

// Log lines only: a host name may be a peer's, of any length.
std::ostream& operator<<(std::ostream& out, const SocketAddress& address)
{
    return out << DiagnosticLog::PeerText(address.ToString());
}

}  // namespace talk_base
