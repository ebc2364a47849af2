#pragma once
// The length-prefixed byte string of the IMC wire values (LPS): u32 length,
// then the bytes; in raw form the bytes alone.
#include "Platform/Serializable.h"

#include <cstddef>
#include <vector>

namespace IMC {

class StringData final : public ISerializable {
public:
    StringData() = default;
    StringData(const void* bytes, std::uint32_t n) { assign(bytes, n); }
    explicit StringData(const char* text) { assign(text); }

    void assign(const StringData& other) { *this = other; }
    void assign(const void* bytes, std::uint32_t n);
    void assign(const char* text);
    // Reallocates when the length changes (contents then undefined, raw off).
    void resize(std::uint32_t n);

    // Followed by two zero bytes whenever bytes are held.
    const std::uint8_t* data() const { return _bytes.empty() ? nullptr : _bytes.data(); }
    std::uint8_t* mutableData() { return _bytes.empty() ? nullptr : _bytes.data(); }
    std::uint32_t length() const { return _length; }
    bool isEmpty() const { return _length == 0; }
    bool isRaw() const { return _raw; }
    void setRaw(bool raw) { _raw = raw; }
    std::uint8_t byteAt(std::size_t index) const { return index < _length ? _bytes[index] : 0; }

    bool operator==(const StringData& other) const;
    // Shorter sorts first; equal lengths compare bytes as unsigned.
    bool operator<(const StringData& other) const;

    // Throws std::length_error for a value of kMaxValueLength bytes or more.
    void write(std::ostream& out) const override;
    std::uint32_t read(std::istream& in) override;
    std::uint32_t serializedSize() const override { return _length + (_raw ? 0 : 4); }

private:
    void clear();

    std::vector<std::uint8_t> _bytes;
    std::uint32_t _length = 0;
    bool _raw = false;
};

}  // namespace IMC
