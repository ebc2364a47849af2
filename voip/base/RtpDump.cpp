/*
 * Writes and reads packet dumps in the rtpdump layout: a text line, a 16-byte file header, then
 * packets that each follow an 8-byte header. Numbers are stored high byte first. The writer puts
 * the file header out with the first packet, and the reader checks it on the first read. Once the
 * reader meets the end or a malformed record it stays ended.
 */
#include "voip/base/RtpDump.h"

#include <cstring>

namespace talk_base {

namespace {

constexpr char kFirstLine[] = "#!rtpplay1.0 0.0.0.0/0\n";
constexpr char kLineStart[] = "#!rtpplay1.0 ";
constexpr size_t kMaxLineLength = 80;
constexpr size_t kFileHeaderSize = 16;
constexpr size_t kPacketHeaderSize = 8;

void Put16(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void Put32(unsigned char* at, uint32_t value)
{
    // Put16 keeps only the low 16 bits, so 0x12345678 is stored as 0x1234 and then 0x5678.
    Put16(at, value >> 16);
    Put16(at + 2, value);
}

uint32_t Get16(const unsigned char* at)
{
    return (uint32_t{at[0]} << 8) | at[1];
}

uint32_t Get32(const unsigned char* at)
{
    return (Get16(at) << 16) | Get16(at + 2);
}

}  // namespace

bool RtpDumpWriter::WriteFileHeader()
{
    unsigned char header[kFileHeaderSize] = {};
    // Seconds and microseconds: a start of 1234567 ms is stored as 1234 and 567000. The remaining
    // eight bytes stay zero.
    Put32(header, static_cast<uint32_t>(_startMs / 1000));
    Put32(header + 4, static_cast<uint32_t>(_startMs % 1000) * 1000);
    const size_t lineLength = sizeof kFirstLine - 1;
    return std::fwrite(kFirstLine, 1, lineLength, _file) == lineLength
        && std::fwrite(header, 1, sizeof header, _file) == sizeof header;
}

bool RtpDumpWriter::WritePacket(const char* data, size_t size, uint32_t elapsedMs, bool rtcp)
{
    if (!_file || size > kMaxPacketSize)
        return false;
    if (!_headerWritten) {
        if (!WriteFileHeader())
            return false;
        _headerWritten = true;
    }
    unsigned char header[kPacketHeaderSize];
    // The first length counts this header too, so a 100-byte packet is stored as 108. The second
    // is the packet's own length, with 0 marking RTCP, which is how ReadPacket tells the two
    // apart.
    Put16(header, static_cast<uint32_t>(size + kPacketHeaderSize));
    Put16(header + 2, rtcp ? 0 : static_cast<uint32_t>(size));
    Put32(header + 4, elapsedMs);
    return std::fwrite(header, 1, sizeof header, _file) == sizeof header
        && std::fwrite(data, 1, size, _file) == size;
}

bool RtpDumpReader::ReadFileHeader()
{
    char line[kMaxLineLength + 1];
    size_t length = 0;
    for (;;) {
        const int c = std::fgetc(_file);
        // The newline has to be among the first 80 bytes, which bounds the read when the file is
        // not a dump.
        if (c == EOF || length == kMaxLineLength)
            return false;
        line[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (length < sizeof kLineStart - 1 || std::memcmp(line, kLineStart, sizeof kLineStart - 1) != 0)
        return false;
    unsigned char header[kFileHeaderSize];
    if (std::fread(header, 1, sizeof header, _file) != sizeof header)
        return false;
    _startTimeMs = Get32(header) * 1000u + Get32(header + 4) / 1000u;
    return true;
}

bool RtpDumpReader::ReadPacket(RtpDumpPacket* packet)
{
    if (_ended || !_file)
        return false;
    if (!_headerRead) {
        // Set before the attempt, so the file header is tried only once.
        _headerRead = true;
        if (!ReadFileHeader()) {
            _ended = true;
            return false;
        }
    }
    unsigned char header[kPacketHeaderSize];
    if (std::fread(header, 1, sizeof header, _file) != sizeof header) {
        _ended = true;
        return false;
    }
    const uint32_t length = Get16(header);
    // The length includes the header, so a smaller value is malformed and would wrap the
    // subtraction below.
    if (length < kPacketHeaderSize) {
        _ended = true;
        return false;
    }
    const size_t size = length - kPacketHeaderSize;
    packet->data.resize(size);
    if (size > 0 && std::fread(packet->data.data(), 1, size, _file) != size) {
        packet->data.clear();
        _ended = true;
        return false;
    }
    packet->rtcp = Get16(header + 2) == 0;
    packet->elapsedMs = Get32(header + 4);
    return true;
}

}  // namespace talk_base
