#pragma once
// STUN messages of both header forms: a 12-byte transaction identifier gives
// the form with the magic cookie, a 16-byte one the classic form without it.
// Besides the standard attributes the relay server's protocol and two of our
// own (relay token, relay channel) are understood. No integrity or
// fingerprint is computed: 0x0008 travels as opaque bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talk_base {
class ByteBuffer;
}

namespace cricket {

// Message types.
inline constexpr uint16_t kStunBindingRequest = 0x0001;
inline constexpr uint16_t kStunBindingResponse = 0x0101;
inline constexpr uint16_t kStunBindingErrorResponse = 0x0111;
inline constexpr uint16_t kStunSharedSecretRequest = 0x0002;
inline constexpr uint16_t kStunSharedSecretResponse = 0x0102;
inline constexpr uint16_t kStunSharedSecretErrorResponse = 0x0112;
inline constexpr uint16_t kStunAllocateRequest = 0x0003;
inline constexpr uint16_t kStunAllocateResponse = 0x0103;
inline constexpr uint16_t kStunAllocateErrorResponse = 0x0113;
inline constexpr uint16_t kStunSendRequest = 0x0004;
inline constexpr uint16_t kStunSendResponse = 0x0104;
inline constexpr uint16_t kStunSendErrorResponse = 0x0114;
inline constexpr uint16_t kStunDataIndication = 0x0115;

// Attribute types.
inline constexpr uint16_t kStunAttrMappedAddress = 0x0001;
inline constexpr uint16_t kStunAttrUsername = 0x0006;
inline constexpr uint16_t kStunAttrMessageIntegrity = 0x0008;
inline constexpr uint16_t kStunAttrErrorCode = 0x0009;
inline constexpr uint16_t kStunAttrUnknownAttributes = 0x000A;
inline constexpr uint16_t kStunAttrLifetime = 0x000D;
inline constexpr uint16_t kStunAttrMagicCookie = 0x000F;
inline constexpr uint16_t kStunAttrBandwidth = 0x0010;
inline constexpr uint16_t kStunAttrDestinationAddress = 0x0011;
inline constexpr uint16_t kStunAttrSourceAddress2 = 0x0012;
inline constexpr uint16_t kStunAttrData = 0x0013;
inline constexpr uint16_t kStunAttrRelayChannel = 0x0019;
inline constexpr uint16_t kStunAttrXorMappedAddress = 0x0020;
inline constexpr uint16_t kStunAttrOptions = 0x8001;
inline constexpr uint16_t kStunAttrRelayToken = 0x8002;

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderSize = 20;
inline constexpr size_t kStunTransactionIdLength = 12;
inline constexpr size_t kStunClassicTransactionIdLength = 16;

// The answers a request of `requestType` expects.
uint16_t GetStunResponseType(uint16_t requestType);
uint16_t GetStunErrorResponseType(uint16_t requestType);

class StunAddressAttribute;
class StunUInt32Attribute;
class StunByteStringAttribute;
class StunErrorCodeAttribute;
class StunUInt16ListAttribute;

class StunAttribute {
public:
    virtual ~StunAttribute() = default;

    uint16_t type() const { return _type; }
    // The value's byte count without padding.
    size_t length() const { return _length; }

    // Reads or writes the value only; the message handles padding.
    virtual bool Read(talk_base::ByteBuffer* buffer) = 0;
    virtual void Write(talk_base::ByteBuffer* buffer) const = 0;

    // New empty attributes of a type their class can carry; none otherwise.
    static std::unique_ptr<StunAddressAttribute> NewAddressAttribute(uint16_t type);
    static std::unique_ptr<StunUInt32Attribute> NewUInt32Attribute(uint16_t type);
    static std::unique_ptr<StunByteStringAttribute> NewBytesAttribute(uint16_t type);
    static std::unique_ptr<StunErrorCodeAttribute> NewErrorCodeAttribute();
    static std::unique_ptr<StunUInt16ListAttribute> NewUnknownListAttribute();

    // The attribute a received (type, length) pair is read into; none for an
    // unknown type or a length its class does not accept.
    static std::unique_ptr<StunAttribute> CreateForReading(uint16_t type, size_t length);

protected:
    StunAttribute(uint16_t type, size_t length) : _type(type), _length(length) {}
    void SetLength(size_t length) { _length = length; }

private:
    uint16_t _type;
    size_t _length;
};

class StunAddressAttribute : public StunAttribute {
public:
    static constexpr uint8_t kFamilyIPv4 = 1;

    explicit StunAddressAttribute(uint16_t type) : StunAttribute(type, 8) {}

    uint8_t family() const { return _family; }
    void SetFamily(uint8_t family) { _family = family; }
    uint16_t port() const { return _port; }
    void SetPort(uint16_t port) { _port = port; }
    uint32_t ip() const { return _ip; }
    void SetIP(uint32_t ip) { _ip = ip; }

