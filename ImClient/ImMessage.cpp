/*
 * Reads and writes message bodies from tables of field descriptors instead of code for each
 * message type. A factory fills its table of descriptors on first lookup; a message built on one
 * of them makes a holder per field, in the same order, so one index serves both. Writing, sizing
 * and reading walk the holders in that order and ask the same presence test, which may depend on
 * the value of another field. A message keeps only a pointer to its descriptor, so the descriptor
 * must outlive it.
 */
#include "ImClient/ImMessage.h"

#include "Platform/StringData.h"
#include "ImClient/StringSets.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace IMC {

// --- descriptors ---

MessageFieldDescriptor::MessageFieldDescriptor(std::string name, std::uint32_t typeCode, std::string conditionField,
                                               std::uint32_t conditionValue, bool isMask, std::string defaultText)
    : _name(std::move(name))
    , _defaultText(std::move(defaultText))
    , _typeCode(typeCode)
    , _conditionField(std::move(conditionField))
    , _conditionValue(conditionValue)
    , _isMask(isMask)
{
}

std::unique_ptr<MessageFieldHolder> MessageFieldDescriptor::createHolder() const
{
    return std::make_unique<MessageFieldHolder>(_typeCode);
}

MessageDescriptor::MessageDescriptor(std::uint32_t type, std::string protocolName)
    : _type(type)
    , _protocolName(std::move(protocolName))
{
}

void MessageDescriptor::addField(std::unique_ptr<MessageFieldDescriptor> field)
{
    // Taken before the move below empties `field`; the current size is the index the field is
    // about to get.
    _index.emplace(field->name(), _fields.size());
    _fields.push_back(std::move(field));
}

// A condition naming an unknown field is not noticed at registration: it throws here, when the
// presence of the dependent field is first tested.
std::size_t MessageDescriptor::fieldIndex(const std::string& name) const
{
    const auto it = _index.find(name);
    if (it == _index.end())
        throw std::logic_error("IMC ERROR: unknown field: " + _protocolName + "." + name);
    return it->second;
}

// --- field holder ---

std::unique_ptr<ISerializable> MessageFieldHolder::createValue() const
{
    switch (_typeCode) {
    case kFieldString:
        return std::make_unique<StringData>();
    case kFieldDictionary:
        return std::make_unique<StringDictionary>(_limit);
    case kFieldBytesLimitedSet:
        return std::make_unique<StringSetBytesLimited>(_limit);
    case kFieldElemsLimitedSet:
        return std::make_unique<StringSetElemsLimited>(_limit);
    default:
        return nullptr;
    }
}

// A field never set still has a wire form: an empty value is made on demand, without marking the
// holder as having a value. Only a type code that createValue does not know ends in the exception.
ISerializable& MessageFieldHolder::valueForWriting(const char* missedCode) const
{
    if (!_value)
        _value = createValue();
    if (!_value)
        throw std::logic_error(missedCode);
    return *_value;
}

void MessageFieldHolder::write(std::ostream& out) const
{
    if (_typeCode == kFieldUInt32)
        writeUInt32(out, _uint32);
    else
        valueForWriting("IMC::MessageFieldHolder::write(): missed writing code.").write(out);
}

std::uint32_t MessageFieldHolder::read(std::istream& in)
{
    // The limit survives this clearing, so a limit set just before the read reaches the value
    // created below.
    clearValue();
    _hasValue = true;
    if (_typeCode == kFieldUInt32)
        return readUInt32(in, _uint32);
    _value = createValue();
    if (!_value) {
        _hasValue = false;
        throw std::logic_error("IMC::MessageFieldHolder::read() missed reading code.");
    }
    return _value->read(in);
}

std::uint32_t MessageFieldHolder::serializedSize() const
{
    if (_typeCode == kFieldUInt32)
        return uint32Size();
    return valueForWriting("IMC::MessageFieldHolder::serializedSize(): missed code to get serialized size.")
        .serializedSize();
}

ISerializable* MessageFieldHolder::value()
{
    if (_typeCode == kFieldUInt32)
        return nullptr;
    if (!_value)
        _value = createValue();
    return _value.get();
}

// The cast relies on createValue making string sets for exactly these two type codes.
StringSet* MessageFieldHolder::stringSet()
{
    if (_typeCode != kFieldBytesLimitedSet && _typeCode != kFieldElemsLimitedSet)
        return nullptr;
    return static_cast<StringSet*>(value());
}

bool MessageFieldHolder::equals(std::uint32_t conditionValue) const
{
    if (_typeCode == kFieldUInt32)
        return _uint32 == conditionValue;
    // A string condition is compared with the number's decimal text: a condition value of 5
    // matches "5", not "05".
    if (_typeCode == kFieldString) {
        const StringData* s = string();
        return s && *s == StringData(std::to_string(conditionValue).c_str());
    }
    return false;
}

void MessageFieldHolder::clearValue()
{
    _uint32 = 0;
    _value.reset();
    _hasValue = false;
}

void MessageFieldHolder::setUInt32(std::uint32_t value)
{
    _uint32 = value;
    _hasValue = true;
}

void MessageFieldHolder::setString(const char* text)
{
    setString(StringData(text));
}

