/*
 * Checks a growable byte stream that keeps a read cursor and a write cursor over one block. The
 * tests fill a stream, move or read through it, then compare offsets, length and held bytes. They
 * share no state: a new stream is built for each test, and for each case in the table of writers.
 * Within a test the order of calls matters, since a read moves the cursor that later checks depend
 * on.
 */
#include "ImClient/TolvaneByteStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::uint8_t> bytesOf(const TolvaneByteStream& s)
{
    return {s.data(), s.data() + s.length()};
}

TolvaneByteStream streamOf(std::vector<std::uint8_t> bytes)
{
    // Writing moves only the write cursor, so the returned stream is ready to be read from its
    // first byte.
    TolvaneByteStream s;
    s.writeBytes(bytes.data(), bytes.size());
    return s;
}

}  // namespace

TEST(ByteStream, GrowsInSteps)
{
    TolvaneByteStream s;
    EXPECT_EQ(s.capacity(), 256u);
    EXPECT_EQ(s.length(), 0u);
    // Capacity grows by whole 256-byte steps: 257 bytes need two steps, 512, and 257 + 1000 = 1257
    // bytes need five, 1280.
    const std::vector<std::uint8_t> big(1000, 7);
    s.writeBytes(big.data(), 257);
    EXPECT_EQ(s.capacity(), 512u);
    s.writeBytes(big.data(), 1000);
    EXPECT_EQ(s.capacity(), 1280u);
    EXPECT_EQ(s.length(), 1257u);
    s.clear();
    EXPECT_EQ(s.capacity(), 1280u) << "clearing keeps the block";
}

