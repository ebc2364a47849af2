#pragma once
// Per-channel rate meters and leaky-bucket limiters of a call transport's
// statistics: every packet offered and every packet admitted is metered; a
// limiter admits at most half a second's worth of its rate (raised by up to
// 20 % at random) in its bucket, which drains at the rate.
#include "voip/transport/Candidate.h"
#include "voip/transport/StatStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PacketInfo {
    uint32_t time = 0;  // ms
    uint32_t size = 0;  // bytes
};

// A history of the newest packets: appended into a larger storage that is
// compacted to the newest `capacity` entries when full.
template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(size_t capacity)
        : _capacity(capacity), _storage(capacity < 512 ? 1024 : 2 * capacity)
    {
    }
    virtual ~RingBuffer() = default;

    void push_back(const T& value)
    {
        if (_count == _storage.size()) {
            std::move(_storage.end() - static_cast<std::ptrdiff_t>(_capacity), _storage.end(), _storage.begin());
            _count = _capacity;
        }
        _storage[_count++] = value;
    }
    void clear() { _count = 0; }
    size_t size() const { return _count; }
    size_t capacity() const { return _capacity; }
    // Oldest first.
    const T& operator[](size_t index) const { return _storage[index]; }

private:
    size_t _capacity;
    std::vector<T> _storage;
    size_t _count = 0;
};

class RateWatcher {
public:
    static constexpr size_t kHistory = 70;

    class ChannelRateWatcher {
    public:
        void Add(const PacketInfo& packet);
        void Clear();
        // Kilobytes per second over the newest second of stored packets.
        float GetRateKbps() const;
        RateReading Reading() const { return {GetRateKbps(), packets, bytes}; }

        RingBuffer<PacketInfo> history{kHistory};
        uint32_t packets = 0;
        uint32_t bytes = 0;
    };

    class ChannelRateLimiter {
    public:
        virtual ~ChannelRateLimiter() = default;
        // Whether the packet is admitted; meters it either way.
        bool onPacket(const PacketInfo& packet);
        // The bucket's cap for this packet: 0.5 s at the rate, raised by
        // `randomFraction` (0 to 1) times 20 %.
        static uint32_t Cap(int32_t rate, float randomFraction);

        int32_t rate = 0;  // bytes per second; 0 admits everything
        uint32_t level = 0;
        uint32_t lastTime = 0;
        ChannelRateWatcher all;
        ChannelRateWatcher admitted;
    };

    explicit RateWatcher(std::string name) : _name(std::move(name)) {}
    virtual ~RateWatcher() = default;

    const std::string& name() const { return _name; }
    bool writable = false;
    ChannelRateLimiter outgoing;
    ChannelRateLimiter incoming;

    // Empties the four meters (levels and rates stay) and keeps the route.
    void onRouteChange(const cricket::Candidate& local, const cricket::Candidate& remote);
    void GetInfo(RateInfo* info) const;

private:
    std::string _name;
    cricket::Candidate _local;
    cricket::Candidate _remote;
};
