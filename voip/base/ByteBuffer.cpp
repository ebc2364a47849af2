/*
 * Splits integers into single bytes by shifts, high byte first, so the result does not depend on
 * the host's byte order. The integer reads go through ReadBytes and leave the output untouched
 * when too few bytes remain.
 */
#include "voip/base/ByteBuffer.h"

#include <cstring>

namespace talk_base {

bool ByteBuffer::ReadUInt8(uint8_t* value)
{
    return ReadBytes(reinterpret_cast<char*>(value), 1);
}

bool ByteBuffer::ReadUInt16(uint16_t* value)
{
    // Unsigned, so that bytes above 0x7F are not sign-extended: 0x80 0x01 gives 0x8001.
    unsigned char b[2];
    if (!ReadBytes(reinterpret_cast<char*>(b), sizeof b))
        return false;
    *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

bool ByteBuffer::ReadUInt32(uint32_t* value)
{
    unsigned char b[4];
    if (!ReadBytes(reinterpret_cast<char*>(b), sizeof b))
        return false;
    *value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool ByteBuffer::ReadBytes(char* out, size_t count)
{
    if (count > Length())
        return false;
    std::memcpy(out, Data(), count);
    // Only the read position moves; consumed bytes stay in _bytes.
    _start += count;
    return true;
}

bool ByteBuffer::ReadString(std::string* out, size_t count)
{
    if (count > Length())
        return false;
    out->assign(Data(), count);
    _start += count;
    return true;
}

bool ByteBuffer::Consume(size_t count)
{
    if (count > Length())
        return false;
    _start += count;
    return true;
}

void ByteBuffer::WriteUInt8(uint8_t value)
{
    _bytes.push_back(static_cast<char>(value));
}

void ByteBuffer::WriteUInt16(uint16_t value)
{
    // Each cast keeps the low eight bits: 0x1234 becomes 0x12, 0x34.
    const char b[2] = {char(value >> 8), char(value)};
    _bytes.append(b, sizeof b);
}

void ByteBuffer::WriteUInt32(uint32_t value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    _bytes.append(b, sizeof b);
}

}  // namespace talk_base
