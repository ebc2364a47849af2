/*
 * Builds, parses and searches STUN messages. kRules ties each known attribute type to the class
 * that carries it and the lengths it may arrive with; creating attributes for reading and the
 * lookups that take a type go by this table. StunMessage::Read takes the header, then lets each
 * attribute read its own value from a buffer limited to the body, and Write goes the same way
 * back. An attribute's length() has to match the bytes its Write puts out, because the message
 * derives the length fields and the padding from it.
 */
#include "voip/transport/StunMessage.h"

#include "voip/base/ByteBuffer.h"

#include <algorithm>

namespace cricket {

namespace {

// The value carries no meaning, as Read skips padding without looking at it.
constexpr char kPaddingByte = 0x70;
constexpr uint16_t kCookiePortMask = kStunMagicCookie >> 16;
// The cookie in wire order. It has to stay equal to kStunMagicCookie, since Write sends that
// constant and Read compares with these bytes.
constexpr char kCookieBytes[4] = {0x21, 0x12, char(0xA4), 0x42};

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8, 8 stays 8.
size_t Padded(size_t length)
{
    return (length + 3) & ~size_t(3);
}

void WritePadding(talk_base::ByteBuffer* buffer, size_t length)
{
    for (size_t i = length; i < Padded(length); ++i)
        buffer->WriteUInt8(kPaddingByte);
}

// A new kind needs its own case in CreateForReading, which uses the attribute right after the
// switch.
enum class Kind { Address, XorAddress, UInt32, Bytes, ErrorCode, UInt16List };

struct AttributeRule {
    uint16_t type;
    Kind kind;
    bool (*accepts)(size_t length);
};

constexpr bool Exactly4(size_t n) { return n == 4; }
constexpr bool Exactly8(size_t n) { return n == 8; }
constexpr bool Exactly20(size_t n) { return n == 20; }
constexpr bool MultipleOf4(size_t n) { return n % 4 == 0; }
constexpr bool AtLeast4(size_t n) { return n >= 4; }
constexpr bool Even(size_t n) { return n % 2 == 0; }
constexpr bool Any(size_t) { return true; }

// One row per type, as RuleFor returns the first match. Without a row, or with a length the row
// refuses, an attribute is skipped and the rest of the message still read: a username of 6 bytes
// is passed over this way.
constexpr AttributeRule kRules[] = {
    {kStunAttrMappedAddress, Kind::Address, Exactly8},
    {kStunAttrUsername, Kind::Bytes, MultipleOf4},
    {kStunAttrMessageIntegrity, Kind::Bytes, Exactly20},
    {kStunAttrErrorCode, Kind::ErrorCode, AtLeast4},
    {kStunAttrUnknownAttributes, Kind::UInt16List, Even},
    {kStunAttrLifetime, Kind::UInt32, Exactly4},
    {kStunAttrMagicCookie, Kind::Bytes, MultipleOf4},
    {kStunAttrBandwidth, Kind::UInt32, Exactly4},
    {kStunAttrDestinationAddress, Kind::Address, Exactly8},
    {kStunAttrSourceAddress2, Kind::Address, Exactly8},
    {kStunAttrData, Kind::Bytes, Any},
    {kStunAttrRelayChannel, Kind::UInt32, Exactly4},
    {kStunAttrXorMappedAddress, Kind::XorAddress, Exactly8},
    {kStunAttrOptions, Kind::UInt32, Exactly4},
    {kStunAttrRelayToken, Kind::Bytes, MultipleOf4},
};

const AttributeRule* RuleFor(uint16_t type)
{
    for (const AttributeRule& rule : kRules) {
        if (rule.type == type)
            return &rule;
    }
    return nullptr;
}

bool HasKind(uint16_t type, Kind kind)
{
    const AttributeRule* rule = RuleFor(type);
    return rule && rule->kind == kind;
}

}  // namespace

uint16_t GetStunResponseType(uint16_t requestType)
{
    // Any type not listed, the binding request among them, gets the binding answer.
    switch (requestType) {
    case kStunSharedSecretRequest: return kStunSharedSecretResponse;
    case kStunAllocateRequest: return kStunAllocateResponse;
    case kStunSendRequest: return kStunSendResponse;
    default: return kStunBindingResponse;
    }
}

uint16_t GetStunErrorResponseType(uint16_t requestType)
{
    switch (requestType) {
    case kStunSharedSecretRequest: return kStunSharedSecretErrorResponse;
    case kStunAllocateRequest: return kStunAllocateErrorResponse;
    case kStunSendRequest: return kStunSendErrorResponse;
    default: return kStunBindingErrorResponse;
    }
}

// --- attributes -------------------------------------------------------------

std::unique_ptr<StunAddressAttribute> StunAttribute::NewAddressAttribute(uint16_t type)
{
    // The XOR class derives from the plain one, so callers fill in both alike and the virtual
    // Write does the masking.
    if (HasKind(type, Kind::XorAddress))
        return std::make_unique<StunXorAddressAttribute>(type);
    if (HasKind(type, Kind::Address))
        return std::make_unique<StunAddressAttribute>(type);
    return nullptr;
}

std::unique_ptr<StunUInt32Attribute> StunAttribute::NewUInt32Attribute(uint16_t type)
{
    return HasKind(type, Kind::UInt32) ? std::make_unique<StunUInt32Attribute>(type) : nullptr;
}

std::unique_ptr<StunByteStringAttribute> StunAttribute::NewBytesAttribute(uint16_t type)
{
    return HasKind(type, Kind::Bytes) ? std::make_unique<StunByteStringAttribute>(type) : nullptr;
}

std::unique_ptr<StunErrorCodeAttribute> StunAttribute::NewErrorCodeAttribute()
{
    return std::make_unique<StunErrorCodeAttribute>();
}

std::unique_ptr<StunUInt16ListAttribute> StunAttribute::NewUnknownListAttribute()
{
    return std::make_unique<StunUInt16ListAttribute>(kStunAttrUnknownAttributes);
}

std::unique_ptr<StunAttribute> StunAttribute::CreateForReading(uint16_t type, size_t length)
{
    const AttributeRule* rule = RuleFor(type);
    if (!rule || !rule->accepts(length))
        return nullptr;
    std::unique_ptr<StunAttribute> attribute;
    switch (rule->kind) {
    case Kind::Address: attribute = std::make_unique<StunAddressAttribute>(type); break;
    case Kind::XorAddress: attribute = std::make_unique<StunXorAddressAttribute>(type); break;
    case Kind::UInt32: attribute = std::make_unique<StunUInt32Attribute>(type); break;
    case Kind::Bytes: attribute = std::make_unique<StunByteStringAttribute>(type); break;
    case Kind::ErrorCode: attribute = std::make_unique<StunErrorCodeAttribute>(); break;
    case Kind::UInt16List: attribute = std::make_unique<StunUInt16ListAttribute>(type); break;
    }
    // Tells the variable-sized classes how much to read; a byte string starts with length 0 and
    // would take nothing.
    attribute->SetLength(length);
    return attribute;
}

bool StunAddressAttribute::Read(talk_base::ByteBuffer* buffer)
{
    return ReadMasked(buffer, 0, 0);
}

void StunAddressAttribute::Write(talk_base::ByteBuffer* buffer) const
{
    WriteMasked(buffer, 0, 0);
}

// The members are set only after the whole value was read, so a failure keeps the old address. A
// family other than IPv4 fails, and with it the read of the whole message.
bool StunAddressAttribute::ReadMasked(talk_base::ByteBuffer* buffer, uint16_t portMask, uint32_t ipMask)
{
    uint8_t unused = 0;
    uint8_t family = 0;
    uint16_t port = 0;
    uint32_t ip = 0;
    if (!buffer->ReadUInt8(&unused) || !buffer->ReadUInt8(&family) || family != kFamilyIPv4
        || !buffer->ReadUInt16(&port) || !buffer->ReadUInt32(&ip))
        return false;
    _family = family;
    // XOR undoes itself, so reading and writing share the same masks, and a mask of 0 gives the
    // plain form.
    _port = port ^ portMask;
    _ip = ip ^ ipMask;
    return true;
}

void StunAddressAttribute::WriteMasked(talk_base::ByteBuffer* buffer, uint16_t portMask, uint32_t ipMask) const
{
    buffer->WriteUInt8(0);
    buffer->WriteUInt8(_family);
    buffer->WriteUInt16(_port ^ portMask);
    buffer->WriteUInt32(_ip ^ ipMask);
}

bool StunXorAddressAttribute::Read(talk_base::ByteBuffer* buffer)
{
    // A port sent as 0x2C84 becomes 0x2C84 ^ 0x2112 = 0x0D96, which is 3478.
    return ReadMasked(buffer, kCookiePortMask, kStunMagicCookie);
}

void StunXorAddressAttribute::Write(talk_base::ByteBuffer* buffer) const
{
    WriteMasked(buffer, kCookiePortMask, kStunMagicCookie);
}

void StunUInt32Attribute::SetBit(int index, bool on)
{
    // `index` has to lie in 0 to 31, as a wider shift is undefined.
    const uint32_t bit = uint32_t(1) << index;
    _value = on ? (_value | bit) : (_value & ~bit);
}

bool StunUInt32Attribute::Read(talk_base::ByteBuffer* buffer)
{
    return buffer->ReadUInt32(&_value);
}

void StunUInt32Attribute::Write(talk_base::ByteBuffer* buffer) const
{
    buffer->WriteUInt32(_value);
}

void StunByteStringAttribute::CopyInBytes(std::string_view bytes)
{
    _bytes.assign(bytes);
    // The length has to follow each change of content, or the attribute's length field and padding
    // would no longer fit its bytes.
    SetLength(_bytes.size());
}

void StunByteStringAttribute::AdoptBytes(std::string&& bytes)
{
    _bytes = std::move(bytes);
    SetLength(_bytes.size());
}

bool StunByteStringAttribute::Read(talk_base::ByteBuffer* buffer)
{
    return buffer->ReadString(&_bytes, length());
}

void StunByteStringAttribute::Write(talk_base::ByteBuffer* buffer) const
{
    buffer->WriteString(_bytes);
}

void StunErrorCodeAttribute::SetCode(int code)
{
    // Splits the integer at bit 8: 401 is 0x191, so class 1 and number 145, and GetCode returns 1
    // * 256 + 145. Bits above 10 are dropped.
    _class = static_cast<uint8_t>((code >> 8) & 0x7);
    _number = static_cast<uint8_t>(code & 0xFF);
}

void StunErrorCodeAttribute::SetReason(std::string_view reason)
{
    _reason.assign(reason);
    SetLength(_reason.size() + 4);
}

bool StunErrorCodeAttribute::Read(talk_base::ByteBuffer* buffer)
{
    uint32_t value = 0;
    // Below 4, the unsigned length() - 4 further down would wrap to a huge count.
    if (length() < 4 || !buffer->ReadUInt32(&value))
        return false;
    _class = static_cast<uint8_t>((value >> 8) & 0x7);
    _number = static_cast<uint8_t>(value & 0xFF);
    return buffer->ReadString(&_reason, length() - 4);
}

void StunErrorCodeAttribute::Write(talk_base::ByteBuffer* buffer) const
{
    buffer->WriteUInt32(uint32_t(GetCode()));
    buffer->WriteString(_reason);
}

void StunUInt16ListAttribute::AppendValue(uint16_t value)
{
    _values.push_back(value);
    // Three values make 6 bytes; the 2 bytes of padding are the message's concern.
    SetLength(_values.size() * 2);
}

bool StunUInt16ListAttribute::Read(talk_base::ByteBuffer* buffer)
{
    _values.assign(length() / 2, 0);
    for (uint16_t& value : _values) {
        if (!buffer->ReadUInt16(&value))
            return false;
    }
    return true;
}

void StunUInt16ListAttribute::Write(talk_base::ByteBuffer* buffer) const
{
    for (uint16_t value : _values)
        buffer->WriteUInt16(value);
}

// --- message ----------------------------------------------------------------

StunMessage::StunMessage() : _transactionId("000000000000") {}

StunMessage::~StunMessage() = default;

bool StunMessage::HasValidIdLength() const
{
    return _transactionId.size() == kStunTransactionIdLength
        || _transactionId.size() == kStunClassicTransactionIdLength;
}

void StunMessage::AddAttribute(std::unique_ptr<StunAttribute> attribute)
{
    // The type and length fields take 4 bytes, so a value of 6 bytes adds 4 + 8 = 12. This has to
    // come before the move, which empties `attribute`.
    _length += 4 + Padded(attribute->length());
    _attributes.push_back(std::move(attribute));
}

// The message keeps ownership: the pointer dies with it or with a Read that gets as far as
// clearing the list.
const StunAttribute* StunMessage::Find(uint16_t type) const
{
    for (const auto& attribute : _attributes) {
        if (attribute->type() == type)
            return attribute.get();
    }
    return nullptr;
}

const StunAddressAttribute* StunMessage::FindAddress(uint16_t type) const
{
    // Refusing other kinds keeps the cast below valid, provided each attribute was added in the
    // class kRules gives its type.
    if (!HasKind(type, Kind::Address) && !HasKind(type, Kind::XorAddress))
        return nullptr;
    const StunAttribute* found = Find(type);
    // This works in one direction only: a caller asking for the XOR form does not get the plain
    // one.
    if (!found && type == kStunAttrMappedAddress)
        found = Find(kStunAttrXorMappedAddress);
    return static_cast<const StunAddressAttribute*>(found);
}

const StunUInt32Attribute* StunMessage::FindUInt32(uint16_t type) const
{
    return HasKind(type, Kind::UInt32) ? static_cast<const StunUInt32Attribute*>(Find(type)) : nullptr;
}

const StunByteStringAttribute* StunMessage::FindBytes(uint16_t type) const
{
    return HasKind(type, Kind::Bytes) ? static_cast<const StunByteStringAttribute*>(Find(type)) : nullptr;
}

const StunErrorCodeAttribute* StunMessage::FindErrorCode() const
{
    return static_cast<const StunErrorCodeAttribute*>(Find(kStunAttrErrorCode));
}

const StunUInt16ListAttribute* StunMessage::FindUnknownList() const
{
    return static_cast<const StunUInt16ListAttribute*>(Find(kStunAttrUnknownAttributes));
}

bool StunMessage::Read(talk_base::ByteBuffer* buffer)
{
    uint16_t type = 0;
    uint16_t length = 0;
    std::string first;
    std::string rest;
    // The header takes 20 bytes: type, length, four bytes that are either the cookie or the start
    // of the identifier, and 12 more. A type with its top bit set is refused.
    if (!buffer->ReadUInt16(&type) || (type & 0x8000) || !buffer->ReadUInt16(&length)
        || !buffer->ReadString(&first, 4) || !buffer->ReadString(&rest, 12))
        return false;
    // No member has been set yet, so a failure up to here leaves the message as it was, though the
    // header is already consumed.
    if (buffer->Length() < length)
        return false;
    _type = type;
    _length = length;
    // The cookie is left out of the identifier, so its size alone tells the two forms apart and
    // lets Write produce the same one again.
    _transactionId = first == std::string_view(kCookieBytes, 4) ? rest : first + rest;
    _attributes.clear();

    // Attributes are read from the declared length only: a value that runs
    // past it fails the read; padding is skipped up to the message end.
    talk_base::ByteBuffer body(buffer->Data(), length);
    // Consumed before parsing, so the buffer stands behind this message even if an attribute
    // fails. The body has to be taken first, as this moves the front.
    buffer->Consume(length);
    while (body.Length() > 0) {
        uint16_t attrType = 0;
        uint16_t attrLength = 0;
        if (!body.ReadUInt16(&attrType) || !body.ReadUInt16(&attrLength))
            return false;
        if (std::unique_ptr<StunAttribute> attribute = StunAttribute::CreateForReading(attrType, attrLength)) {
            if (!attribute->Read(&body))
                return false;
            // AddAttribute would add to _length, which the header has already set.
            _attributes.push_back(std::move(attribute));
        } else if (!body.Consume(attrLength)) {
            return false;
        }
        // The minimum accepts a last attribute of 5 bytes whose 3 padding bytes are absent.
        body.Consume(std::min(Padded(attrLength) - attrLength, body.Length()));
    }
    return true;
}

bool StunMessage::Write(talk_base::ByteBuffer* buffer) const
{
    if (!HasValidIdLength())
        return false;
    // The length is counted from the attributes as they are now, so that it
    // always matches the bytes that follow.
    size_t length = 0;
    for (const auto& attribute : _attributes) {
        if (attribute->length() > 0xFFFF)
            return false;
        // Counts attribute headers and padding, but not the message's own 20 bytes.
        length += 4 + Padded(attribute->length());
    }
    if (length > 0xFFFF)
        return false;

    buffer->WriteUInt16(_type);
    buffer->WriteUInt16(static_cast<uint16_t>(length));
    // Both forms come to 20 bytes: 4 + 4 + 12 with the cookie, 4 + 16 without.
    if (!IsClassicForm())
        buffer->WriteUInt32(kStunMagicCookie);
    buffer->WriteString(_transactionId);
    for (const auto& attribute : _attributes) {
        buffer->WriteUInt16(attribute->type());
        // The unpadded length: a value of 5 bytes announces 5, and only the message length counts
        // the 3 padding bytes behind it.
        buffer->WriteUInt16(static_cast<uint16_t>(attribute->length()));
        attribute->Write(buffer);
        WritePadding(buffer, attribute->length());
    }
    return true;
}

}  // namespace cricket
