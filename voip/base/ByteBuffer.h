#pragma once
// A network-order byte buffer: writes append, reads consume from the front.
// Every read checks the bytes that remain and fails without consuming.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talk_base {

class ByteBuffer final {
public:
    ByteBuffer() = default;
    ByteBuffer(const char* bytes, size_t length) : _bytes(bytes, length) {}
    explicit ByteBuffer(std::string_view bytes) : _bytes(bytes) {}

    // The unread bytes.
    const char* Data() const { return _bytes.data() + _start; }
    size_t Length() const { return _bytes.size() - _start; }

    bool ReadUInt8(uint8_t* value);
    bool ReadUInt16(uint16_t* value);
    bool ReadUInt32(uint32_t* value);
    bool ReadBytes(char* out, size_t count);
    bool ReadString(std::string* out, size_t count);
    bool Consume(size_t count);

    void WriteUInt8(uint8_t value);
    void WriteUInt16(uint16_t value);
    void WriteUInt32(uint32_t value);
    void WriteBytes(const char* bytes, size_t count) { _bytes.append(bytes, count); }
    void WriteString(std::string_view text) { _bytes.append(text); }

private:
    std::string _bytes;
    size_t _start = 0;
};

}  // namespace talk_base