    bool Read(talk_base::ByteBuffer* buffer) override;
    void Write(talk_base::ByteBuffer* buffer) const override;

protected:
    bool ReadMasked(talk_base::ByteBuffer* buffer, uint16_t portMask, uint32_t ipMask);
    void WriteMasked(talk_base::ByteBuffer* buffer, uint16_t portMask, uint32_t ipMask) const;

private:
    uint8_t _family = kFamilyIPv4;
    uint16_t _port = 0;
    uint32_t _ip = 0;
};

// Holds the plain address; only the wire form is masked with the cookie.
class StunXorAddressAttribute final : public StunAddressAttribute {
public:
    explicit StunXorAddressAttribute(uint16_t type) : StunAddressAttribute(type) {}

    bool Read(talk_base::ByteBuffer* buffer) override;
    void Write(talk_base::ByteBuffer* buffer) const override;
};

class StunUInt32Attribute final : public StunAttribute {
public:
    explicit StunUInt32Attribute(uint16_t type) : StunAttribute(type, 4) {}

    uint32_t value() const { return _value; }
    void SetValue(uint32_t value) { _value = value; }
    bool GetBit(int index) const { return (_value >> index) & 1; }
    void SetBit(int index, bool on);

    bool Read(talk_base::ByteBuffer* buffer) override;
    void Write(talk_base::ByteBuffer* buffer) const override;

private:
    uint32_t _value = 0;
};

class StunByteStringAttribute final : public StunAttribute {
public:
    explicit StunByteStringAttribute(uint16_t type) : StunAttribute(type, 0) {}

    const std::string& bytes() const { return _bytes; }
    void CopyInBytes(const char* bytes, size_t count) { CopyInBytes(std::string_view(bytes, count)); }
    void CopyInBytes(std::string_view bytes);
    void AdoptBytes(std::string&& bytes);
    uint8_t GetByte(size_t index) const { return static_cast<uint8_t>(_bytes.at(index)); }
    void SetByte(size_t index, uint8_t value) { _bytes.at(index) = static_cast<char>(value); }

    bool Read(talk_base::ByteBuffer* buffer) override;
    void Write(talk_base::ByteBuffer* buffer) const override;

private:
    std::string _bytes;
};

// The code travels as the integer itself (class in bits 8-10, number in bits
// 0-7 of the same value), which is how peers of this system read it back.
class StunErrorCodeAttribute final : public StunAttribute {
public:
    StunErrorCodeAttribute() : StunAttribute(kStunAttrErrorCode, 4) {}

    int GetCode() const { return _class * 256 + _number; }
    void SetCode(int code);
    uint8_t error_class() const { return _class; }
    uint8_t number() const { return _number; }
    const std::string& reason() const { return _reason; }
    void SetReason(std::string_view reason);

    bool Read(talk_base::ByteBuffer* buffer) override;
    void Write(talk_base::ByteBuffer* buffer) const override;

private:
    uint8_t _class = 0;
    uint8_t _number = 0;
    std::string _reason;
};

class StunUInt16ListAttribute final : public StunAttribute {
public:
    explicit StunUInt16ListAttribute(uint16_t type) : StunAttribute(type, 0) {}

    size_t Size() const { return _values.size(); }
    uint16_t GetType(size_t index) const { return _values.at(index); }
    void SetType(size_t index, uint16_t value) { _values.at(index) = value; }
    void AppendValue(uint16_t value);

    bool Read(talk_base::ByteBuffer* buffer) override;
    void Write(talk_base::ByteBuffer* buffer) const override;

private:
    std::vector<uint16_t> _values;
};

class StunMessage final {
public:
    StunMessage();
    ~StunMessage();
    StunMessage(const StunMessage&) = delete;
    StunMessage& operator=(const StunMessage&) = delete;

    uint16_t type() const { return _type; }
    void SetType(uint16_t type) { _type = type; }
    // Byte count of the attributes: as added (each padded to 4), or as read.
    size_t length() const { return _length; }
    const std::string& transaction_id() const { return _transactionId; }
    void AssignTransactionId(std::string_view id) { _transactionId = id; }
    bool IsClassicForm() const { return _transactionId.size() == kStunClassicTransactionIdLength; }
    bool HasValidIdLength() const;

    // Takes the attribute; fill it first, its length is counted now.
    void AddAttribute(std::unique_ptr<StunAttribute> attribute);
    const std::vector<std::unique_ptr<StunAttribute>>& attributes() const { return _attributes; }

    // The first attribute of the type, or none for a type the lookup does not
    // carry. Asked for the mapped address, the XOR form stands in when the
    // plain one is absent.
    const StunAddressAttribute* FindAddress(uint16_t type) const;
    const StunUInt32Attribute* FindUInt32(uint16_t type) const;
    const StunByteStringAttribute* FindBytes(uint16_t type) const;
    const StunErrorCodeAttribute* FindErrorCode() const;
    const StunUInt16ListAttribute* FindUnknownList() const;

    // Reads one message from the buffer's front and consumes it. False on a
    // short or malformed message; the message is then to be discarded.
    bool Read(talk_base::ByteBuffer* buffer);
    // False (nothing written) when the identifier is neither 12 nor 16 bytes
    // or a length does not fit its 16-bit field.
    bool Write(talk_base::ByteBuffer* buffer) const;

private:
    const StunAttribute* Find(uint16_t type) const;

    uint16_t _type = 0;
    size_t _length = 0;
    std::string _transactionId;
    std::vector<std::unique_ptr<StunAttribute>> _attributes;
};

}  // namespace cricket
