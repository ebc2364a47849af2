#pragma once
// The statistics stream of a call transport: which channels exist, how their
// routes change, and the audio and video rates five times a second as 8-bit
// logarithmic steps against a value both ends rebuild the same way.
//
// The first packet is the single byte 0x01; every later one is a record:
// length (2 bytes, little-endian, the whole record), kind (1 channel list,
// 2 route changes, 3 rates), time (4 bytes), then the kind's fields, all
// big-endian. A rates record holds one full entry and any number of steps.
#include "voip/base/Signal.h"
#include "voip/transport/Candidate.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A channel's route: local, then remote candidate.
struct route_t {
    cricket::Candidate local;
    cricket::Candidate remote;
    bool IsEquivalent(const route_t& other) const
    {
        return local.IsEquivalent(other.local) && remote.IsEquivalent(other.remote);
    }
};

// Record 0 audio, record 1 video; all zero without a provider.
struct RTCPStat {
    uint16_t firstValue = 0;
    std::array<uint32_t, 4> counters{};
    std::array<uint32_t, 4> rates{};
};
using RTCPStatPair = std::array<RTCPStat, 2>;

// One meter's reading: kilobytes per second, packets, bytes.
struct RateReading {
    float rate = 0;
    uint32_t packets = 0;
    uint32_t bytes = 0;
};

struct RateInfo {
    std::string name;
    cricket::Candidate local;
    cricket::Candidate remote;
    RateReading outAll, outAdmitted, inAll, inAdmitted;
};

// Type, name, protocol, network name (each a 1-byte length and the text),
// IP (4 bytes), port (2), generation (4): the candidate form of route records
// and of the monitor's route reports.
void AppendCandidateRecord(std::string* out, const cricket::Candidate& candidate);
void AppendUInt16(std::string* out, uint16_t value);
void AppendUInt32(std::string* out, uint32_t value);
// A text behind its 1-byte length (cut to 255 bytes).
void AppendShortText(std::string* out, const std::string& text);

class StatEnc final {
public:
    enum StatType { Event = 0, Rate = 1 };

    StatEnc() = default;
    // Emits a pending rates record.
    ~StatEnc();
    StatEnc(const StatEnc&) = delete;
    StatEnc& operator=(const StatEnc&) = delete;

    talk_base::Signal<StatType, const char*, unsigned long> StatPacketReady;

    // One report: `infos` in name order.
    void Encode(uint32_t time, const std::vector<RateInfo>& infos, const RTCPStatPair& rtcp);

    // A step's code and what it stands for: `previous` moves by the rebuilt
    // step (never below 0).
    static uint8_t EncodeValue(float value, float* previous);
    static void ApplyCode(uint8_t code, float* previous);
    static float StepOf(uint8_t code);

    static constexpr size_t kRateRecordLimit = 2048;

private:
    void EmitRecord(StatType type, std::string* record);

    std::mutex _lock;
    std::map<std::string, route_t> _routes;
    std::string _pending;
    bool _headerSent = false;
    uint32_t _lastTime = 0;
    std::array<uint8_t, 2> _rtcpBytes{};
    std::array<float, 8> _values{};
};

class StatDec final {
public:
    talk_base::Signal<uint8_t> HeaderReceived;
    talk_base::Signal<uint32_t, const std::vector<std::string>&> ChannelsReceived;
    talk_base::Signal<uint32_t, const route_t&> RouteReceived;
    talk_base::Signal<uint32_t, const RateInfo&, const RateInfo&, const RTCPStatPair&> RatesReceived;

    // Bytes consumed; a record cut short stays for the next call, which the
    // caller makes with the unconsumed bytes in front.
    size_t Decode(const char* data, size_t size);

private:
    void DecodeRecord(const unsigned char* record, size_t size);
    void DecodeRoutes(uint32_t time, const unsigned char* at, const unsigned char* end);
    void DecodeRates(uint32_t time, const unsigned char* at, const unsigned char* end);
    void RaiseRates();

    bool _headerSeen = false;
    uint8_t _header = 0;
    uint32_t _time = 0;
    std::array<uint8_t, 2> _rtcpBytes{};
    std::array<float, 8> _values{};
};
