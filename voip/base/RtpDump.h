#pragma once
// RTP dump files ("rtpdump" format): a text line "#!rtpplay1.0 address/port",
// a 16-byte header (start time as seconds and microseconds, source address,
// port, padding), then per packet an 8-byte header (whole length including
// the header, RTP length or 0 for RTCP, milliseconds since the start) and the
// packet's bytes. All numbers big-endian.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talk_base {

struct RtpDumpPacket {
    uint32_t elapsedMs = 0;
    bool rtcp = false;
    std::vector<char> data;
};

// Writes one dump on an open file (not owned). The file header is written
// with the first packet, as a recording without packets has no start.
class RtpDumpWriter final {
public:
    RtpDumpWriter(std::FILE* file, uint64_t startMs) : _file(file), _startMs(startMs) {}

    uint64_t startMs() const { return _startMs; }
    // False when the packet does not fit the format or the file refused it.
    bool WritePacket(const char* data, size_t size, uint32_t elapsedMs, bool rtcp);

    static constexpr size_t kMaxPacketSize = 0xFFFF - 8;

private:
    bool WriteFileHeader();

    std::FILE* _file;
    uint64_t _startMs;
    bool _headerWritten = false;
};

// Reads a dump from an open file (not owned). Anything that does not fit
// the format (a missing first line or header, a packet length below its
// own header or beyond the end of the file) ends the stream.
class RtpDumpReader final {
public:
    explicit RtpDumpReader(std::FILE* file) : _file(file) {}

    // The next packet, whole; false at the end of the stream.
    bool ReadPacket(RtpDumpPacket* packet);
    // The recording's start in milliseconds (32 bits), once the header is read.
    uint32_t startTimeMs() const { return _startTimeMs; }

private:
    bool ReadFileHeader();

    std::FILE* _file;
    bool _headerRead = false;
    bool _ended = false;
    uint32_t _startTimeMs = 0;
};

}  // namespace talk_base
