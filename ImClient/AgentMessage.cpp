/*
 * Builds messages from the catalogue and moves them to and from streams. The factory turns each
 * registered catalogue entry into field descriptors, these create holders, and a holder creates
 * the value its type code asks for. A message made for sending draws a new sequence number, while
 * one made from a received header keeps that header. Reading is bounded by the header's dlen, so
 * dlen must be set before the fields are read.
 */
#include "ImClient/AgentMessage.h"

#include "ImClient/ContactList.h"
#include "ImClient/QebWireValues.h"
#include "ImClient/VeskCatalogue.h"
#include "ImClient/VeskMessageTypes.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace Qeb {

// --- descriptor and holder ---

std::unique_ptr<IMC::MessageFieldHolder> MessageFieldDescriptor::createHolder() const
{
    return std::make_unique<MessageFieldHolder>(typeCode());
}

std::unique_ptr<IMC::ISerializable> MessageFieldHolder::createValue() const
{
    switch (typeCode()) {
    case kFieldUidl:
        return std::make_unique<UIDL>();
    case kFieldSearchParams:
        // The limit is taken when the value is created, so it has to be set on the holder before
        // that.
        return std::make_unique<ContactSearchParams>(limit());
    case kFieldComplexSet:
        return std::make_unique<ComplexLpsStringSet>();
    case kFieldContactList:
        return std::make_unique<ContactList>(limit());
    default:
        return IMC::MessageFieldHolder::createValue();
    }
}

IMC::StringSet* MessageFieldHolder::stringSet()
{
    // The cast is unchecked and relies on createValue making a ComplexLpsStringSet for this code.
    if (typeCode() == kFieldComplexSet)
        return static_cast<IMC::StringSet*>(value());
    return IMC::MessageFieldHolder::stringSet();
}

// --- message ---

AgentMessage::AgentMessage(const IMC::MessageDescriptor& descriptor, std::uint32_t sequence)
    : ImMessage(descriptor)
{
    // The address and dlen are not set here; setAddress fills them in before the message is
    // written.
    _header.magic = kVeskMagic;
    _header.proto = kVeskProto;
    _header.seq = sequence;
    _header.msg = descriptor.type();
}

AgentMessage::AgentMessage(const IMC::MessageDescriptor& descriptor, const vesk_packet_header_t& header)
    : ImMessage(descriptor)
    , _header(header)
{
}

void AgentMessage::write(std::ostream& out) const
{
    // A message with msg 0 is written as bare fields; totalSize uses the same test, and the two
    // must agree.
    if (_header.msg != 0) {
        for (std::uint32_t v : {_header.magic, _header.proto, _header.seq, _header.msg, _header.dlen, _header.from,
                                _header.fromport})
            IMC::writeUInt32(out, v);
        out.write(reinterpret_cast<const char*>(_header.reserved), sizeof _header.reserved);
    }
    ImMessage::write(out);
}

void AgentMessage::setAddress(std::uint32_t from, std::uint32_t fromport)
{
    _header.from = from;
    _header.fromport = fromport;
    // The size is taken now, so a field changed after this call leaves dlen out of date.
    _header.dlen = serializedSize();
}

std::uint32_t AgentMessage::totalSize() const
{
    return (_header.msg != 0 ? kVeskHeaderSize : 0) + serializedSize();
}

void AgentMessage::prepareForRead(std::size_t index, std::uint32_t remaining)
{
    if (_header.msg == VESK_CS_ANKETA_INFO && descriptor().field(index).name() == "fields") {
        // Every name takes at least its 4 length bytes.
        field(index).setLimit(std::min(field("fields_num").uint32Value(), remaining / 4));
        return;
    }
    ImMessage::prepareForRead(index, remaining);
}

// --- factory ---

AgentMessageFactory& AgentMessageFactory::instance()
{
    static AgentMessageFactory factory;
    return factory;
}

void AgentMessageFactory::registerMessageTypes()
{
    for (const CatalogueEntry& entry : veskCatalogue()) {
        // A skipped entry has no descriptor, so its type counts as unknown in the create methods.
        if (!entry.registered)
            continue;
        std::vector<std::unique_ptr<IMC::MessageFieldDescriptor>> fields;
        for (const CatalogueField& f : entry.fieldList())
            fields.push_back(std::make_unique<MessageFieldDescriptor>(f.name, f.typeCode, f.conditionField,
                                                                      f.conditionValue, f.isMask));
        registerMessageType(entry.type, entry.name, std::move(fields));
    }
}

std::unique_ptr<AgentMessage> AgentMessageFactory::createMessage(std::uint32_t type)
{
    const IMC::MessageDescriptor* d = descriptor(type);
    if (!d)
        throw std::logic_error("QEB ERROR: Trying to create a message of unknown type.");
    return std::make_unique<AgentMessage>(*d, nextSequence());
}

std::unique_ptr<AgentMessage> AgentMessageFactory::createMessage(std::uint32_t type, const void* body, std::size_t size)
{
    auto message = createMessage(type);
    // Set before read(), which takes its budget from dlen through bodyBudget().
    message->header().dlen = static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFF));
    // With size 0 the body pointer is not touched and may be null.
    std::istringstream in(size ? std::string(static_cast<const char*>(body), size) : std::string());
    message->read(in);
    return message;
}

std::unique_ptr<AgentMessage> AgentMessageFactory::createFromHeader(const vesk_packet_header_t& header, std::istream& in)
{
    const IMC::MessageDescriptor* d = descriptor(header.msg);
    // Nothing has been taken from the stream at this point, so the body of an unknown type is
    // still there for the caller to skip.
    if (!d)
        return nullptr;
    auto message = std::make_unique<AgentMessage>(*d, header);
    message->read(in);
    return message;
}

}  // namespace Qeb
