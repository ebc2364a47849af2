/*
 * Gives a call's transport settings their defaults and fills them from command-line words.
 * ParseOptions takes one option per call and returns how many words to move on by; an option that
 * fails leaves the fields as they were, and one that succeeds writes straight into them, so a
 * later option can replace or add to an earlier one. SetDefaults also runs from the constructor,
 * so it must set each field that a reused object should not carry over.
 */
#include "voip/transport/JTransportPrm.h"

#include "voip/transport/SocketAddress.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <utility>

// Built on the first call and kept until the program ends, so the reference stays valid. The
// length is passed so that the text is taken as 16 raw bytes, not as a C string that a zero byte
// would end.
const std::string& JTransportPrm::DefaultRelayToken()
{
    // Any fixed 16 bytes: the call replaces them before a relay sees them.
    static const std::string token("\x5a\x51\x72\x0b\xc3\x1e\x64\x90\x2d\xf7\x08\xa6\x3b\x8e\x14\x79",
                                   16);
    return token;
}

void JTransportPrm::SetDefaults()
{
    stunAddress.clear();
    relayConfig.clear();
    relayClient = true;
    relayToken = DefaultRelayToken();
    minPort = 0;
    maxPort = 0;
    allocatorFlags = 0;
    pstnMode = false;
    proxy = ProxyInfo{};
    userAgent.clear();
    logPref = LocalTimePrefix();
    logPath.assign(1, '.');  // "."; the plain assignment trips a false g++ 12 warning
    logMode = -1;
    rtpDumpMode = -1;
}

std::string JTransportPrm::LocalTimePrefix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills our own struct; localtime would share one buffer between threads.
    localtime_r(&now, &local);
    char text[64];
    // tm counts years from 1900 and months from 0, so 124 and 2 print as "2024.03".
    std::snprintf(text, sizeof text, "%04d.%02d.%02d_%02d.%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

std::string_view JTransportPrm::Usage()
{
    return "transport: [-stun <addr>] [-relay <udp|tcp|ssl> <addr>] [-no <udp|tcp|stun|relay>] "
           "[-min_port <n>] [-max_port <n>]\n"
           "  -stun <addr>          STUN server, as ip:port (e.g. 192.0.2.1:3478)\n"
           "  -relay_client <cfg>   relay servers, used as relay client\n"
           "  -relay_peer <cfg>     relay servers, reached as relay peer\n"
           "  -relay_pstn <cfg>     relay servers of a telephone gateway, relay ports only\n"
           "  -no <kind>            gather no udp, tcp, stun or relay ports\n"
           "  -min_port <n>         lowest local port\n"
           "  -max_port <n>         highest local port\n";
}

int JTransportPrm::ParseOptions(int count, const char* const* words)
{
    return ParseOptions(count, words, std::cout);
}

int JTransportPrm::ParseOptions(int count, const char* const* words, std::ostream& err)
{
    if (count < 1 || !words || !words[0])
        return 0;
    const std::string_view option = words[0];
    static constexpr std::string_view kOptions[] = {"-stun",       "-relay_client", "-relay_peer",
                                                    "-relay_pstn", "-no",          "-min_port",
                                                    "-max_port"};
    bool known = false;
    for (std::string_view o : kOptions)
        known = known || option == o;
    // Tested before the value is looked for, so an unknown word at the end of the list gives 0,
    // not an error.
    if (!known)
        return 0;
    if (count < 2 || !words[1]) {
        err << "error: not enough options for " << option << " parameter ";
        return -1;
    }
    const std::string value = words[1];

    if (option == "-stun") {
        talk_base::SocketAddress address;
        uint32_t ip = 0;
        // The host must be a dotted quad; a host name is refused here, not looked up.
        if (!address.ParseHostPort(value)
            || !talk_base::SocketAddress::ParseDottedQuad(address.hostname(), &ip)) {
            err << "error: unable to parse IP adress " << value << "\n";
            return -1;
        }
        stunAddress = talk_base::SocketAddress(ip, address.port()).ToString();
    } else if (option == "-relay_client" || option == "-relay_peer") {
        relayConfig = value;
        relayClient = option == "-relay_client";
    } else if (option == "-relay_pstn") {
        relayConfig = value;
        relayClient = true;
        pstnMode = true;
        // Assigned, not added: 1 | 2 | 8 = 11 replaces what an earlier -no set, while a -no that
        // follows adds to it.
        allocatorFlags = kTransportNoUdp | kTransportNoStun | kTransportNoTcp;
    } else if (option == "-no") {
        static constexpr std::pair<std::string_view, uint32_t> kKinds[] = {
            {"udp", kTransportNoUdp}, {"tcp", kTransportNoTcp},
            {"stun", kTransportNoStun}, {"relay", kTransportNoRelay}};
        bool found = false;
        for (const auto& [kind, flag] : kKinds) {
            if (value == kind) {
                // Repeated -no options add up: udp, then tcp gives 1 | 8 = 9.
                allocatorFlags |= flag;
                found = true;
            }
        }
        if (!found) {
            err << "error: unrecognized option " << value << "\n";
            return -1;
        }
    } else {
        // Cut to 16 bits, as a port is.
        const auto port = static_cast<uint16_t>(std::strtol(value.c_str(), nullptr, 10));
        (option == "-min_port" ? minPort : maxPort) = port;
    }
    // Option and value are both used up. A port keeps its low 16 bits, so 70000 is stored as 4464.
    return 2;
}
