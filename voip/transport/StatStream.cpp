/*
 * Turns a call's channel list, routes and rates into a stream of records and back. StatEnc::Encode
 * sends channel and route changes at once but gathers rates in _pending, which goes out when it is
 * long enough, when such a change has to follow it, or on destruction. StatDec::Decode cuts the
 * received bytes into records and raises a signal for what each one holds. Both ends move their
 * _values through StatEnc::ApplyCode, so the step formula, field order and entry sizes have to
 * change on both sides together.
 */
#include "voip/transport/StatStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kStreamHeader = 0x01;
constexpr uint8_t kKindChannels = 1;
constexpr uint8_t kKindRoutes = 2;
constexpr uint8_t kKindRates = 3;
constexpr size_t kRecordHeaderSize = 7;
constexpr size_t kValueCount = 8;
constexpr size_t kStepEntrySize = 2 + 2 + kValueCount;
// The largest code stands for 2^7 - 1 = 127, so a bigger jump is spread over several steps.
constexpr float kMaxStep = 128.0f;
constexpr int kMaxCode = 127;
constexpr float kRtcpRateUnit = 8000.0f;  // RTCP rates to the meters' kilobytes per second

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A rate read from a stream, back in the RTCP unit: the float may be anything
// (not a number, negative, huge), the result stays within 32 bits.
uint32_t RateFromStream(float value)
{
    const double scaled = static_cast<double>(value) * kRtcpRateUnit;
    // Negated so that not-a-number, which fails the > test, gives 0 as well.
    if (!(scaled > 0))
        return 0;
    // The bound is tested before the cast, as converting a double that does not fit is undefined:
    // 600000 scales to 4.8e9 and gives the maximum.
    return scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
}

// A record under construction: its length is filled in when emitted.
std::string StartRecord(uint8_t kind, uint32_t time)
{
    std::string record;
    // Holds the place of the length in bytes 0 and 1, which EmitRecord overwrites.
    AppendUInt16(&record, 0xFFFF);
    record.push_back(static_cast<char>(kind));
    AppendUInt32(&record, time);
    return record;
}

const RateInfo* FindInfo(const std::vector<RateInfo>& infos, const char* name)
{
    for (const RateInfo& info : infos) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

// Reads within [at, end); false (nothing read) when the bytes run out.
struct Reader {
    const unsigned char* at;
    const unsigned char* end;

    size_t left() const { return static_cast<size_t>(end - at); }
    bool U8(uint8_t* v)
    {
        if (left() < 1)
            return false;
        *v = *at++;
        return true;
    }
    bool U16(uint16_t* v)
    {
        if (left() < 2)
            return false;
        *v = static_cast<uint16_t>((at[0] << 8) | at[1]);
        at += 2;
        return true;
    }
    bool U32(uint32_t* v)
    {
        if (left() < 4)
            return false;
        *v = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
        at += 4;
        return true;
    }
    bool Text(std::string* v)
    {
        uint8_t length = 0;
        if (!U8(&length) || left() < length)
            return false;
        v->assign(reinterpret_cast<const char*>(at), length);
        at += length;
        return true;
    }
};

// Mirrors the field order of AppendCandidateRecord; the first field that runs short ends the read
// and leaves `candidate` untouched. The channel name comes from the caller, as a route record
// holds it once for both candidates.
bool ReadCandidate(Reader* r, const std::string& channel, cricket::Candidate* candidate)
{
    std::string type, protocol, network;
    uint32_t ip = 0, generation = 0;
    uint16_t port = 0;
    if (!r->Text(&type) || !r->Text(&protocol) || !r->Text(&network) || !r->U32(&ip) || !r->U16(&port)
        || !r->U32(&generation))
        return false;
    *candidate = cricket::Candidate(channel, protocol, talk_base::SocketAddress(ip, port), 0.0f, "", "", type,
                                    network, generation);
    return true;
}

}  // namespace

void AppendUInt16(std::string* out, uint16_t value)
{
    out->push_back(static_cast<char>(value >> 8));
    out->push_back(static_cast<char>(value));
}

