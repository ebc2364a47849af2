/*
 * Implements the meters and the leaky bucket that judge the packets of a call transport. Each
 * direction has a limiter that drains its bucket by the time passed, decides on the packet, then
 * feeds its two meters. GetInfo copies their readings together with the current route.
 */
#include "voip/transport/RateWatcher.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t kRateWindowMs = 1000;
constexpr uint32_t kMaxDrainMs = 10000;
constexpr uint32_t kBucketMs = 500;
constexpr float kRandomRaise = 0.2f;

}  // namespace

void RateWatcher::ChannelRateWatcher::Add(const PacketInfo& packet)
{
    history.push_back(packet);
    ++packets;
    bytes += packet.size;
}

void RateWatcher::ChannelRateWatcher::Clear()
{
    history.clear();
    packets = 0;
    bytes = 0;
}

float RateWatcher::ChannelRateWatcher::GetRateKbps() const
{
    if (history.size() == 0)
        return 0;
    const size_t newest = history.size() - 1;
    const uint32_t newestTime = history[newest].time;
    uint32_t sum = 0;
    // Walks back from the newest packet, not from the present time, so an idle channel keeps its
    // last rate. With 300-byte packets at 0, 600 and 1500 ms, the first is 1500 ms old and ends
    // the walk: 600 bytes give 0.6.
    for (size_t i = history.size(); i-- > 0;) {
        if (i != newest && newestTime - history[i].time > kRateWindowMs)
            break;
        sum += history[i].size;
    }
    return static_cast<float>(sum) / 1000.0f;
}

uint32_t RateWatcher::ChannelRateLimiter::Cap(int32_t rate, float randomFraction)
{
    // At rate 8000 and fraction 0.5 the base is 4000 and the factor 1.1, which gives 4400 bytes.
    const uint32_t base = static_cast<uint32_t>(rate) * kBucketMs / 1000;
    const float factor = 1.0f + kRandomRaise * randomFraction;
    return static_cast<uint32_t>(factor * static_cast<float>(base));
}

bool RateWatcher::ChannelRateLimiter::onPacket(const PacketInfo& packet)
{
    bool admit = true;
    if (rate != 0) {
        // A timestamp that runs backwards counts as the longest pause; the plain unsigned
        // difference would wrap to a huge value.
        uint32_t elapsed = packet.time < lastTime ? kMaxDrainMs : packet.time - lastTime;
        elapsed = std::min(elapsed, kMaxDrainMs);
        const uint32_t drain = static_cast<uint32_t>(rate) * elapsed / 1000;
        level = drain > level ? 0 : level - drain;
        const float randomFraction = static_cast<float>(std::rand()) / 2147483648.0f;
        if (packet.size + level <= Cap(rate, randomFraction))
            level += packet.size;
        else
            admit = false;
    }
    lastTime = packet.time;
    all.Add(packet);
    if (admit)
        admitted.Add(packet);
    return admit;
}

void RateWatcher::onRouteChange(const cricket::Candidate& local, const cricket::Candidate& remote)
{
    outgoing.all.Clear();
    outgoing.admitted.Clear();
    incoming.all.Clear();
    incoming.admitted.Clear();
    _local = local;
    _remote = remote;
}

void RateWatcher::GetInfo(RateInfo* info) const
{
    info->name = _name;
    info->local = _local;
    info->remote = _remote;
    info->outAll = outgoing.all.Reading();
    info->outAdmitted = outgoing.admitted.Reading();
    info->inAll = incoming.all.Reading();
    info->inAdmitted = incoming.admitted.Reading();
}
