/*
 * Holds bytes in one malloc'ed block with a write and a read cursor. Writes pass through
 * writeBytes(), which has grow() make room; reads check canRead(), take their bytes and pass
 * through consumed(), which rewinds both cursors once everything written has been read. The order
 * kept is read cursor, write cursor, held length, capacity. Growing may move the block, so
 * pointers from data() and readBytes() do not outlive a write.
 */
#include "ImClient/TolvaneByteStream.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

constexpr std::size_t kBlockStep = 256;
// Lengths are reported as u32; nothing may grow past what that can count.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

std::string shortReadText(std::uint64_t requested)
{
    return "byte stream: read of " + std::to_string(requested) + " bytes past the end of the data";
}

}  // namespace

// The low byte of the count stays legible in the code: a request for 4 bytes gives 0xFF04.
ShortReadError::ShortReadError(std::uint64_t requested)
    : std::runtime_error(shortReadText(requested)), _code(requested | 0xFF00u)
{
}

TolvaneByteStream::TolvaneByteStream()
{
    init();
}

// The bytes are copied, not taken over; the other stream is freed when the parameter goes out of
// scope. A null pointer gives an empty stream.
TolvaneByteStream::TolvaneByteStream(std::unique_ptr<TolvaneByteStream> other)
{
    init();
    if (other)
        writeBytes(other->data(), other->length());
}

TolvaneByteStream::TolvaneByteStream(const TolvaneByteStream& other)
{
    init();
    writeBytes(other.data(), other.length());
}

// Takes the block without allocating, so it cannot throw. The source is left with null pointers
// and zero sizes; grow() and clear() give it a new block when it is used again.
TolvaneByteStream::TolvaneByteStream(TolvaneByteStream&& other) noexcept
    : _size(other._size), _buffer(other._buffer), _length(other._length), _wptr(other._wptr),
      _rptr(other._rptr)
{
    other._buffer = other._wptr = other._rptr = nullptr;
    other._size = other._length = 0;
}

TolvaneByteStream& TolvaneByteStream::operator=(const TolvaneByteStream& other)
{
    if (this != &other)
        assign(&other);
    return *this;
}

TolvaneByteStream& TolvaneByteStream::operator=(TolvaneByteStream&& other) noexcept
{
    // Without this test a self-move would free the very block it is about to take.
    if (this != &other) {
        release();
        _size = other._size;
        _buffer = other._buffer;
        _length = other._length;
        _wptr = other._wptr;
        _rptr = other._rptr;
        other._buffer = other._wptr = other._rptr = nullptr;
        other._size = other._length = 0;
    }
    return *this;
}

TolvaneByteStream::~TolvaneByteStream()
{
    release();
}

void TolvaneByteStream::release()
{
    std::free(_buffer);
    _buffer = _wptr = _rptr = nullptr;
    _size = _length = 0;
}

void TolvaneByteStream::init()
{
    // realloc on a null pointer allocates. On failure the old block is still owned by _buffer,
    // because the members change only after the check.
    auto* block = static_cast<std::uint8_t*>(std::realloc(_buffer, kBlockStep));
    if (!block)
        throw std::bad_alloc();
    _buffer = block;
    _size = kBlockStep;
    _length = 0;
    _wptr = _rptr = _buffer;
}

void TolvaneByteStream::clear()
{
    if (!_buffer)  // moved-from
        init();
    _wptr = _rptr = _buffer;
    _length = 0;
}

// A null source empties this stream, whereas copyFrom() and assignAndDelete() leave it as it was.
void TolvaneByteStream::assign(const TolvaneByteStream* other)
{
    // Clearing first would set the length to 0 and lose the bytes to be copied.
    if (other == this)
        return;
    clear();
    if (other)
        writeBytes(other->data(), other->length());
}

void TolvaneByteStream::copyFrom(const TolvaneByteStream* other)
{
    if (other)
        assign(other);
}

void TolvaneByteStream::assignAndDelete(std::unique_ptr<TolvaneByteStream> other)
{
    if (other)
        assign(other.get());
}