void AppendUInt32(std::string* out, uint32_t value)
{
    AppendUInt16(out, static_cast<uint16_t>(value >> 16));
    AppendUInt16(out, static_cast<uint16_t>(value));
}

void AppendShortText(std::string* out, const std::string& text)
{
    const size_t length = std::min<size_t>(text.size(), 255);
    out->push_back(static_cast<char>(length));
    out->append(text, 0, length);
}

void AppendCandidateRecord(std::string* out, const cricket::Candidate& candidate)
{
    AppendShortText(out, candidate.type());
    AppendShortText(out, candidate.protocol());
    AppendShortText(out, candidate.network_name());
    AppendUInt32(out, candidate.address().ip());
    AppendUInt16(out, candidate.address().port());
    AppendUInt32(out, candidate.generation());
}

// --- encoder -----------------------------------------------------------------------

float StatEnc::StepOf(uint8_t code)
{
    // The low seven bits spread an exponent over 0 to 7: code 0 gives 0, 64 about 10.5, 127 gives
    // 127. Small changes thus get fine steps and large ones coarse steps.
    return std::pow(2.0f, static_cast<float>(code & kMaxCode) / 127.0f * 7.0f) - 1.0f;
}

void StatEnc::ApplyCode(uint8_t code, float* previous)
{
    const float step = StepOf(code);
    *previous = std::max(0.0f, (code & 0x80) ? *previous - step : *previous + step);
}

uint8_t StatEnc::EncodeValue(float value, float* previous)
{
    // The difference is taken from the rebuilt value, not the last true one, so what one step
    // misses goes into the next: from 0 towards 10, code 62 reaches about 9.68, and the following
    // step adds about 0.31.
    const float d = std::clamp(value - *previous, -kMaxStep, kMaxStep);
    const float magnitude = std::fabs(d) + 1.0f;
    // log2 through the natural logarithm and ln 2 as a float, as the decoder's peers compute it.
    const double scaled = std::log(static_cast<double>(magnitude)) / 0.6931471824645996 / 7.0 * 127.0;
    // The cast rounds down, so a step stops short of its target; differences below about 0.039
    // give code 0.
    int code = static_cast<int>(scaled);
    code = std::clamp(code, 0, kMaxCode);
    uint8_t result = static_cast<uint8_t>(code);
    if (d < 0 && code != 0)
        result |= 0x80;
    ApplyCode(result, previous);
    return result;
}

// The last rates leave through StatPacketReady here, so a listener that wants them has to outlive
// the encoder.
StatEnc::~StatEnc()
{
    std::lock_guard lock(_lock);
    EmitRecord(Rate, &_pending);
}

// Runs with _lock held, which is not recursive, so a listener must not call Encode on the same
// object. The bytes it gets are valid only during the call, as the record is cleared afterwards.
void StatEnc::EmitRecord(StatType type, std::string* record)
{
    if (record->empty())
        return;
    const size_t length = std::min<size_t>(record->size(), 0xFFFF);
    (*record)[0] = static_cast<char>(length & 0xFF);
    (*record)[1] = static_cast<char>(length >> 8);
    StatPacketReady(type, record->data(), record->size());
    record->clear();
}

