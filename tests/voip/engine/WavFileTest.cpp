/*
 * Tests the WAV writer and reader against files built and checked byte by byte. Small helpers
 * assemble little-endian fields into chunks and chunks into a RIFF file, so a reader test can spit
 * out a good or damaged file and open it. The writer tests go the other way: they write through
 * the class, slurp the file back and check header fields at fixed offsets of the 44-byte header.
 * Each test that makes a file uses its own temporary name and removes it at the end.
 */
#include "voip/engine/wav/WavFile.h"

#include "tests/voip/engine/TempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace webrtc;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// The top byte is cast to unsigned before the shift, because a promoted int would run into its
// sign bit for values of 0x80 and above. The lower three bytes fit in an int.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t Le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Appends the low n bytes of v, lowest first: Add(b, 16000, 4) gives 80 3E 00 00, since 16000 is
// 0x3E80.
void Add(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void AddTag(Bytes& b, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(tag[i]));
}

// The size field counts the body alone. RIFF chunks start at even offsets, so a 3-byte body says 3
// but takes 8 + 3 + 1 = 12 bytes.
Bytes Chunk(const char* id, const Bytes& body, bool pad = true)
{
    Bytes c;
    AddTag(c, id);
    Add(c, uint32_t(body.size()), 4);
    c.insert(c.end(), body.begin(), body.end());
    if (pad && body.size() % 2)
        c.push_back(0);
    return c;
}