// All sizes are computed in size_t, and the held length never exceeds what the
// u32 length() can report.
void TolvaneByteStream::grow(std::size_t n)
{
    if (!_buffer)
        init();
    // Positions are kept as offsets because realloc may move the block and leave both cursors
    // dangling.
    const std::size_t wpos = writeOffset();
    // Subtracting keeps the test from wrapping, as wpos + n could; wpos never exceeds the held
    // length, so the difference is not negative.
    if (n > kMaxLength - wpos)
        throw std::length_error("byte stream: length limit exceeded");
    const std::size_t need = wpos + n;
    if (need > _size) {
        const std::size_t rpos = readOffset();
        // With 250 bytes written and 300 more to come, need is 550 and the size goes from 256 over
        // 512 to 768.
        std::size_t size = _size;
        while (size < need)
            size += kBlockStep;
        auto* block = static_cast<std::uint8_t*>(std::realloc(_buffer, size));
        if (!block)
            throw std::bad_alloc();
        _buffer = block;
        _size = size;
        _wptr = _buffer + wpos;
        _rptr = _buffer + rpos;
    }
    // A write after the cursor was moved back overwrites; only bytes beyond the
    // held data add to the length.
    if (need > _length)
        _length = need;
}

void TolvaneByteStream::writeBytes(const void* bytes, std::size_t n)
{
    if (!bytes || n == 0)
        return;
    // This may move the block and already counts the new bytes in the length. A source inside this
    // same block must therefore be copied beforehand, as appendFrom() does.
    grow(n);
    std::memmove(_wptr, bytes, n);
    _wptr += n;
}

void TolvaneByteStream::writeUInt8(std::uint8_t v)
{
    writeBytes(&v, 1);
}

void TolvaneByteStream::writeUInt16BE(std::uint16_t v)
{
    const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
    writeBytes(b, 2);
}

void TolvaneByteStream::writeUInt16LE(std::uint16_t v)
{
    const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    writeBytes(b, 2);
}

void TolvaneByteStream::writeUInt32BE(std::uint32_t v)
{
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                               std::uint8_t(v)};
    writeBytes(b, 4);
}

void TolvaneByteStream::writeUInt32LE(std::uint32_t v)
{
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                               std::uint8_t(v >> 24)};
    writeBytes(b, 4);
}

void TolvaneByteStream::writeUInt64BE(std::uint64_t v)
{
    writeUInt32BE(std::uint32_t(v >> 32));
    writeUInt32BE(std::uint32_t(v));
}

void TolvaneByteStream::writeUInt64LE(std::uint64_t v)
{
    writeUInt32LE(std::uint32_t(v));
    writeUInt32LE(std::uint32_t(v >> 32));
}

void TolvaneByteStream::writeStream(const TolvaneByteStream* other)
{
    if (other)
        writeBytes(other->data(), other->length());
}

// Moves n bytes: they are consumed from the other stream. If it holds too few, ShortReadError
// leaves before anything is written here.
void TolvaneByteStream::appendFrom(TolvaneByteStream* other, std::size_t n)
{
    if (!other || n == 0)
        return;
    if (other == this) {
        // Reading everything rewinds the cursors, so the write below would start over the bytes
        // just read; the copy covers that case too.
        const std::uint8_t* p = readBytes(n);
        const std::basic_string<std::uint8_t> copy(p, n);  // the block may move while growing
        writeBytes(copy.data(), n);
        return;
    }
    writeBytes(other->readBytes(n), n);
}

// Reads look at the bytes up to the write cursor, not at the held length.
bool TolvaneByteStream::canRead(std::size_t n) const
{
    // After seek() has moved the write cursor back, bytes behind it are held but not readable:
    // with 10 held and the cursor at 4, only 4 can be read.
    return _rptr <= _wptr && n <= static_cast<std::size_t>(_wptr - _rptr);
}

// A read that ends exactly at the write cursor empties the stream so that it
// can be written again without clearing.
void TolvaneByteStream::consumed(std::size_t n)
{
    _rptr += n;
    // Only the cursors and the length are reset. The bytes stay in the block until the next write,
    // which keeps the pointer returned by readBytes() usable.
    if (_rptr == _wptr) {
        _rptr = _wptr = _buffer;
        _length = 0;
    }
}

// Since 0 is also a legal value, a caller that must notice a shortage checks remaining() first, as
// OSCARByteStream::ReadTlv() does.
std::uint8_t TolvaneByteStream::readUInt8()
{
    if (!canRead(1))
        return 0;
    const std::uint8_t v = _rptr[0];
    consumed(1);
    return v;
}

std::uint16_t TolvaneByteStream::readUInt16BE()
{
    if (!canRead(2))
        return 0;
    const std::uint16_t v = std::uint16_t(_rptr[0] << 8 | _rptr[1]);
    consumed(2);
    return v;
}

