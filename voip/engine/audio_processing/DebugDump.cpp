/*
 * Turns the debug recording's events into bytes and back. An event is a four-byte type followed by
 * a body that its message class reads and writes, with integers stored low byte first. The Parse
 * methods take the bytes available and return how many they used, or 0 when the data is cut short
 * or a length doesn't fit.
 */
#include "voip/engine/audio_processing/DebugDump.h"

#include "voip/base/HardwareModel.h"

namespace webrtc::audioproc {

namespace {

void PutInt(std::string& out, int32_t value)
{
    const uint32_t v = uint32_t(value);
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(bytes, 4);
}

int32_t GetInt(const uint8_t* p)
{
    // The bytes are widened to unsigned first, since a high byte shifted by 24 could run into the
    // sign bit of an int.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// A length read from a file is trusted only as far as the bytes go.
bool Fits(int32_t length, size_t available) { return length >= 0 && size_t(length) <= available; }

}  // namespace

void ByteField::set(const void* data, size_t length)
{
    // A null pointer empties the field, whatever length comes with it.
    bytes_.assign(static_cast<const char*>(data), data ? length : 0);
}

size_t Init::Parse(const uint8_t* bytes, size_t available)
{
    if (available < Size())
        return 0;
    for (int i = 0; i < 5; ++i)
        fields_[i] = GetInt(bytes + 4 * i);
    return Size();
}

bool Init::Serialize(std::string& out) const
{
    for (int32_t field : fields_)
        PutInt(out, field);
    return true;
}

size_t Stream::Parse(const uint8_t* bytes, size_t available)
{
    if (available < 20)
        return 0;
    const int32_t inputLength = GetInt(bytes + 12), outputLength = GetInt(bytes + 16);
    // The order matters: the input length is subtracted only once it is known to fit, so the
    // unsigned difference can't wrap. With 120 bytes available, 100 follow the header; an input of
    // 60 leaves room for an output of 40, and 41 is refused.
    if (!Fits(inputLength, available - 20) || !Fits(outputLength, available - 20 - size_t(inputLength)))
        return 0;
    level_ = GetInt(bytes);
    drift_ = GetInt(bytes + 4);
    delay_ = GetInt(bytes + 8);
    input_.set(bytes + 20, size_t(inputLength));
    output_.set(bytes + 20 + inputLength, size_t(outputLength));
    return Size();
}

bool Stream::Serialize(std::string& out) const
{
    PutInt(out, level_);
    PutInt(out, drift_);
    PutInt(out, delay_);
    PutInt(out, int32_t(input_.bytes().size()));
    PutInt(out, int32_t(output_.bytes().size()));
    out += input_.bytes();
    out += output_.bytes();
    return true;
}

size_t LengthPrefixed::Parse(const uint8_t* bytes, size_t available)
{
    if (available < 4)
        return 0;
    const int32_t length = GetInt(bytes);
    if (!Fits(length, available - 4))
        return 0;
    data_.set(bytes + 4, size_t(length));
    return Size();
}

bool LengthPrefixed::Serialize(std::string& out) const
{
    PutInt(out, int32_t(data_.bytes().size()));
    out += data_.bytes();
    return true;
}

DeviceId::DeviceId() { set_id(GetHardwareModel()); }

void Event::SetType(int32_t type)
{
    // The old message goes first, so no field of the previous event carries over and an unknown
    // type leaves none.
    message_.reset();
    type_ = type;
    switch (type) {
    case Init::kType: message_ = std::make_unique<Init>(); break;
    case Stream::kType: message_ = std::make_unique<Stream>(); break;
    case ReverseStream::kType: message_ = std::make_unique<ReverseStream>(); break;
    case DeviceId::kType: message_ = std::make_unique<DeviceId>(); break;
    default: break;
    }
}

bool Event::Serialize(std::string& out) const
{
    if (!message_)
        return false;
    PutInt(out, type_);
    return message_->Serialize(out);
}

size_t Event::Parse(const uint8_t* bytes, size_t available)
{
    if (available < 4)
        return 0;
    SetType(GetInt(bytes));
    // Only the type was used; the length of an unknown body can't be told from here.
    if (!message_)
        return 4;
    const size_t body = message_->Parse(bytes + 4, available - 4);
    if (body == 0) {
        Clear();  // a cut record leaves no half-read message behind
        return 0;
    }
    return 4 + body;
}

}  // namespace webrtc::audioproc
