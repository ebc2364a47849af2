#pragma once
// Growable byte buffer with one write cursor and one read cursor in which the
// packets of both IM protocols are built and parsed. Integers are stored byte
// by byte in the order each operation names; the buffer has no alignment and
// no host byte order of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

// Thrown when a read needs more bytes than the buffer holds. Its code is the
// requested count with 0xFF00 or-ed in. It is a standard exception so that the
// connection's boundaries catch it like any other parse failure.
class ShortReadError final : public std::runtime_error {
public:
    explicit ShortReadError(std::uint64_t requested);
    std::uint64_t code() const { return _code; }

private:
    std::uint64_t _code = 0;
};

class TolvaneByteStream {
public:
    TolvaneByteStream();
    // Takes the other stream's bytes and frees it.
    explicit TolvaneByteStream(std::unique_ptr<TolvaneByteStream> other);
    TolvaneByteStream(const TolvaneByteStream& other);
    TolvaneByteStream(TolvaneByteStream&& other) noexcept;
    TolvaneByteStream& operator=(const TolvaneByteStream& other);
    TolvaneByteStream& operator=(TolvaneByteStream&& other) noexcept;
    // Virtual only so that a derived packet buffer handed over as a base
    // pointer is released correctly; derived buffers add no fields.
    virtual ~TolvaneByteStream();

    // Back to a fresh 256-byte block with nothing held.
    void init();

    const std::uint8_t* data() const { return _buffer; }
    std::uint32_t length() const { return static_cast<std::uint32_t>(_length); }
    std::uint32_t capacity() const { return static_cast<std::uint32_t>(_size); }
    std::size_t readOffset() const { return static_cast<std::size_t>(_rptr - _buffer); }
    std::size_t writeOffset() const { return static_cast<std::size_t>(_wptr - _buffer); }

    // Both cursors to the start and nothing held; the block is kept.
    void clear();
    void assign(const TolvaneByteStream* other);
    void copyFrom(const TolvaneByteStream* other);
    void assignAndDelete(std::unique_ptr<TolvaneByteStream> other);

    void writeBytes(const void* bytes, std::size_t n);
    void writeUInt8(std::uint8_t v);
    void writeUInt16BE(std::uint16_t v);
    void writeUInt16LE(std::uint16_t v);
    void writeUInt32BE(std::uint32_t v);
    void writeUInt32LE(std::uint32_t v);
    void writeUInt64BE(std::uint64_t v);
    void writeUInt64LE(std::uint64_t v);
    void writeStream(const TolvaneByteStream* other);
    void appendFrom(TolvaneByteStream* other, std::size_t n);

    // Numeric reads give 0 and consume nothing when too few bytes are left.
    std::uint8_t readUInt8();
    std::uint16_t readUInt16BE();
    std::uint16_t readUInt16LE();
    std::uint32_t readUInt32BE();
    std::uint32_t readUInt32LE();
    std::uint64_t readUInt64BE();
    std::uint64_t readUInt64LE();
    // These throw ShortReadError when too few bytes are left. The pointer stays
    // valid until the stream changes.
    const std::uint8_t* readBytes(std::size_t n);
    std::unique_ptr<TolvaneByteStream> readStream(std::size_t n);

    // Moves the read cursor; never before the start of the block. Moving past
    // the write cursor consumes the stream.
    void skip(std::int32_t n);
    bool atEnd() const { return _rptr == _wptr; }
    // Bytes between the read cursor and the end of the held data.
    std::uint32_t remaining() const;
    std::uint8_t byteAt(std::size_t index) const { return _buffer[index]; }

    enum Cursor { ReadCursor = 0, WriteCursor = 1 };
    // Moves a cursor to an offset from the block start (kept within the held
    // data) and returns its old offset; any other `which` returns 0.
    std::size_t seek(std::size_t offset, int which);

private:
    void grow(std::size_t n);
    bool canRead(std::size_t n) const;
    void consumed(std::size_t n);
    void release();

    std::size_t _size = 0;
    std::uint8_t* _buffer = nullptr;
    std::size_t _length = 0;
    std::uint8_t* _wptr = nullptr;
    std::uint8_t* _rptr = nullptr;
};
