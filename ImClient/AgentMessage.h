#pragma once
// The own protocol's registry-driven packet model: a message is its 44-byte
// header plus the fields its catalogue entry lists. The client builds and
// reads its packets with the connection's senders and readers instead; of
// this model it uses the factory's message sequence counter.
#include "ImClient/ImMessage.h"
#include "ImClient/VeskProtocol.h"

#include <cstddef>
#include <memory>

namespace Qeb {

// Type codes after the IMC ones.
inline constexpr std::uint32_t kFieldUidl = IMC::kImcTypeCodeCount + 1;           // 5
inline constexpr std::uint32_t kFieldSearchParams = IMC::kImcTypeCodeCount + 2;   // 6
inline constexpr std::uint32_t kFieldComplexSet = IMC::kImcTypeCodeCount + 3;     // 7
inline constexpr std::uint32_t kFieldContactList = IMC::kImcTypeCodeCount + 4;    // 8

class MessageFieldDescriptor final : public IMC::MessageFieldDescriptor {
public:
    using IMC::MessageFieldDescriptor::MessageFieldDescriptor;
    std::unique_ptr<IMC::MessageFieldHolder> createHolder() const override;
};

// Owns the values of codes 5 to 8 and defers codes 0 to 4 to the base.
class MessageFieldHolder final : public IMC::MessageFieldHolder {
public:
    using IMC::MessageFieldHolder::MessageFieldHolder;
    IMC::StringSet* stringSet() override;

protected:
    std::unique_ptr<IMC::ISerializable> createValue() const override;
};

class AgentMessage final : public IMC::ImMessage {
public:
    AgentMessage(const IMC::MessageDescriptor& descriptor, std::uint32_t sequence);
    AgentMessage(const IMC::MessageDescriptor& descriptor, const vesk_packet_header_t& header);

    vesk_packet_header_t& header() { return _header; }
    const vesk_packet_header_t& header() const { return _header; }

    // The header (unless msg is 0), then the fields.
    void write(std::ostream& out) const override;
    // Stores the sender's address and sets dlen to the fields' size.
    void setAddress(std::uint32_t from, std::uint32_t fromport) override;
    std::uint32_t totalSize() const override;
    std::int64_t bodyBudget() const override { return _header.dlen; }
    // Every field gets the remaining budget, except the field names of a
    // profile reply, which count fields_num items (no more than the budget holds).
    void prepareForRead(std::size_t index, std::uint32_t remaining) override;

private:
    vesk_packet_header_t _header;
};

class AgentMessageFactory final : public IMC::ImMessageFactory {
public:
    // The process-wide factory; its registry fills on first use.
    static AgentMessageFactory& instance();

    // Throws std::logic_error "QEB ERROR: Trying to create a message of unknown type.".
    std::unique_ptr<AgentMessage> createMessage(std::uint32_t type);
    // The same, with dlen the byte count and the fields read from the bytes.
    std::unique_ptr<AgentMessage> createMessage(std::uint32_t type, const void* body, std::size_t size);
    // Null for an unknown type; else the header copied and the fields read.
    std::unique_ptr<AgentMessage> createFromHeader(const vesk_packet_header_t& header, std::istream& in);

protected:
    // Every registered entry of the generated catalogue.
    void registerMessageTypes() override;
};

}  // namespace Qeb
