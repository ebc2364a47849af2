#pragma once
// An IPv4 address and port, with the host name it was made from and the
// relay channel through which a relay server reaches it.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_in;

namespace talk_base {

class SocketAddress final {
public:
    SocketAddress() = default;
    SocketAddress(std::string_view hostname, int port);
    SocketAddress(uint32_t ip, int port);

    void Clear();

    void AssignHost(std::string_view hostname);
    void AssignHost(uint32_t ip);
    void AssignResolvedAddress(uint32_t ip) { _ip = ip; }
    void SetPort(int port) { _port = static_cast<uint16_t>(port); }
    // Keeps the host name and relay channel; -1 is "no channel".
    void SetRelayChannel(int32_t channel) { _relayChannel = channel; }

    const std::string& hostname() const { return _hostname; }
    uint32_t ip() const { return _ip; }
    uint16_t port() const { return _port; }
    int32_t relayChannel() const { return _relayChannel; }

    bool IsEmpty() const;
    bool HasAddressAndPort() const { return _ip != 0 && _port != 0; }
    bool IsWildcard() const { return _ip == 0; }
    bool IsLoopback() const;
    bool IsThisMachine() const;
    bool IsPrivateRange() const;
    bool NeedsLookup() const { return _ip == 0 && !_hostname.empty(); }

    // Resolves the host name (IPv4, first address) when there is one and
    // `force` is set or no IP is known; `error` gets the resolver's code.
    // True when an IP is known afterwards.
    bool LookUpHost(bool force, int* error = nullptr);

    std::string HostText() const;
    std::string PortText() const;
    std::string ToString() const;  // host:port, never the relay channel
    // "host:port"; false (address unchanged) when the text holds no colon.
    bool ParseHostPort(std::string_view text);

    static std::string DottedQuad(uint32_t ip);
    static uint32_t ParseDottedQuad(std::string_view text);
    static bool ParseDottedQuad(std::string_view text, uint32_t* ip);
    static std::string MachineName();
    static bool MachineAddresses(std::vector<uint32_t>* addresses);

    bool operator==(const SocketAddress& other) const;
    // Key order of address maps: IP, then host name when both IPs are 0, then
    // port. The relay channel takes no part.
    bool operator<(const SocketAddress& other) const;
    bool SameHost(const SocketAddress& other) const;
    bool SamePort(const SocketAddress& other) const { return _port == other._port; }
    uint32_t Hash() const;

    void ToSystemAddress(sockaddr_in* out) const;
    bool FromSystemAddress(const sockaddr_in& in);

    // The 8-byte wire form: 0, 2, port, IP (big-endian).
    static constexpr size_t Size() { return 8; }
    bool Write(char* buffer, size_t size) const;
    bool Read(const char* buffer, size_t size);

private:
    std::string _hostname;
    uint32_t _ip = 0;
    uint16_t _port = 0;
    int32_t _relayChannel = -1;
};

std::ostream& operator<<(std::ostream& out, const SocketAddress& address);

}  // namespace talk_base