void StatEnc::Encode(uint32_t time, const std::vector<RateInfo>& infos, const RTCPStatPair& rtcp)
{
    std::lock_guard lock(_lock);
    // A full entry makes a record of 42 bytes and each step adds 12, so 168 steps bring it to 2058
    // and the next call sends it. That leaves _pending empty, which makes the next rates a full
    // entry.
    if (_pending.size() > kRateRecordLimit)
        EmitRecord(Rate, &_pending);
    if (!_headerSent) {
        const char header = static_cast<char>(kStreamHeader);
        StatPacketReady(Event, &header, 1);
        _headerSent = true;
    }
    // A channel count other than the number of known routes triggers a new list. The routes are
    // then reset to empty ones, so the check below picks up each channel whose route differs from
    // an empty one.
    if (infos.size() != _routes.size()) {
        std::string record = StartRecord(kKindChannels, time);
        record.push_back(static_cast<char>(std::min<size_t>(infos.size(), 255)));
        _routes.clear();
        for (size_t i = 0; i < infos.size() && i < 255; ++i)
            AppendShortText(&record, infos[i].name);
        for (const RateInfo& info : infos)
            _routes[info.name] = route_t{};
        // The pending rates are older than this change, so they go first and the stream keeps its
        // time order.
        EmitRecord(Rate, &_pending);
        EmitRecord(Event, &record);
    }
    std::vector<const RateInfo*> changed;
    for (const RateInfo& info : infos) {
        const route_t route{info.local, info.remote};
        if (!route.IsEquivalent(_routes[info.name]))
            changed.push_back(&info);
    }
    if (!changed.empty()) {
        std::string record = StartRecord(kKindRoutes, time);
        record.push_back(static_cast<char>(std::min<size_t>(changed.size(), 255)));
        for (size_t i = 0; i < changed.size() && i < 255; ++i) {
            AppendShortText(&record, changed[i]->name);
            AppendCandidateRecord(&record, changed[i]->local);
            AppendCandidateRecord(&record, changed[i]->remote);
        }
        for (const RateInfo* info : changed)
            _routes[info->name] = route_t{info->local, info->remote};
        EmitRecord(Rate, &_pending);
        EmitRecord(Event, &record);
    }

    const RateInfo* audio = FindInfo(infos, "audio_rtp");
    const RateInfo* video = FindInfo(infos, "video_rtp");
    // An entry needs both meters; without one of them the pending record stays open for a later
    // report.
    if (!audio || !video)
        return;
    // Only the low byte travels, and in steps only its difference modulo 256: from 250 to 4 that
    // is 10.
    const std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(rtcp[0].firstValue),
                                          static_cast<uint8_t>(rtcp[1].firstValue)};
    const std::array<float, kValueCount> values = {
        audio->inAll.rate, audio->outAll.rate, video->inAll.rate, video->outAll.rate,
        rtcp[1].rates[0] / kRtcpRateUnit, rtcp[1].rates[1] / kRtcpRateUnit,
        rtcp[1].rates[2] / kRtcpRateUnit, rtcp[1].rates[3] / kRtcpRateUnit,
    };
    // The first entry carries the plain float bits, so both ends start from equal values. Its
    // count is 10: two RTCP bytes and eight floats.
    if (_pending.empty()) {
        _pending = StartRecord(kKindRates, time);
        _pending.push_back(static_cast<char>(kValueCount + 2));
        _pending.push_back(static_cast<char>(bytes[0]));
        _pending.push_back(static_cast<char>(bytes[1]));
        for (float value : values)
            AppendUInt32(&_pending, FloatBits(value));
        _lastTime = time;
        _rtcpBytes = bytes;
        _values = values;
        return;
    }
    const uint16_t step = static_cast<uint16_t>(time - _lastTime);
    AppendUInt16(&_pending, step);
    // Adding the 16-bit step, rather than storing `time`, keeps _lastTime equal to the time the
    // decoder adds up.
    _lastTime += step;
    for (size_t i = 0; i < 2; ++i) {
        _pending.push_back(static_cast<char>(static_cast<uint8_t>(bytes[i] - _rtcpBytes[i])));
        _rtcpBytes[i] = bytes[i];
    }
    for (size_t i = 0; i < kValueCount; ++i)
        _pending.push_back(static_cast<char>(EncodeValue(values[i], &_values[i])));
}

// --- decoder -----------------------------------------------------------------------

size_t StatDec::Decode(const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t at = 0;
    if (!_headerSeen) {
        if (size == 0)
            return 0;
        _headerSeen = true;
        _header = bytes[0];
        HeaderReceived(_header);
        at = 1;
    }
    while (size - at >= 2) {
        const size_t length = bytes[at] | (size_t{bytes[at + 1]} << 8);
        if (length < kRecordHeaderSize)
            return size;  // no record can be framed after a broken length
        // A record whose tail has not arrived is left alone: of 50 bytes that begin with a record
        // of 42, the result is 42 and the other 8 come again.
        if (size - at < length)
            break;
        DecodeRecord(bytes + at, length);
        at += length;
    }
    return at;
}