TEST(ByteStream, IntegerByteOrders)
{
    struct Case {
        void (*write)(TolvaneByteStream&);
        std::vector<std::uint8_t> bytes;
    };
    // 258 is 0x0102, so its two low bytes differ and a swapped order shows up in the comparison.
    const Case cases[] = {
        {[](TolvaneByteStream& s) { s.writeUInt32LE(258); }, {0x02, 0x01, 0, 0}},
        {[](TolvaneByteStream& s) { s.writeUInt32BE(258); }, {0, 0, 0x01, 0x02}},
        {[](TolvaneByteStream& s) { s.writeUInt16LE(258); }, {0x02, 0x01}},
        {[](TolvaneByteStream& s) { s.writeUInt16BE(258); }, {0x01, 0x02}},
        {[](TolvaneByteStream& s) { s.writeUInt64LE(0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {[](TolvaneByteStream& s) { s.writeUInt64BE(0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {[](TolvaneByteStream& s) { s.writeUInt8(0xAB); }, {0xAB}},
    };
    for (const auto& c : cases) {
        TolvaneByteStream s;
        c.write(s);
        EXPECT_EQ(bytesOf(s), c.bytes);
    }
    auto s = streamOf({8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 2, 1});
    EXPECT_EQ(s.readUInt64LE(), 0x0102030405060708ull);
    EXPECT_EQ(s.readUInt64BE(), 0x0102030405060708ull);
    EXPECT_EQ(s.readUInt16BE(), 0x0102);
    EXPECT_EQ(s.readUInt16LE(), 0x0102);
}

TEST(ByteStream, ReadingToTheWriteCursorEmptiesTheStream)
{
    auto s = streamOf({1, 2, 3, 4, 5, 6, 7, 8});
    // The second read lands on the write cursor at 8, which resets both cursors to 0. The 9
    // written next therefore sits at index 0, not 8.
    s.readUInt32LE();
    EXPECT_EQ(s.readUInt32LE(), 0x08070605u);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.readOffset(), 0u);
    EXPECT_EQ(s.writeOffset(), 0u);
    s.writeUInt8(9);
    EXPECT_EQ(s.byteAt(0), 9);
}

TEST(ByteStream, ShortNumericReadGivesZeroAndConsumesNothing)
{
    auto s = streamOf({0xA1, 0xA2, 0xA3});
    // Four and then eight bytes are asked of three. Both reads give 0 and leave the cursor alone,
    // so the smaller reads after them still get 0xA1 and then 0xA2 0xA3.
    EXPECT_EQ(s.readUInt32LE(), 0u);
    EXPECT_EQ(s.readUInt64BE(), 0u);
    EXPECT_EQ(s.readUInt8(), 0xA1);
    EXPECT_EQ(s.readUInt16LE(), 0xA3A2);
    EXPECT_EQ(s.readUInt8(), 0) << "nothing left";
}

TEST(ByteStream, ShortBytesReadThrowsAStandardExceptionAndConsumesNothing)
{
    auto s = streamOf({1, 2, 3, 4});
    try {
        s.readBytes(5);
        FAIL() << "no exception";
    } catch (const ShortReadError& e) {
        EXPECT_EQ(e.code(), 0xFF05u);
    }
    // All three failing calls run against the same four bytes; the offset and remaining checks
    // below prove that none of them took a part before throwing.
    EXPECT_THROW(s.readStream(5), std::exception);
    TolvaneByteStream target;
    EXPECT_THROW(target.appendFrom(&s, 5), std::exception);
    EXPECT_EQ(s.readOffset(), 0u);
    EXPECT_EQ(s.remaining(), 4u);
    auto part = s.readStream(3);
    EXPECT_EQ(bytesOf(*part), (std::vector<std::uint8_t>{1, 2, 3}));
    target.appendFrom(&s, 1);
    EXPECT_EQ(bytesOf(target), (std::vector<std::uint8_t>{4}));
}

TEST(ByteStream, SkipStaysInsideTheBlock)
{
    auto s = streamOf({1, 2, 3, 4, 5, 6});
    // Unlike a read, a skip that lands exactly on the write cursor doesn't reset the stream. That
    // is why skipping back 4 from 6 reaches index 2 and reads the 3.
    s.skip(6);
    EXPECT_EQ(s.length(), 6u) << "landing on the write cursor keeps the bytes";
    EXPECT_TRUE(s.atEnd());
    s.skip(-4);
    EXPECT_EQ(s.readUInt8(), 3);
    s.skip(-100);  // a wire value may ask for anything: never before the block
    EXPECT_EQ(s.readOffset(), 0u);
    EXPECT_EQ(s.readUInt8(), 1);
    s.skip(0x7FFFFFFF);
    EXPECT_EQ(s.length(), 0u) << "passing the write cursor consumes the stream";
    EXPECT_EQ(s.readOffset(), 0u);
    s.skip(-2147483647 - 1);
    EXPECT_EQ(s.readOffset(), 0u);
}

TEST(ByteStream, RewritingTheStartInPlace)
{
    auto s = streamOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // seek returns the offset held before the move, here 10, so the caller can write over the
    // start and go back. The length stays 10 meanwhile because it counts the held data, not the
    // write cursor.
    const auto end = s.seek(0, TolvaneByteStream::WriteCursor);
    EXPECT_EQ(end, 10u);
    s.writeUInt32LE(0xDEADBEEF);
    EXPECT_EQ(s.length(), 10u);
    s.seek(end, TolvaneByteStream::WriteCursor);
    s.writeUInt8(1);
    EXPECT_EQ(s.length(), 11u);
    EXPECT_EQ(s.byteAt(0), 0xEF);
    EXPECT_EQ(s.seek(3, 7), 0u) << "an unknown cursor moves nothing";
    EXPECT_EQ(s.seek(1000, TolvaneByteStream::WriteCursor), 11u);
    EXPECT_EQ(s.writeOffset(), 11u) << "never past the held data";
}

TEST(ByteStream, CopiesAndNullSources)
{
    auto a = streamOf({1, 2, 3});
    TolvaneByteStream b(a);
    EXPECT_EQ(bytesOf(b), bytesOf(a));
    // A null source leaves the target as it was in copyFrom and assignAndDelete, while assign
    // empties it.
    b.copyFrom(nullptr);
    EXPECT_EQ(b.length(), 3u);
    b.assignAndDelete(nullptr);
    EXPECT_EQ(b.length(), 3u);
    b.assign(nullptr);
    EXPECT_EQ(b.length(), 0u);
    b.writeBytes(nullptr, 5);
    b.writeStream(nullptr);
    b.appendFrom(nullptr, 3);
    EXPECT_EQ(b.length(), 0u);
    b.assignAndDelete(std::make_unique<TolvaneByteStream>(a));
    EXPECT_EQ(bytesOf(b), bytesOf(a));
    TolvaneByteStream c(std::make_unique<TolvaneByteStream>(a));
    EXPECT_EQ(bytesOf(c), bytesOf(a));
    c.appendFrom(&c, 2);  // from itself: the block may move while it grows
    EXPECT_EQ(bytesOf(c), (std::vector<std::uint8_t>{1, 2, 3, 1, 2}));
}
