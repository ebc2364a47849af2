#pragma once
// The table-driven message model: a registry maps a message type to a
// descriptor listing its fields (name, type code, optional condition on an
// earlier field), and a message holds one value holder per field and reads or
// writes them in order, skipping the fields whose condition does not hold.
#include "Platform/Serializable.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IMC {

class StringData;
class StringSet;
class MessageFieldHolder;

// Type codes of the base model; a protocol adds its own after these.
enum FieldTypeCode : std::uint32_t {
    kFieldUInt32 = 0,             // u32 little-endian
    kFieldString = 1,             // StringData (LPS)
    kFieldDictionary = 2,         // StringDictionary within a byte budget
    kFieldBytesLimitedSet = 3,    // StringSetBytesLimited within a byte budget
    kFieldElemsLimitedSet = 4,    // StringSetElemsLimited up to an element count
};
// The protocol codes start after this many (codes 0 to 3, plus the count-limited set).
inline constexpr std::uint32_t kImcTypeCodeCount = 4;

class MessageFieldDescriptor {
public:
    MessageFieldDescriptor(std::string name, std::uint32_t typeCode, std::string conditionField = {},
                           std::uint32_t conditionValue = 0, bool isMask = false, std::string defaultText = {});
    virtual ~MessageFieldDescriptor() = default;

    virtual std::unique_ptr<MessageFieldHolder> createHolder() const;

    const std::string& name() const { return _name; }
    const std::string& defaultText() const { return _defaultText; }
    std::uint32_t typeCode() const { return _typeCode; }
    const std::string& conditionField() const { return _conditionField; }
    std::uint32_t conditionValue() const { return _conditionValue; }
    bool isMask() const { return _isMask; }

private:
    std::string _name;
    std::string _defaultText;
    std::uint32_t _typeCode = kFieldUInt32;
    std::string _conditionField;
    std::uint32_t _conditionValue = 0;
    bool _isMask = false;
};

class MessageDescriptor final {
public:
    MessageDescriptor(std::uint32_t type, std::string protocolName);

    void addField(std::unique_ptr<MessageFieldDescriptor> field);
    std::uint32_t type() const { return _type; }
    const std::string& protocolName() const { return _protocolName; }
    std::size_t fieldCount() const { return _fields.size(); }
    const MessageFieldDescriptor& field(std::size_t index) const { return *_fields[index]; }
    // Throws std::logic_error "IMC ERROR: unknown field: <protocol name>.<name>".
    std::size_t fieldIndex(const std::string& name) const;

private:
    std::uint32_t _type = 0;
    std::string _protocolName;
    std::vector<std::unique_ptr<MessageFieldDescriptor>> _fields;
    std::map<std::string, std::size_t> _index;
};

// One field's value: a u32 or an owned value object of the field's type code.
class MessageFieldHolder : public ISerializable {
public:
    explicit MessageFieldHolder(std::uint32_t typeCode) : _typeCode(typeCode) {}

    void write(std::ostream& out) const override;
    // Replaces the value with a fresh one of the type code, read within the limit.
    std::uint32_t read(std::istream& in) override;
    std::uint32_t serializedSize() const override;

    // The value object, created empty when absent; null for a u32 field.
    virtual ISerializable* value();
    // The bounded string set of codes 3 and 4, created on first use; else null.
    virtual StringSet* stringSet();
    // Whether the value equals a condition value: the u32 for code 0, the
    // decimal text for code 1; never for other codes.
    virtual bool equals(std::uint32_t conditionValue) const;

    std::uint32_t typeCode() const { return _typeCode; }
    bool hasValue() const { return _hasValue; }
    void clearValue();
    std::uint32_t uint32Value() const { return _uint32; }
    void setUInt32(std::uint32_t value);
    void setString(const char* text);
    void setString(const StringData& value);
    // The string of a code-1 field; null for other codes.
    const StringData* string() const;

    // Byte budget or element count given to the bounded types when reading.
    std::uint32_t limit() const { return _limit; }
    void setLimit(std::uint32_t limit) { _limit = limit; }
    bool isSkipped() const { return _skip; }
    void setSkip(bool skip) { _skip = skip; }

protected:
    // A fresh value of the type code with the limit applied; null for a code
    // this holder does not know (and for code 0, held inline).
    virtual std::unique_ptr<ISerializable> createValue() const;
    const ISerializable* heldValue() const { return _value.get(); }

private:
    ISerializable& valueForWriting(const char* missedCode) const;

    std::uint32_t _typeCode = kFieldUInt32;
    std::uint32_t _uint32 = 0;
    mutable std::unique_ptr<ISerializable> _value;
    bool _hasValue = false;
    std::uint32_t _limit = 0;
    bool _skip = false;
};

class ImMessage : public ISerializable {
public:
    explicit ImMessage(const MessageDescriptor& descriptor);
    ~ImMessage() override;

    // The present fields in order.
    void write(std::ostream& out) const override;
    // Every holder is emptied, then the present fields are read in order while
    // the body budget lasts; fields past it hold no value.
    std::uint32_t read(std::istream& in) override;
    std::uint32_t serializedSize() const override;

    // Called before sending with the sender's address; nothing in the base.
    virtual void setAddress(std::uint32_t from, std::uint32_t fromport) {}
    virtual std::uint32_t totalSize() const { return serializedSize(); }
    // Bytes the body may take when read; -1 for no limit.
    virtual std::int64_t bodyBudget() const { return -1; }
    // Gives a field its limit before it is read.
    virtual void prepareForRead(std::size_t index, std::uint32_t remaining);
    virtual bool isFieldPresent(std::size_t index) const;

    const MessageDescriptor& descriptor() const { return *_descriptor; }
    std::size_t fieldCount() const { return _holders.size(); }
    MessageFieldHolder& field(std::size_t index) { return *_holders[index]; }
    const MessageFieldHolder& field(std::size_t index) const { return *_holders[index]; }
    MessageFieldHolder& field(const std::string& name) { return *_holders[_descriptor->fieldIndex(name)]; }
    const MessageFieldHolder& field(const std::string& name) const { return *_holders[_descriptor->fieldIndex(name)]; }

private:
    const MessageDescriptor* _descriptor = nullptr;
    std::vector<std::unique_ptr<MessageFieldHolder>> _holders;
};

// The registry of message types and the message sequence counter.
class ImMessageFactory {
public:
    ImMessageFactory() = default;
    virtual ~ImMessageFactory();
    ImMessageFactory(const ImMessageFactory&) = delete;
    ImMessageFactory& operator=(const ImMessageFactory&) = delete;

    void registerMessageType(std::uint32_t type, const std::string& name,
                             std::vector<std::unique_ptr<MessageFieldDescriptor>> fields = {});
    // Throws std::logic_error "IMC ERROR: Message type already exists!!!" for a
    // type already present; the first registration stays.
    void registerDescriptor(std::unique_ptr<MessageDescriptor> descriptor);
    // Null for an unknown type. Registers the protocol's types first when the
    // registry is empty.
    const MessageDescriptor* descriptor(std::uint32_t type);
    std::vector<std::uint32_t> registeredTypes();

    std::uint32_t lastSequence() const { return _sequence; }
    void setLastSequence(std::uint32_t sequence) { _sequence = sequence; }
    // Adds 1 and returns it; 0xFFFFFFFF is followed by 1, never by 0.
    std::uint32_t nextSequence();

protected:
    virtual void registerMessageTypes() = 0;
    void ensureRegistered();

private:
    std::map<std::uint32_t, std::unique_ptr<MessageDescriptor>> _descriptors;
    std::uint32_t _sequence = 0;
};

}  // namespace IMC
