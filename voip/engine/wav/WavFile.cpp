/*
 * Writes and reads RIFF/WAVE files through C stdio, behind two objects made by the factories at
 * the end. The writer counts the file's bytes and after each append rewrites the 44-byte header
 * from that count and the caller's format settings. The reader walks the chunks once in Open,
 * keeps the format and the number of audio bytes left, then serves requests whole or not at all.
 * In both, a failed transfer closes the stream and Open can start it afresh. Neither takes a lock,
 * so callers must not share an object between threads unguarded.
 */
#include "voip/engine/wav/WavFile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace webrtc {

namespace {

constexpr size_t kMaxPathLength = 1024;
constexpr int kHeaderBytes = 44;
constexpr int kMaxChunks = 20;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUID of extensible PCM after its first two bytes (the tag).
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Stores the low bytes of v, lowest first, whatever the host's byte order; bytes must not exceed
// 4, the width of v.
void PutLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Runs from the last byte down, so 34 12 (hex) gives 0x1234. The result is unsigned; callers cast
// to int16_t to get a sample's sign back.
uint32_t GetLe(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Seeking past the end of a file normally succeeds, so a truncated chunk shows up only at the next
// read.
bool Skip(FILE* f, uint32_t bytes)
{
    return bytes == 0 || std::fseek(f, long(bytes), SEEK_CUR) == 0;
}

class WavWriterImpl final : public WavWriter {
public:
    explicit WavWriterImpl(uint64_t maxFileBytes) : maxFileBytes_(maxFileBytes) {}
    ~WavWriterImpl() override { Close(); }

    bool Write(const void* buffer, int length) override
    {
        // A negative length counts as nothing to do, even when no file is open.
        if (length < 0)
            return true;
        if (!file_)
            return false;
        // length_ already includes the header, so the limit applies to the whole file, not just
        // the audio.
        if (length_ + uint64_t(length) > maxFileBytes_) {
            Close();
            return false;
        }
        const size_t written = std::fwrite(buffer, 1, size_t(length), file_);
        // Counts what really reached the stream, so after a short write the header written by
        // Close still matches the data.
        length_ += written;
        if (written != size_t(length) || !WriteHeader()) {
            Close();
            return false;
        }
        return true;
    }

    bool IsOpen() const override { return file_ != nullptr; }
    void SetSampleRate(int rate) override { rate_ = rate; }
    void SetChannels(int channels) override { channels_ = channels; }
    void SetBitsPerSample(int bits) override { bits_ = bits; }

    int Open(const char* path) override
    {
        if (!path || std::strlen(path) > kMaxPathLength)
            return -1;
        // A rejected path returns before this point and leaves the current file open; a failed
        // fopen does not.
        Close();
        file_ = std::fopen(path, "wb");
        if (!file_)
            return -1;
        name_ = path;
        length_ = kHeaderBytes;
        if (!WriteHeader()) {
            Close();
            return -1;
        }
        return 0;
    }

    void Close() override
    {
        if (file_) {
            // Picks up format setters called since the last Write.
            WriteHeader();
            std::fclose(file_);
            file_ = nullptr;
        }
        name_.clear();
    }

private:
    // Leaves the position at the end, which Write relies on to append. With 100 audio bytes
    // length_ is 144, so the RIFF size is 136 and the data size 100. At 48000 Hz, 2 channels and
    // 16 bits, the byte rate is 192000 and the frame size 4.
    bool WriteHeader()
    {
        uint8_t h[kHeaderBytes];
        const uint32_t length = uint32_t(length_);
        std::memcpy(h, "RIFF", 4);
        PutLe(h + 4, length - 8, 4);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        PutLe(h + 16, 16, 4);
        PutLe(h + 20, kFormatPcm, 2);
        PutLe(h + 22, uint32_t(channels_), 2);
        PutLe(h + 24, uint32_t(rate_), 4);
        PutLe(h + 28, uint32_t(rate_ * channels_ * bits_ / 8), 4);
        PutLe(h + 32, uint32_t(channels_ * bits_ / 8), 2);
        PutLe(h + 34, uint32_t(bits_), 2);
        std::memcpy(h + 36, "data", 4);
        PutLe(h + 40, length - kHeaderBytes, 4);
        // The header goes first, then the position returns to the end.
        const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h &&
                        std::fseek(file_, 0, SEEK_END) == 0 && std::fflush(file_) == 0;
        return ok;
    }

    const uint64_t maxFileBytes_;
    FILE* file_ = nullptr;
    std::string name_;
    uint64_t length_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
};

class WavReaderImpl final : public WavReader {
public:
    ~WavReaderImpl() override { Close(); }

    int Read(void* buffer, int length) override
    {
        if (length < 0)
            return 0;
        if (!file_)
            return -1;
        // Bytes past the data chunk (trailing metadata chunks) are not audio.
        if (uint64_t(length) > remaining_ ||
            std::fread(buffer, 1, size_t(length), file_) != size_t(length)) {
            // A request larger than the remainder fails outright: with 100 bytes left, asking for
            // 160 returns -1 and the 100 are not delivered.
            Close();
            return -1;
        }
        remaining_ -= uint64_t(length);
        return length;
    }

    bool IsOpen() const override { return file_ != nullptr; }
    int SampleRate() const override { return rate_; }
    int Channels() const override { return channels_; }
    int BitsPerSample() const override { return bits_; }

    int Open(const char* path) override
    {
        if (!path || std::strlen(path) > kMaxPathLength)
            return -1;
        Close();
        file_ = std::fopen(path, "rb");
        if (!file_)
            return -1;
        name_ = path;
        if (!ParseHeader()) {
            Close();
            // Close keeps the format, so it can still be queried after the stream ends; a header
            // that fails to parse must not leave half-read values behind.
            rate_ = channels_ = bits_ = 0;
            return -1;
        }
        return 0;
    }

    void Close() override
    {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
        name_.clear();
        remaining_ = 0;
    }

    int ReadMono(int16_t* out, int frames) override
    {
        if (frames < 0)
            return 0;
        if (!file_ || channels_ <= 0)
            return -1;
        const size_t samples = size_t(frames) * size_t(channels_);
        scratch_.resize(samples * 2);
        if (Read(scratch_.data(), int(scratch_.size())) < 0)
            return -1;
        for (int i = 0; i < frames; ++i) {
            int32_t sum = 0;
            for (int c = 0; c < channels_; ++c)
                sum += int16_t(GetLe(&scratch_[(size_t(i) * size_t(channels_) + size_t(c)) * 2], 2));
            // The 32-bit sum cannot overflow: 65535 channels, the most a 16-bit field holds, times
            // 32768 stays below 2^31. Division truncates toward zero, so -3 and 0 mix to -1.
            out[i] = int16_t(sum / channels_);
        }
        return frames;
    }

private:
    bool ReadBytes(uint8_t* p, size_t n) { return std::fread(p, 1, n, file_) == n; }

    // Expects the position just after the chunk's 8-byte header and leaves it at the next chunk.
    bool ParseFormat(uint32_t size)
    {
        uint8_t f[40];
        if (size < 16 || !ReadBytes(f, 16))
            return false;
        const uint16_t tag = uint16_t(GetLe(f, 2));
        channels_ = int(GetLe(f + 2, 2));
        rate_ = int(GetLe(f + 4, 4));
        bits_ = int(GetLe(f + 14, 2));
        uint32_t consumed = 16;
        if (tag == kFormatExtensible) {
            // cbSize, valid bits, channel mask, then the sub-format GUID.
            if (size < 40 || !ReadBytes(f + 16, 24))
                return false;
            consumed = 40;
            if (GetLe(f + 24, 2) != kFormatPcm || std::memcmp(f + 26, kPcmGuidTail, sizeof kPcmGuidTail) != 0)
                return false;
        } else if (tag != kFormatPcm) {
            return false;
        }
        // Only 16-bit samples are read as such by every user of the stream.
        if (bits_ != 16 || channels_ <= 0 || rate_ <= 0)
            return false;
        // Chunks are padded to an even length, and the pad byte is not part of size. A plain
        // format of 18 bytes skips 2 more.
        return Skip(file_, size - consumed + (size & 1));
    }

    bool ParseHeader()
    {
        uint8_t h[12];
        if (!ReadBytes(h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
            return false;
        bool haveFormat = false;
        // The bound stops a file of endless tiny chunks; the format and data chunks count toward
        // it.
        for (int i = 0; i < kMaxChunks; ++i) {
            uint8_t c[8];
            if (!ReadBytes(c, 8))
                return false;
            const uint32_t size = GetLe(c + 4, 4);
            if (std::memcmp(c, "fmt ", 4) == 0) {
                if (!ParseFormat(size))
                    return false;
                haveFormat = true;
            } else if (std::memcmp(c, "data", 4) == 0) {
                remaining_ = size;
                // Fails when the data chunk comes before the format, since the walk never goes
                // back.
                return haveFormat;
            } else if (!Skip(file_, size) || !Skip(file_, size & 1)) {
                return false;
            }
        }
        return false;
    }

    FILE* file_ = nullptr;
    std::string name_;
    // Audio bytes not yet read, taken from the data chunk's declared size rather than the file's
    // real length.
    uint64_t remaining_ = 0;
    // Interleaved input of ReadMono, kept between calls to reuse its allocation.
    std::vector<uint8_t> scratch_;
    int rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
};

}  // namespace

std::unique_ptr<WavReader> WavReader::Create() { return std::make_unique<WavReaderImpl>(); }

// The writer starts closed, and Write returns false until Open succeeds.
std::unique_ptr<WavWriter> WavWriter::Create(uint64_t maxFileBytes)
{
    return std::make_unique<WavWriterImpl>(maxFileBytes);
}

}  // namespace webrtc