void StatDec::DecodeRecord(const unsigned char* record, size_t size)
{
    Reader r{record + 2, record + size};
    uint8_t kind = 0;
    uint32_t time = 0;
    // Decode lets no record under 7 bytes through, so these two reads cannot fail.
    r.U8(&kind);
    r.U32(&time);
    // A kind that is none of the three is passed over; Decode goes on behind it by its length.
    if (kind == kKindChannels) {
        uint8_t count = 0;
        std::vector<std::string> names;
        r.U8(&count);
        for (int i = 0; i < count; ++i) {
            std::string name;
            if (!r.Text(&name))
                break;
            names.push_back(std::move(name));
        }
        ChannelsReceived(time, names);
    } else if (kind == kKindRoutes) {
        DecodeRoutes(time, r.at, r.end);
    } else if (kind == kKindRates) {
        DecodeRates(time, r.at, r.end);
    }
}

void StatDec::DecodeRoutes(uint32_t time, const unsigned char* at, const unsigned char* end)
{
    Reader r{at, end};
    uint8_t count = 0;
    r.U8(&count);
    // Each route is reported once complete, so a record that breaks off loses only the rest.
    for (int i = 0; i < count; ++i) {
        std::string name;
        route_t route;
        if (!r.Text(&name) || !ReadCandidate(&r, name, &route.local) || !ReadCandidate(&r, name, &route.remote))
            return;
        RouteReceived(time, route);
    }
}

void StatDec::DecodeRates(uint32_t time, const unsigned char* at, const unsigned char* end)
{
    Reader r{at, end};
    uint8_t count = 0;
    if (!r.U8(&count) || !r.U8(&_rtcpBytes[0]) || !r.U8(&_rtcpBytes[1]))
        return;
    // The count includes the two RTCP bytes, so 10 means eight floats; with fewer, the remaining
    // values stay 0.
    const size_t values = count >= 2 ? std::min<size_t>(count - 2, kValueCount) : 0;
    _values = {};
    for (size_t i = 0; i < values; ++i) {
        uint32_t bits = 0;
        if (!r.U32(&bits))
            return;
        _values[i] = BitsFloat(bits);
    }
    _time = time;
    RaiseRates();
    // The condition guarantees all 12 bytes of an entry, so the reads inside go unchecked; a
    // shorter rest is ignored.
    while (r.left() >= kStepEntrySize) {
        uint16_t step = 0;
        uint8_t audioStep = 0, videoStep = 0;
        r.U16(&step);
        r.U8(&audioStep);
        r.U8(&videoStep);
        _time += step;
        _rtcpBytes[0] = static_cast<uint8_t>(_rtcpBytes[0] + audioStep);
        _rtcpBytes[1] = static_cast<uint8_t>(_rtcpBytes[1] + videoStep);
        for (float& value : _values) {
            uint8_t code = 0;
            r.U8(&code);
            StatEnc::ApplyCode(code, &value);
        }
        RaiseRates();
    }
}

void StatDec::RaiseRates()
{
    // The stream holds only rates and the low RTCP bytes, so packet and byte counts, candidates
    // and RTCP counters keep their defaults.
    RateInfo audio, video;
    audio.name = "audio_rtp";
    video.name = "video_rtp";
    audio.inAll.rate = _values[0];
    audio.outAll.rate = _values[1];
    video.inAll.rate = _values[2];
    video.outAll.rate = _values[3];
    RTCPStatPair rtcp;
    rtcp[0].firstValue = _rtcpBytes[0];
    rtcp[1].firstValue = _rtcpBytes[1];
    for (size_t i = 0; i < 4; ++i)
        rtcp[1].rates[i] = RateFromStream(_values[4 + i]);
    RatesReceived(_time, audio, video, rtcp);
}
