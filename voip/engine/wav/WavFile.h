#pragma once
// File streams for 16-bit PCM RIFF/WAVE: a writer whose header is valid after
// every write (a crash still leaves a playable file) and a reader that finds
// the format and positions itself at the first sample byte.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class InStream {
public:
    virtual ~InStream() = default;
    // Bytes read, or -1.
    virtual int Read(void* buffer, int length) = 0;
    virtual int Rewind() { return -1; }
};

class OutStream {
public:
    virtual ~OutStream() = default;
    virtual bool Write(const void* buffer, int length) = 0;
    virtual int Rewind() { return -1; }
};

class WavReader : public InStream {
public:
    static std::unique_ptr<WavReader> Create();

    virtual bool IsOpen() const = 0;
    virtual int SampleRate() const = 0;
    virtual int Channels() const = 0;
    virtual int BitsPerSample() const = 0;
    // 0 or -1. Only 16-bit PCM (plain or extensible) is accepted.
    virtual int Open(const char* path) = 0;
    virtual void Close() = 0;
    // Reads `frames` frames of every channel and mixes them to mono. Returns
    // the frames read or -1; a short read closes the stream like Read.
    virtual int ReadMono(int16_t* out, int frames) = 0;
};

class WavWriter : public OutStream {
public:
    // `maxFileBytes` bounds the file so that its 32-bit sizes never wrap;
    // a write that would pass it closes the writer and fails.
    static std::unique_ptr<WavWriter> Create(uint64_t maxFileBytes = 0xFFFFFFFFull);

    virtual bool IsOpen() const = 0;
    virtual void SetSampleRate(int rate) = 0;
    virtual void SetChannels(int channels) = 0;
    virtual void SetBitsPerSample(int bits) = 0;
    virtual int Open(const char* path) = 0;
    virtual void Close() = 0;
};

}  // namespace webrtc
