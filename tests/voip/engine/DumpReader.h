/*
 * Reads a recording laid out as a four-byte little-endian length followed by that many bytes of
 * event, over and over. ReadDump loads the whole file, walks it by offset and hands back the
 * records, and Samples turns a byte string into 16-bit samples.
 */
#pragma once
// Reads an audio-processing debug recording back, record by record.
#include "voip/engine/audio_processing/DebugDump.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

struct DumpRecord {
    uint32_t length = 0;  // N as written
    std::unique_ptr<webrtc::audioproc::Event> event;
};

// Stops at the first record that does not parse whole.
inline std::vector<DumpRecord> ReadDump(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::vector<DumpRecord> records;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        DumpRecord record;
        record.length = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                        uint32_t(p[at + 3]) << 24;
        record.event = std::make_unique<webrtc::audioproc::Event>();
        // Comparing with the bytes left, not adding to the offset, cannot wrap: the loop condition
        // has already ensured four bytes at this offset.
        if (record.length > bytes.size() - at - 4 ||
            record.event->Parse(p + at + 4, record.length) != record.length)
            break;
        at += 4 + record.length;
        records.push_back(std::move(record));
    }
    return records;
}

inline std::vector<int16_t> Samples(const std::string& bytes)
{
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}
