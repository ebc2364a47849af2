#pragma once
// The audio processing's debug recording: a file of records, each a 32-bit
// little-endian length N, then a 32-bit type code and the message body
// (N - 4 bytes). No header, no padding. Audio is the frame's interleaved
// 16-bit samples in host order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace webrtc::audioproc {

class Message {
public:
    virtual size_t Size() const = 0;
    // Reads the body from `bytes`; the bytes consumed, 0 when they do not
    // hold a whole body.
    virtual size_t Parse(const uint8_t* bytes, size_t available) = 0;
    // Appends the body; true on success.
    virtual bool Serialize(std::string& out) const = 0;
    virtual ~Message() = default;
};

// An owned copy of some bytes; present when not empty.
class ByteField {
public:
    void set(const void* data, size_t length);
    bool has() const { return !bytes_.empty(); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Init final : public Message {
public:
    static constexpr int kType = 1;
    size_t Size() const override { return 20; }
    size_t Parse(const uint8_t* bytes, size_t available) override;
    bool Serialize(std::string& out) const override;

    // Each field is -1, absent, until set.
    void set_sample_rate(int32_t v) { fields_[0] = v; }
    void set_device_sample_rate(int32_t v) { fields_[1] = v; }
    void set_num_input_channels(int32_t v) { fields_[2] = v; }
    void set_num_output_channels(int32_t v) { fields_[3] = v; }
    void set_num_reverse_channels(int32_t v) { fields_[4] = v; }
    int32_t sample_rate() const { return fields_[0]; }
    int32_t device_sample_rate() const { return fields_[1]; }
    int32_t num_input_channels() const { return fields_[2]; }
    int32_t num_output_channels() const { return fields_[3]; }
    int32_t num_reverse_channels() const { return fields_[4]; }
    bool has_sample_rate() const { return fields_[0] >= 0; }
    bool has_device_sample_rate() const { return fields_[1] >= 0; }
    bool has_num_input_channels() const { return fields_[2] >= 0; }
    bool has_num_output_channels() const { return fields_[3] >= 0; }
    bool has_num_reverse_channels() const { return fields_[4] >= 0; }

private:
    int32_t fields_[5] = {-1, -1, -1, -1, -1};
};

class Stream final : public Message {
public:
    static constexpr int kType = 2;
    size_t Size() const override { return 20 + input_.bytes().size() + output_.bytes().size(); }
    size_t Parse(const uint8_t* bytes, size_t available) override;
    bool Serialize(std::string& out) const override;

    void set_level(int32_t v) { level_ = v; }
    void set_drift(int32_t v) { drift_ = v; }
    void set_delay(int32_t v) { delay_ = v; }
    void set_input(const void* data, size_t length) { input_.set(data, length); }
    void set_output(const void* data, size_t length) { output_.set(data, length); }
    int32_t level() const { return level_; }
    int32_t drift() const { return drift_; }
    int32_t delay() const { return delay_; }
    bool has_input() const { return input_.has(); }
    bool has_output() const { return output_.has(); }
    const std::string& input() const { return input_.bytes(); }
    const std::string& output() const { return output_.bytes(); }

private:
    int32_t level_ = 0, drift_ = 0, delay_ = 0;
    ByteField input_, output_;
};

// A length and that many bytes: the far-end frame, or the hardware model.
class LengthPrefixed : public Message {
public:
    size_t Size() const override { return 4 + data_.bytes().size(); }
    size_t Parse(const uint8_t* bytes, size_t available) override;
    bool Serialize(std::string& out) const override;

protected:
    ByteField data_;
};

class ReverseStream final : public LengthPrefixed {
public:
    static constexpr int kType = 3;
    void set_data(const void* data, size_t length) { data_.set(data, length); }
    bool has_data() const { return data_.has(); }
    const std::string& data() const { return data_.bytes(); }
};

class DeviceId final : public LengthPrefixed {
public:
    static constexpr int kType = 4;
    DeviceId();  // the machine's hardware model
    void set_id(const std::string& id) { data_.set(id.data(), id.size()); }
    bool has_id() const { return data_.has(); }
    const std::string& id() const { return data_.bytes(); }
};

// One record: a type code and at most one message of that type.
class Event {
public:
    // Drops the message and makes an empty one of `type` (1-4; any other
    // code leaves none).
    void SetType(int32_t type);
    void Clear() { message_.reset(); }
    int32_t type() const { return type_; }

    size_t Size() const { return 4 + (message_ ? message_->Size() : 0); }
    // Appends the type code and the body; false without a message.
    bool Serialize(std::string& out) const;
    // The record after its length field: the bytes consumed, 4 for an
    // unknown type, 0 when the bytes do not hold the whole record.
    size_t Parse(const uint8_t* bytes, size_t available);

    Init* init() const { return As<Init>(); }
    Stream* stream() const { return As<Stream>(); }
    ReverseStream* reverse_stream() const { return As<ReverseStream>(); }
    DeviceId* device_id() const { return As<DeviceId>(); }

private:
    template <class T>
    T* As() const { return type_ == T::kType ? static_cast<T*>(message_.get()) : nullptr; }

    int32_t type_ = 0;
    std::unique_ptr<Message> message_;
};

}  // namespace webrtc::audioproc
