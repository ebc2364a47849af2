#pragma once
// The interface every IMC wire value implements, and the u32 stream values
// they are built from (always little-endian, 4 bytes).
#include <cstdint>
#include <iosfwd>

namespace IMC {

// Values of 16 MiB or more are refused both when read and when written, so
// that nothing is written that could not be read back.
inline constexpr std::uint32_t kMaxValueLength = 0x1000000;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual void write(std::ostream& out) const = 0;
    // Returns the number of bytes consumed.
    virtual std::uint32_t read(std::istream& in) = 0;
    virtual std::uint32_t serializedSize() const = 0;
};

void writeUInt32(std::ostream& out, std::uint32_t value);
// Returns the number of bytes read (4, fewer only at the end of the input);
// `value` is 0 unless all four arrived.
std::uint32_t readUInt32(std::istream& in, std::uint32_t& value);
constexpr std::uint32_t uint32Size() { return 4; }

}  // namespace IMC
