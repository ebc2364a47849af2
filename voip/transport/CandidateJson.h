#pragma once
// Candidate lists as JSON texts between the two transports of a call:
// {"candidate": [{"generation", "proto", "priority", "ip", "port" (a text),
// "type", "name", "network_name", "username", "password"}, ...]}.
// The address's relay channel does not travel.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Value;
}
namespace cricket {
class Candidate;
}

// Texts come from the peer: larger texts or deeper nesting than a transport
// ever writes are refused whole. A list longer than a text may carry keeps
// its first candidates (a sender lists those most likely to connect first).
inline constexpr size_t kMaxCandidateTextBytes = 64 * 1024;
inline constexpr size_t kMaxCandidatesPerText = 64;
inline constexpr int kMaxCandidateTextDepth = 16;

void CandidatesToJson(const std::vector<cricket::Candidate>& candidates,
                      std::vector<Json::Value>* out);
// One candidate per element; an element that is no object, or whose members
// have other kinds than written, is skipped.
void JsonToCandidates(const std::vector<Json::Value>& elements,
                      std::vector<cricket::Candidate>* out);

// The whole list text; an empty list gives "null" and a line feed.
bool WriteCandidateList(const std::vector<cricket::Candidate>& candidates, std::string* out);
// Appends the candidates of `text`, the first kMaxCandidatesPerText of its
// list; those beyond go to `beyond` when given. False (nothing added) when the
// text is not JSON, not a candidate list, too large or nested too deep.
bool ReadCandidateList(std::string_view text, std::vector<cricket::Candidate>* out,
                       std::vector<cricket::Candidate>* beyond = nullptr);
