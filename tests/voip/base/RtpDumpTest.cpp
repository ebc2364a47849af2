// RTP dumps: what the writer puts in the file, what the reader gives back,
// and how damaged files end the stream without reading past them.
#include "voip/base/PrivateFile.h"
#include "voip/base/RtpDump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTemporaryDir>

#include <cstdio>
#include <string>

using talk_base::RtpDumpPacket;
using talk_base::RtpDumpReader;
using talk_base::RtpDumpWriter;

namespace {

// A file that cannot be opened reads as an empty string: the null check sits in the loop
// condition, ahead of fread.
std::string ReadAll(const std::string& path)
{
    std::string out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    char chunk[4096];
    size_t got;
    while (file && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        out.append(chunk, got);
    if (file)
        std::fclose(file);
    return out;
}

// Parses a dump held in memory and returns the packets up to the first one the reader refuses. The
// limit of 100 keeps a reader that does not end from hanging the test. The stream is opened for
// reading, so the cast away from const writes nothing.
std::vector<RtpDumpPacket> ReadDump(const std::string& bytes, uint32_t* start = nullptr)
{
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    RtpDumpReader reader(file);
    std::vector<RtpDumpPacket> packets;
    RtpDumpPacket packet;
    for (int i = 0; i < 100 && reader.ReadPacket(&packet); ++i)
        packets.push_back(packet);
    if (start)
        *start = reader.startTimeMs();
    std::fclose(file);
    return packets;
}

class RtpDumpTest : public ::testing::Test {
protected:
    // Each packet is stamped 20 ms after the one before, starting at 20, because elapsed grows
    // before it is passed on. The bool of each pair marks RTCP. The file is closed before the path
    // is returned, so buffered bytes are on disk when a test reads it.
    std::string Write(const std::vector<std::pair<std::string, bool>>& packets, uint64_t startMs)
    {
        const std::string path = dir.filePath("dump.rtp").toStdString();
        std::FILE* file = talk_base::OpenPrivateFile(path);
        EXPECT_NE(file, nullptr);
        RtpDumpWriter writer(file, startMs);
        uint32_t elapsed = 0;
        for (const auto& [bytes, rtcp] : packets)
            EXPECT_TRUE(writer.WritePacket(bytes.data(), bytes.size(), elapsed += 20, rtcp));
        std::fclose(file);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(RtpDumpTest, WritesTheLineTheHeaderAndPacketHeaders)
{
    // Lengths are given explicitly because the first packet holds zero bytes, which would end a
    // plain literal early.
    const std::string path = Write({{std::string("\x80\x00\x00\x01", 4), false}, {std::string("\x80\xc8", 2), true}},
                                   1700000000123ull);
    const std::string bytes = ReadAll(path);
    const std::string line = "#!rtpplay1.0 0.0.0.0/0\n";
    // 23 bytes of line, 16 of file header, then two packets of 12 and 10 bytes: 61 in all.
    ASSERT_EQ(bytes.size(), line.size() + 16 + (8 + 4) + (8 + 2));
    EXPECT_EQ(bytes.substr(0, line.size()), line);
    // Start as seconds and microseconds, big-endian; source, port and padding zero.
    EXPECT_EQ(bytes.substr(line.size(), 16), std::string("\x65\x53\xf1\x00\x00\x01\xe0\x78\0\0\0\0\0\0\0\0", 16));
    // RTP: whole length 12, RTP length 4, 20 ms; RTCP: RTP length 0, 40 ms.
    EXPECT_EQ(bytes.substr(line.size() + 16, 8), std::string("\x00\x0c\x00\x04\x00\x00\x00\x14", 8));
    // The second packet starts 12 bytes after the first: 8 of packet header and 4 of data. Its
    // whole length is 8 + 2 = 10 and its time 40 ms.
    EXPECT_EQ(bytes.substr(line.size() + 16 + 12, 8), std::string("\x00\x0a\x00\x00\x00\x00\x00\x28", 8));

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RtpDumpTest, ReadsBackWholePacketsWithTheirFlagsAndTimes)
{
    // 3000 bytes must come back in one piece and unchanged.
    const std::string big(3000, 'v');  // beyond any staging buffer
    const std::string path = Write({{std::string("\x80\x60\x00\x07", 4), false}, {big, false}, {"\x81\xc9xxxx", true}},
                                   5000);
    uint32_t start = 0;
    const auto packets = ReadDump(ReadAll(path), &start);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(start, 5000u);
    EXPECT_EQ(std::string(packets[1].data.begin(), packets[1].data.end()), big);
    EXPECT_EQ(packets[2].elapsedMs, 60u);
    EXPECT_FALSE(packets[0].rtcp);
    EXPECT_TRUE(packets[2].rtcp);
}

TEST_F(RtpDumpTest, DamagedFilesEndTheStream)
{
    const std::string good = ReadAll(Write({{"\x80\x01rtp-one", false}, {"\x80\x01rtp-two", false}}, 1000));
    // Offset of the first packet's header: 23 bytes of line plus 16 of file header make 39.
    const size_t firstPacket = std::string("#!rtpplay1.0 0.0.0.0/0\n").size() + 16;
    struct Case {
        const char* what;
        std::string bytes;
        size_t packets;
    };
    std::string lengthBelowHeader = good;
    // Overwrites the low byte of the first packet's length. It was 8 + 9 = 17 and becomes 7, less
    // than the 8 bytes of the packet header itself.
    lengthBelowHeader[firstPacket + 1] = 7;
    std::string lengthBeyondFile = good;
    // Skips the first packet, 8 bytes of header and 9 of data, to reach the high byte of the
    // second one's length. The first packet stays intact, so one is still read.
    lengthBeyondFile[firstPacket + 8 + 9] = '\x7f';  // second packet claims 32 KiB
    const Case cases[] = {
        {"intact", good, 2},
        {"no first line", good.substr(firstPacket - 16), 0},
        {"header cut short", good.substr(0, firstPacket - 3), 0},
        {"length below its own header", lengthBelowHeader, 0},
        {"length beyond the file", lengthBeyondFile, 1},
        {"last packet cut short", good.substr(0, good.size() - 2), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadDump(c.bytes).size(), c.packets);
    }
}

}  // namespace
