/*
 * Holds the fields of one candidate and the few operations that need more than a getter or setter:
 * reading the preference from text, comparing and log formatting.
 */
#include "voip/transport/Candidate.h"

#include "voip/base/DiagnosticLog.h"

#include <sstream>
#include <utility>

namespace cricket {

Candidate::Candidate(std::string name, std::string protocol, const talk_base::SocketAddress& address,
                     float preference, std::string username, std::string password, std::string type,
                     std::string network_name, uint32_t generation)
    : _name(std::move(name)),
      _protocol(std::move(protocol)),
      _address(address),
      _preference(preference),
      _username(std::move(username)),
      _password(std::move(password)),
      _type(std::move(type)),
      _networkName(std::move(network_name)),
      _generation(generation)
{
}

void Candidate::set_preference_str(std::string_view text)
{
    std::istringstream in{std::string(text)};
    // The classic locale keeps the decimal point a dot, so "0.5" reads as 0.5 even where the
    // program's global locale uses a comma.
    in.imbue(std::locale::classic());
    float value = 0;
    // A failed read stores 0 in the local value, so the member is written on success only.
    if (in >> value)
        _preference = value;
}

bool Candidate::IsEquivalent(const Candidate& other) const
{
    return _name == other._name && _protocol == other._protocol && _address == other._address
        && _username == other._username && _password == other._password && _type == other._type
        && _generation == other._generation;
}

std::string Candidate::LogText() const
{
    using talk_base::DiagnosticLog;
    // User name and password are left out, so the credentials stay out of the log.
    return DiagnosticLog::PeerText(_name) + ' ' + DiagnosticLog::PeerText(_protocol) + ' '
        + DiagnosticLog::PeerText(_type) + ' ' + DiagnosticLog::PeerText(_address.ToString());
}

}  // namespace cricket
