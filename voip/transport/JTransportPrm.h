#pragma once
// The transport settings of a call: filled by the call before it makes its
// transport, read by the transport, which writes back what it takes from the
// VoIP params file.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// Allocator flags: which kinds of port are not gathered.
inline constexpr uint32_t kTransportNoUdp = 1;
inline constexpr uint32_t kTransportNoStun = 2;
inline constexpr uint32_t kTransportNoRelay = 4;
inline constexpr uint32_t kTransportNoTcp = 8;

struct JTransportPrm final {
    struct ProxyInfo {
        int32_t type = 0;  // 0 none, 1 HTTPS, 2 SOCKS5
        std::string address;  // host:port
        std::string autoConfigUrl;
        bool autoDetect = true;
        std::string bypassList;
        std::string userName;
        std::string password;
    };

    // The relay token until the call puts its session id in its place.
    static const std::string& DefaultRelayToken();

    JTransportPrm() { SetDefaults(); }

    // Everything back to its default except the RTP dump file names.
    void SetDefaults();

    // Reads one option and its value from the first two of `count` words:
    // 2 when both were used, 0 for a word that is no option, -1 on an error
    // (described on `err`, standard output by default).
    int ParseOptions(int count, const char* const* words);
    int ParseOptions(int count, const char* const* words, std::ostream& err);
    static std::string_view Usage();

    // A "%04d.%02d.%02d_%02d.%02d" local-time stamp.
    static std::string LocalTimePrefix();

    std::string stunAddress;  // ip:port
    std::string relayConfig;  // groups by '|', entries by ';', each "UDP:", "TCP:" or "SSL:" + address
    bool relayClient = true;  // false: relay peer
    std::string relayToken;   // 16 bytes
    int32_t minPort = 0;
    int32_t maxPort = 0;  // the range applies only when maxPort >= minPort
    uint32_t allocatorFlags = 0;
    bool pstnMode = false;
    ProxyInfo proxy;
    std::string userAgent;
    int32_t rtpDumpMode = -1;  // -1: from the params file; 0 normal; 1 record; 2-4 play
    // Audio in, out, sent, video in, out, sent; playback reads entries 0
    // (audio) and 1 (video).
    std::array<std::string, 6> rtpFiles;
    std::string logPref;
    std::string logPath = ".";
    int32_t logMode = -1;  // -1: from the params file; 1: per-call log files
};
