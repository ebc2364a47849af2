/*
 * Walks the stored payloads once, cutting each at its length prefix and appending its NAL units,
 * each behind a start code. When it returns false, units appended earlier stay in the output.
 */
#include "tools/rtp_h264_send/StoredFrame.h"

namespace rtph264 {

namespace {

void StartCode(std::vector<uint8_t>* out) { out->insert(out->end(), {0, 0, 0, 1}); }

}  // namespace

bool StoredToAnnexB(const uint8_t* stored, size_t length, std::vector<uint8_t>* annexB)
{
    bool inFragment = false;
    for (size_t at = 0; at < length;) {
        if (length - at < 2)
            return false;
        // The high byte comes first: 0x01 0x2C is 300.
        const size_t size = size_t(stored[at]) << 8 | stored[at + 1];
        at += 2;
        if (size == 0 || size > length - at)
            return false;
        const uint8_t* p = stored + at;
        at += size;
        const uint8_t type = p[0] & 0x1F;
        if (type == 24) {
            inFragment = false;
            for (size_t u = 1; u < size;) {
                if (size - u < 2)
                    return false;
                const size_t unit = size_t(p[u]) << 8 | p[u + 1];
                u += 2;
                if (unit == 0 || unit > size - u)
                    return false;
                StartCode(annexB);
                annexB->insert(annexB->end(), p + u, p + u + unit);
                u += unit;
            }
        } else if (type == 28) {
            if (size < 2)
                return false;
            // The start fragment rebuilds the NAL header from the top three bits of the first byte
            // and the type in the second: 0x7C 0x85 gives 0x60 | 0x05 = 0x65.
            if (p[1] & 0x80) {
                StartCode(annexB);
                annexB->push_back(uint8_t((p[0] & 0xE0) | (p[1] & 0x1F)));
                inFragment = true;
            }
            if (inFragment)
                annexB->insert(annexB->end(), p + 2, p + size);
            // The end bit is looked at after the data was added, as the last fragment carries data
            // too.
            if (p[1] & 0x40)
                inFragment = false;
        } else {
            inFragment = false;
            StartCode(annexB);
            annexB->insert(annexB->end(), p, p + size);
        }
    }
    return true;
}

}  // namespace rtph264