// An ordinary tag gives a 16-byte body. The extensible tag 0xFFFE adds a 2-byte length and the 22
// bytes it announces, 40 in all, and the real sample type then sits in the first GUID byte.
Bytes Fmt(uint16_t tag, int channels, int rate, int bits, bool floatSubFormat = false)
{
    Bytes f;
    Add(f, tag, 2);
    Add(f, uint32_t(channels), 2);
    Add(f, uint32_t(rate), 4);
    // Bytes per second, then bytes per frame: 48000 Hz stereo at 16 bits gives 192000 and 4.
    Add(f, uint32_t(rate * channels * bits / 8), 4);
    Add(f, uint32_t(channels * bits / 8), 2);
    Add(f, uint32_t(bits), 2);
    if (tag == 0xFFFE) {
        Add(f, 22, 2);
        Add(f, uint32_t(bits), 2);
        Add(f, 0, 4);
        const uint8_t guid[16] = {uint8_t(floatSubFormat ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        f.insert(f.end(), guid, guid + 16);
    }
    return Chunk("fmt ", f);
}

Bytes Wave(std::initializer_list<Bytes> chunks)
{
    Bytes body;
    AddTag(body, "WAVE");
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes w;
    AddTag(w, "RIFF");
    // The RIFF size leaves out its own 8-byte head but includes the WAVE tag, so the smallest mono
    // test file with two samples says 4 + 24 + 12 = 40 and is 48 bytes long.
    Add(w, uint32_t(body.size()), 4);
    w.insert(w.end(), body.begin(), body.end());
    return w;
}

// Cuts the bytes only; the size fields inside still promise the full length.
Bytes Truncated(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

Bytes Samples(std::initializer_list<int16_t> s)
{
    Bytes b;
    // Going through uint16_t keeps the two's complement bits: -2000 becomes 0xF830 and is stored
    // as 30 F8.
    for (int16_t v : s)
        Add(b, uint16_t(v), 2);
    return b;
}

// The format is set before Open. The default limit is the largest value a 32-bit size field can
// hold. Open is checked with EXPECT because ASSERT can't be used in a function that returns a
// value.
std::unique_ptr<WavWriter> OpenWriter(const std::string& path, int rate, int channels, uint64_t max = 0xFFFFFFFFull)
{
    auto w = WavWriter::Create(max);
    w->SetSampleRate(rate);
    w->SetChannels(channels);
    w->SetBitsPerSample(16);
    EXPECT_EQ(w->Open(path.c_str()), 0);
    return w;
}

TEST(WavWriter, EmptyFileHasAValidHeader)
{
    const std::string path = TempPath("empty.wav");
    OpenWriter(path, 16000, 1)->Close();
    const Bytes b = Slurp(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // 36 is the 44-byte header less the 8 bytes that the RIFF size never counts.
    EXPECT_EQ(Le32(b, 4), 36u);
    EXPECT_EQ(Le32(b, 40), 0u);
    std::remove(path.c_str());
}

TEST(WavWriter, HeaderIsValidAfterEveryWrite)
{
    const std::string path = TempPath("open.wav");
    auto w = OpenWriter(path, 16000, 1);
    const Bytes pcm(320, 0x11);
    ASSERT_TRUE(w->Write(pcm.data(), int(pcm.size())));
    EXPECT_TRUE(w->Write(pcm.data(), -1));  // nothing written

    // Reading before Close shows that Write itself brings the header up to date on disk. The
    // length of 364 is 44 + 320, so the call with -1 added nothing.
    const Bytes b = Slurp(path);  // still open
    ASSERT_EQ(b.size(), 364u);
    EXPECT_EQ(Le32(b, 4), 356u);
    EXPECT_EQ(Le16(b, 20), 1);
    EXPECT_EQ(Le32(b, 24), 16000u);
    EXPECT_EQ(Le32(b, 28), 32000u);
    EXPECT_EQ(Le16(b, 32), 2);
    EXPECT_EQ(Le16(b, 34), 16);
    EXPECT_EQ(Le32(b, 40), 320u);
    // Python's wave module serves as a second, independent parser; 320 bytes of 16-bit mono are
    // 160 frames. The test needs python3 on the path.
    const std::string check = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                              "sys.exit(0 if (w.getframerate(),w.getnchannels(),w.getsampwidth(),w.getnframes())"
                              "==(16000,1,2,160) else 1)\" " + path;
    EXPECT_EQ(std::system(check.c_str()), 0);
    w->Close();
    EXPECT_FALSE(w->Write(pcm.data(), 2));
    std::remove(path.c_str());
}

TEST(WavWriter, ClosesBeforeTheSizesWrap)
{
    const std::string path = TempPath("cap.wav");
    // The limit covers header and samples together. The first write brings the file to 108 bytes;
    // the second would make it 172, above 144, so it is refused whole and the writer closes with a
    // header that still matches the first 64 bytes.
    auto w = OpenWriter(path, 8000, 1, 44 + 100);
    const Bytes pcm(64, 0);
    ASSERT_TRUE(w->Write(pcm.data(), 64));
    EXPECT_FALSE(w->Write(pcm.data(), 64));
    EXPECT_FALSE(w->IsOpen());
    const Bytes b = Slurp(path);
    ASSERT_EQ(b.size(), 44u + 64u);
    EXPECT_EQ(Le32(b, 40), 64u);
    std::remove(path.c_str());
}

TEST(WavWriter, RefusesOverlongPaths)
{
    EXPECT_EQ(WavWriter::Create()->Open(std::string(1025, 'a').c_str()), -1);
    EXPECT_EQ(WavReader::Create()->Open(std::string(1025, 'a').c_str()), -1);
}

TEST(WavReader, AcceptsOrRefusesHeaders)
{
    const Bytes data = Chunk("data", Samples({1000, -2000}));
    struct Case {
        const char* name;
        Bytes file;
        int rate, channels;  // 0: refused
    };
    // Unknown chunks ahead of the format are skipped, including the pad byte of an odd one. The
    // truncated file ends after 26 bytes: 12 of RIFF head, 8 of chunk head and only 6 of the
    // format body.
    const Case cases[] = {
        {"plain", Wave({Fmt(1, 1, 16000, 16), data}), 16000, 1},
        {"list before fmt", Wave({Chunk("LIST", Bytes(10, 'x')), Fmt(1, 1, 8000, 16), data}), 8000, 1},
        {"extensible pcm", Wave({Fmt(0xFFFE, 2, 48000, 16), data}), 48000, 2},
        {"odd chunk padded", Wave({Chunk("junk", Bytes(3, 'x')), Fmt(1, 1, 16000, 16), data}), 16000, 1},
        {"data before fmt", Wave({data, Fmt(1, 1, 16000, 16)}), 0, 0},
        {"8-bit", Wave({Fmt(1, 1, 16000, 8), data}), 0, 0},
        {"float tag", Wave({Fmt(3, 1, 16000, 32), data}), 0, 0},
        {"extensible float", Wave({Fmt(0xFFFE, 1, 16000, 16, true), data}), 0, 0},
        {"no data", Wave({Fmt(1, 1, 16000, 16)}), 0, 0},
        {"not riff", Bytes(44, 0), 0, 0},
        {"truncated fmt", Truncated(Wave({Fmt(1, 1, 16000, 16)}), 26), 0, 0},
    };
    const std::string path = TempPath("read.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spit(path, c.file);
        auto r = WavReader::Create();
        if (!c.rate) {
            EXPECT_EQ(r->Open(path.c_str()), -1);
            EXPECT_FALSE(r->IsOpen());
            continue;
        }
        ASSERT_EQ(r->Open(path.c_str()), 0);
        EXPECT_EQ(r->SampleRate(), c.rate);
        EXPECT_EQ(r->Channels(), c.channels);
        EXPECT_EQ(r->BitsPerSample(), 16);
        int16_t s[2];
        ASSERT_EQ(r->Read(s, 4), 4);  // positioned at the first sample
        EXPECT_EQ(s[0], 1000);
        EXPECT_EQ(s[1], -2000);
    }
    std::remove(path.c_str());
}

TEST(WavReader, ReadsStopAtTheEndOfTheDataChunk)
{
    const std::string path = TempPath("short.wav");
    // 60 sample bytes followed by a metadata chunk that must not be played.
    Spit(path, Wave({Fmt(1, 1, 16000, 16), Chunk("data", Bytes(60, 1)), Chunk("LIST", Bytes(200, 2))}));
    auto r = WavReader::Create();
    ASSERT_EQ(r->Open(path.c_str()), 0);
    uint8_t buf[100];
    EXPECT_EQ(r->Read(buf, -5), 0);
    // The file has 200 more bytes after the samples, so only the chunk's own size can stop this
    // read. Asking for 100 of 60 fails as a whole and closes the reader, which is why the harmless
    // negative length is tried first.
    EXPECT_EQ(r->Read(buf, 100), -1);
    EXPECT_FALSE(r->IsOpen());
    EXPECT_EQ(r->Read(buf, 2), -1);
    std::remove(path.c_str());
}

TEST(WavReader, MixesStereoToMono)
{
    const std::string path = TempPath("stereo.wav");
    // Each pair is averaged: (100 + 300) / 2 = 200. The pair of -32768 sums to -65536, which needs
    // more than 16 bits before halving. ReadMono counts frames, so six samples give three.
    Spit(path, Wave({Fmt(1, 2, 16000, 16), Chunk("data", Samples({100, 300, -32768, -32768, 32767, -32767}))}));
    auto r = WavReader::Create();
    ASSERT_EQ(r->Open(path.c_str()), 0);
    int16_t mono[3];
    ASSERT_EQ(r->ReadMono(mono, 3), 3);
    EXPECT_EQ(mono[0], 200);
    EXPECT_EQ(mono[1], -32768);
    EXPECT_EQ(mono[2], 0);
    EXPECT_EQ(r->ReadMono(mono, 1), -1);
    EXPECT_FALSE(r->IsOpen());
    std::remove(path.c_str());
}

}  // namespace
