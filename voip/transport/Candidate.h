#pragma once
// One transport candidate of a channel, as gathered locally or received from
// the peer in the call signalling.
#include "voip/transport/SocketAddress.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace cricket {

class Candidate final {
public:
    Candidate() = default;
    Candidate(std::string name, std::string protocol, const talk_base::SocketAddress& address,
              float preference, std::string username, std::string password, std::string type,
              std::string network_name, uint32_t generation);

    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }
    const std::string& protocol() const { return _protocol; }
    void set_protocol(std::string protocol) { _protocol = std::move(protocol); }
    const talk_base::SocketAddress& address() const { return _address; }
    void set_address(const talk_base::SocketAddress& address) { _address = address; }
    float preference() const { return _preference; }
    void set_preference(float preference) { _preference = preference; }
    // Reads a number from the start of the text (leading white space
    // skipped); a text without one leaves the preference as it was.
    void set_preference_str(std::string_view text);
    const std::string& username() const { return _username; }
    void set_username(std::string username) { _username = std::move(username); }
    const std::string& password() const { return _password; }
    void set_password(std::string password) { _password = std::move(password); }
    const std::string& type() const { return _type; }
    void set_type(std::string type) { _type = std::move(type); }
    const std::string& network_name() const { return _networkName; }
    void set_network_name(std::string name) { _networkName = std::move(name); }
    uint32_t generation() const { return _generation; }
    void set_generation(uint32_t generation) { _generation = generation; }

    // Same candidate for the transport: all but preference and network name
    // match, the address's relay channel included.
    bool IsEquivalent(const Candidate& other) const;
    // "name protocol type host:port" for a log line, each part as
    // DiagnosticLog::PeerText bounds it: a peer chooses them.
    std::string LogText() const;

private:
    std::string _name;
    std::string _protocol;
    talk_base::SocketAddress _address;
    float _preference = 0;
    std::string _username;
    std::string _password;
    std::string _type;
    std::string _networkName;
    uint32_t _generation = 0;
};

}  // namespace cricket