std::uint16_t TolvaneByteStream::readUInt16LE()
{
    if (!canRead(2))
        return 0;
    const std::uint16_t v = std::uint16_t(_rptr[1] << 8 | _rptr[0]);
    consumed(2);
    return v;
}

std::uint32_t TolvaneByteStream::readUInt32BE()
{
    if (!canRead(4))
        return 0;
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
    // fit when shifted by 24.
    const std::uint32_t v = std::uint32_t(_rptr[0]) << 24 | std::uint32_t(_rptr[1]) << 16
        | std::uint32_t(_rptr[2]) << 8 | std::uint32_t(_rptr[3]);
    consumed(4);
    return v;
}

std::uint32_t TolvaneByteStream::readUInt32LE()
{
    if (!canRead(4))
        return 0;
    const std::uint32_t v = std::uint32_t(_rptr[3]) << 24 | std::uint32_t(_rptr[2]) << 16
        | std::uint32_t(_rptr[1]) << 8 | std::uint32_t(_rptr[0]);
    consumed(4);
    return v;
}

std::uint64_t TolvaneByteStream::readUInt64BE()
{
    // All eight bytes are checked up front; otherwise a short stream could lose its first half and
    // still give a wrong number.
    if (!canRead(8))
        return 0;
    const std::uint64_t hi = readUInt32BE();
    return hi << 32 | readUInt32BE();
}

std::uint64_t TolvaneByteStream::readUInt64LE()
{
    if (!canRead(8))
        return 0;
    // The low half needs its own statement: the operands of | have no fixed order of evaluation,
    // and both reads move the cursor.
    const std::uint64_t lo = readUInt32LE();
    return std::uint64_t(readUInt32LE()) << 32 | lo;
}

const std::uint8_t* TolvaneByteStream::readBytes(std::size_t n)
{
    if (!canRead(n))
        throw ShortReadError(n);
    const std::uint8_t* p = _rptr;
    consumed(n);
    return p;
}

std::unique_ptr<TolvaneByteStream> TolvaneByteStream::readStream(std::size_t n)
{
    if (!canRead(n))
        throw ShortReadError(n);
    auto out = std::make_unique<TolvaneByteStream>();
    // Copied before consuming, so a failed allocation leaves this stream unread. The result has
    // its own block and survives later changes here.
    out->writeBytes(_rptr, n);
    consumed(n);
    return out;
}

// Skips are often driven by values read off the wire: they may not leave the
// block in either direction. Passing the write cursor consumes everything.
void TolvaneByteStream::skip(std::int32_t n)
{
    const std::size_t rpos = readOffset();
    if (n < 0) {
        // Widened before negating, as the smallest int32 has no positive counterpart. Going back 5
        // from offset 3 stops at 0.
        const std::size_t back = static_cast<std::size_t>(-static_cast<std::int64_t>(n));
        _rptr = back >= rpos ? _buffer : _rptr - back;
        return;
    }
    const std::size_t ahead = static_cast<std::size_t>(n);
    if (_rptr > _wptr || ahead > static_cast<std::size_t>(_wptr - _rptr)) {
        _rptr = _wptr = _buffer;
        _length = 0;
        return;
    }
    // Landing exactly on the write cursor keeps the length, unlike a read: with 10 bytes held,
    // skip(10) leaves length() at 10, while skip(11) makes it 0.
    _rptr += ahead;
}

std::uint32_t TolvaneByteStream::remaining() const
{
    // Measured to the held length, not the write cursor, so after the write cursor was moved back
    // this can exceed what canRead() allows.
    const std::size_t rpos = readOffset();
    return rpos >= _length ? 0 : static_cast<std::uint32_t>(_length - rpos);
}

std::size_t TolvaneByteStream::seek(std::size_t offset, int which)
{
    if (which == ReadCursor) {
        const std::size_t old = readOffset();
        _rptr = _buffer + (offset < writeOffset() ? offset : writeOffset());
        return old;
    }
    if (which == WriteCursor) {
        const std::size_t old = writeOffset();
        // The length stays, so a caller can go back to offset 0, overwrite a header and return to
        // the old offset. The read cursor is pulled back along with it and is not restored.
        _wptr = _buffer + (offset < _length ? offset : _length);
        if (_rptr > _wptr)
            _rptr = _wptr;
        return old;
    }
    return 0;
}
