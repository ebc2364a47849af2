/*
 * Adds length-prefixed values to the base stream, each a little-endian u32 count followed by its
 * bytes. Writers check sizes before the first byte goes out, so a value that is too long leaves
 * the packet unchanged. Readers copy each value into a stream of its own.
 */
#include "ImClient/VeskByteStream.h"

#include "Platform/Serializable.h"

#include <string>

namespace Qeb {

namespace {

void checkValueLength(std::size_t length)
{
    if (length >= IMC::kMaxValueLength)
        throw std::length_error("LPS value of " + std::to_string(length) + " bytes is too long");
}

}  // namespace

VeskByteStream::VeskByteStream(bool withHeaderSpace)
{
    // Leaves the write cursor at 44, so the body is appended behind the header space.
    if (withHeaderSpace) {
        const std::uint8_t zeros[kHeaderSpace] = {};
        writeBytes(zeros, kHeaderSpace);
    }
}

VeskByteStream::VeskByteStream(const TolvaneByteStream& other)
    : TolvaneByteStream(other)
{
}

void VeskByteStream::writeLps(const void* bytes, std::uint32_t length)
{
    checkValueLength(length);
    writeUInt32LE(length);
    writeBytes(bytes, length);
}

void VeskByteStream::writeLps(const TolvaneByteStream* stream)
{
    if (!stream) {
        writeUInt32LE(0);
        return;
    }
    writeLps(stream->data(), stream->length());
}

void VeskByteStream::writeCountedLpsList(const std::vector<VeskByteStream>& items)
{
    // Starts with the 4 bytes of the count; the total does not include itself. Items of 3 and 5
    // bytes give 4 + 7 + 9 = 20.
    std::size_t total = 4;
    for (const auto& item : items) {
        checkValueLength(item.length());
        total += 4 + std::size_t(item.length());
    }
    checkValueLength(total);
    writeUInt32LE(static_cast<std::uint32_t>(total));
    writeUInt32LE(static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items)
        writeLps(&item);
}

std::unique_ptr<VeskByteStream> VeskByteStream::readLps()
{
    const std::uint32_t length = readUInt32LE();
    auto out = std::make_unique<VeskByteStream>();
    // If the bytes fall short, the length has already been consumed when readBytes() throws.
    if (length)
        out->writeBytes(readBytes(length), length);
    return out;
}

std::unique_ptr<VeskByteStream> VeskByteStream::readLpsWithLength()
{
    const std::uint32_t length = readUInt32LE();
    auto out = std::make_unique<VeskByteStream>();
    const std::uint8_t* bytes = length ? readBytes(length) : nullptr;
    out->writeUInt32LE(length);
    out->writeBytes(bytes, length);
    return out;
}

}  // namespace Qeb
