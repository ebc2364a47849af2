/*
 * Turns candidates into JSON objects and a styled text, and reads such a text back under limits.
 * Reading checks the byte size first, then the nesting depth while parsing, then the shape of the
 * root and finally the number of elements. A failure at the level of the text refuses all of it,
 * whereas an unusable element drops out alone. Both directions append to the caller's vector,
 * except that the written text replaces the old content of its string.
 */
#include "voip/transport/CandidateJson.h"

#include "voip/transport/Candidate.h"
#include "voip/transport/JsonMembers.h"

#include <json/json.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Leading blanks skipped, digits up to the first other character; none, or
// a number that is no port, gives nothing.
std::optional<int> parsePort(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'
                               || text[i] == '\r' || text[i] == '\f' || text[i] == '\v'))
        ++i;
    // The range is tested after each digit, so the int cannot overflow however long the text is.
    // "65536" reaches 6553 and then 65536, which is refused; " 80x" gives 80, and "0" is accepted
    // as port 0.
    int port = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        port = port * 10 + (text[i] - '0');
        if (port > 65535)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    return port;
}

std::optional<cricket::Candidate> candidateFrom(const Json::Value& element)
{
    if (!element.isObject())
        return std::nullopt;
    uint32_t generation = 0;
    double priority = 0;
    std::string protocol, ip, port, type, name, networkName, username, password;
    // The chain stops at the first member that cannot be read, and nothing of the element is used
    // then.
    if (!JsonGetUInt(element, "generation", &generation)
        || !JsonGetString(element, "proto", &protocol)
        || !JsonGetDouble(element, "priority", &priority) || !JsonGetString(element, "ip", &ip)
        || !JsonGetString(element, "port", &port) || !JsonGetString(element, "type", &type)
        || !JsonGetString(element, "name", &name)
        || !JsonGetString(element, "network_name", &networkName)
        || !JsonGetString(element, "username", &username)
        || !JsonGetString(element, "password", &password))
        return std::nullopt;
    // Keeps the value within what a float can hold. It also bounds the text printed below: 39
    // digits, a sign, the point and six decimals make 47 characters, which fit the buffer of 64.
    if (!std::isfinite(priority) || std::fabs(priority) > std::numeric_limits<float>::max())
        return std::nullopt;

    cricket::Candidate candidate;
    candidate.set_generation(generation);
    candidate.set_protocol(std::move(protocol));
    // The preference travels with six decimals, as "%f" writes it.
    char text[64];
    // Rounds to six decimals before the value becomes a float: 0.1234567 is printed as "0.123457",
    // and 0.0000001 ends up as 0.
    const auto printed = std::to_chars(text, text + sizeof text, priority, std::chars_format::fixed, 6);
    candidate.set_preference_str(std::string_view(text, static_cast<size_t>(printed.ptr - text)));
    talk_base::SocketAddress address;
    address.AssignHost(ip);
    // Host and port are set together or not at all. With an unusable port the candidate is still
    // returned, but with its default address, without the host just read.
    if (const std::optional<int> number = parsePort(port)) {
        address.SetPort(*number);
        candidate.set_address(address);
    }
    candidate.set_type(std::move(type));
    candidate.set_name(std::move(name));
    candidate.set_network_name(std::move(networkName));
    candidate.set_username(std::move(username));
    candidate.set_password(std::move(password));
    return candidate;
}

}  // namespace

void CandidatesToJson(const std::vector<cricket::Candidate>& candidates,
                      std::vector<Json::Value>* out)
{
    for (const cricket::Candidate& c : candidates) {
        Json::Value object(Json::objectValue);
        JsonSetUInt(object, "generation", c.generation());
        JsonSetString(object, "proto", c.protocol());
        JsonSetFloat(object, "priority", c.preference());
        JsonSetString(object, "ip", c.address().HostText());
        JsonSetString(object, "port", c.address().PortText());
        JsonSetString(object, "type", c.type());
        JsonSetString(object, "name", c.name());
        JsonSetString(object, "network_name", c.network_name());
        JsonSetString(object, "username", c.username());
        JsonSetString(object, "password", c.password());
        out->push_back(std::move(object));
    }
}

void JsonToCandidates(const std::vector<Json::Value>& elements,
                      std::vector<cricket::Candidate>* out)
{
    for (const Json::Value& element : elements) {
        if (std::optional<cricket::Candidate> candidate = candidateFrom(element))
            out->push_back(std::move(*candidate));
    }
}

bool WriteCandidateList(const std::vector<cricket::Candidate>& candidates, std::string* out)
{
    std::vector<Json::Value> elements;
    // The list hangs under the single member "candidate", the same key that readCandidateList
    // looks up.
    CandidatesToJson(candidates, &elements);
    Json::Value root;
    JsonAppendAll(root, "candidate", elements);
    *out = JsonToStyledText(root);
    return true;
}

namespace {

bool readCandidateList(std::string_view text, std::vector<cricket::Candidate>* out,
                       std::vector<cricket::Candidate>* beyond)
{
    Json::Value root;
    if (!ParseJson(text, &root, nullptr, kMaxCandidateTextDepth))
        return false;
    std::vector<Json::Value> elements;
    // A null root gets past the kind check because that is how an empty list is written. Other
    // roots, such as a bare array or a number, are refused before the member is looked up.
    if (!(root.isObject() || root.isNull()) || !JsonGetArray(root, "candidate", &elements))
        return false;
    // The limit counts elements before they are converted, so skipped ones use up places too. Of
    // 70 elements the first 64 are tried for the result and the last 6 go to `beyond`, or are
    // ignored when it is null.
    const size_t kept = std::min(elements.size(), kMaxCandidatesPerText);
    std::vector<cricket::Candidate> read;
    JsonToCandidates({elements.begin(), elements.begin() + kept}, &read);
    if (beyond)
        JsonToCandidates({elements.begin() + kept, elements.end()}, beyond);
    // The result is collected in a local vector and appended last, so an exception during
    // conversion leaves `out` as it was.
    out->insert(out->end(), read.begin(), read.end());
    return true;
}

}  // namespace

bool ReadCandidateList(std::string_view text, std::vector<cricket::Candidate>* out,
                       std::vector<cricket::Candidate>* beyond)
{
    // Tested before parsing, so an oversized text costs no parsing work.
    if (text.size() > kMaxCandidateTextBytes)
        return false;
    try {
        return readCandidateList(text, out, beyond);
    } catch (const std::exception&) {  // never into the transport's threads
        return false;
    }
}
