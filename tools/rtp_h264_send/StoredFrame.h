#pragma once
// Turns the payloads the RTP receiver stores for one frame (each behind its
// 16-bit length: single NAL units, STAP-A aggregates, FU-A fragments) back
// into an Annex B stream. Every length is checked against what is there; a
// fragment run that was not started is dropped.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtph264 {

// Appends the NAL units of the stored payloads at `stored` (one or more,
// back to back) to `annexB`; false when a length runs past the data.
bool StoredToAnnexB(const uint8_t* stored, size_t length, std::vector<uint8_t>* annexB);

}  // namespace rtph264