void MessageFieldHolder::setString(const StringData& value)
{
    if (_typeCode != kFieldString)
        throw std::logic_error("IMC ERROR: string value for a field that holds no string");
    _value = std::make_unique<StringData>(value);
    _hasValue = true;
}

const StringData* MessageFieldHolder::string() const
{
    return _typeCode == kFieldString ? static_cast<const StringData*>(_value.get()) : nullptr;
}

// --- message ---

ImMessage::ImMessage(const MessageDescriptor& descriptor)
    : _descriptor(&descriptor)
{
    _holders.reserve(descriptor.fieldCount());
    for (std::size_t i = 0; i < descriptor.fieldCount(); ++i)
        _holders.push_back(descriptor.field(i).createHolder());
}

ImMessage::~ImMessage() = default;

// Decides from the holders' present state. In a read all of them start cleared, so a condition
// field must come before the fields that depend on it, or those count as absent.
bool ImMessage::isFieldPresent(std::size_t index) const
{
    const MessageFieldHolder& holder = *_holders[index];
    if (holder.isSkipped())
        return false;
    const MessageFieldDescriptor& field = _descriptor->field(index);
    if (field.conditionField().empty())
        return true;
    const MessageFieldHolder& condition = *_holders[_descriptor->fieldIndex(field.conditionField())];
    if (!condition.hasValue() || condition.isSkipped())
        return false;
    if (condition.typeCode() != kFieldUInt32)
        return condition.equals(field.conditionValue());
    // A mask needs just one common bit: with mask 6, a value of 4 includes the field and a value
    // of 1 leaves it out.
    if (field.isMask())
        return (condition.uint32Value() & field.conditionValue()) != 0;
    return condition.uint32Value() == field.conditionValue();
}

void ImMessage::write(std::ostream& out) const
{
    for (std::size_t i = 0; i < _holders.size(); ++i)
        if (isFieldPresent(i))
            _holders[i]->write(out);
}

// Must count the same fields as write(), or a length taken from here would not match the bytes
// written.
std::uint32_t ImMessage::serializedSize() const
{
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < _holders.size(); ++i)
        if (isFieldPresent(i))
            size += _holders[i]->serializedSize();
    return size;
}

void ImMessage::prepareForRead(std::size_t index, std::uint32_t remaining)
{
    _holders[index]->setLimit(remaining);
}

std::uint32_t ImMessage::read(std::istream& in)
{
    for (auto& holder : _holders)
        holder->clearValue();
    // A negative budget means no limit, and zero reads nothing. With 10 bytes, a first field
    // taking 4 leaves a limit of 6 for the next; once the budget is used up, the remaining fields
    // stay cleared.
    std::int64_t budget = bodyBudget();
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < _holders.size() && budget != 0; ++i) {
        if (!isFieldPresent(i))
            continue;
        prepareForRead(i, budget < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::min<std::int64_t>(budget, 0xFFFFFFFF)));
        const std::uint32_t n = _holders[i]->read(in);
        // Stopping at zero matters: a field that consumed more than was left would otherwise make
        // the budget negative, which means unlimited.
        if (budget > 0)
            budget = std::max<std::int64_t>(0, budget - n);
        total += n;
    }
    return total;
}

// --- factory ---

ImMessageFactory::~ImMessageFactory() = default;

void ImMessageFactory::registerMessageType(std::uint32_t type, const std::string& name,
                                           std::vector<std::unique_ptr<MessageFieldDescriptor>> fields)
{
    auto descriptor = std::make_unique<MessageDescriptor>(type, name);
    for (auto& field : fields)
        descriptor->addField(std::move(field));
    registerDescriptor(std::move(descriptor));
}

void ImMessageFactory::registerDescriptor(std::unique_ptr<MessageDescriptor> descriptor)
{
    const std::uint32_t type = descriptor->type();
    // A second descriptor for a type is refused rather than replacing the first, which messages
    // may still point to.
    if (_descriptors.count(type))
        throw std::logic_error("IMC ERROR: Message type already exists!!!");
    _descriptors.emplace(type, std::move(descriptor));
}

// An empty table is the only sign that registration is still due, so a descriptor registered by
// hand before the first lookup keeps registerMessageTypes from being called here.
void ImMessageFactory::ensureRegistered()
{
    if (_descriptors.empty())
        registerMessageTypes();
}

const MessageDescriptor* ImMessageFactory::descriptor(std::uint32_t type)
{
    ensureRegistered();
    const auto it = _descriptors.find(type);
    return it == _descriptors.end() ? nullptr : it->second.get();
}

std::vector<std::uint32_t> ImMessageFactory::registeredTypes()
{
    ensureRegistered();
    std::vector<std::uint32_t> out;
    out.reserve(_descriptors.size());
    for (const auto& entry : _descriptors)
        out.push_back(entry.first);
    return out;
}

std::uint32_t ImMessageFactory::nextSequence()
{
    // Wraps from 0xFFFFFFFF to 1, so 0 is never handed out.
    _sequence = _sequence == 0xFFFFFFFFu ? 1 : _sequence + 1;
    return _sequence;
}

}  // namespace IMC
