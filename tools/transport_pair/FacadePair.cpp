/*
 * Runs two transports against each other in one process and records what each receives. A side's
 * outgoing candidate text waits in its own outbox until Pump() hands it to the other side's
 * ReceiveMsg(), so the caller has to keep pumping. Transport callbacks and the caller's queries
 * meet at each Side's mutex, which guards the outbox, the writable names and the heard packets.
 * MakeRtpPacket() stamps a send time that the receiving side subtracts from its own clock reading
 * to get the latency.
 */
#include "FacadePair.h"

#include "voip/base/Clock.h"
#include "voip/transport/JTransport.h"
#include "voip/transport/JTransportCore.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/TransportChannel.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace transportpair {

namespace {

int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr size_t kRtpHeader = 12;

}  // namespace

std::string MakeRtpPacket(const std::string& channel, uint16_t sequence, uint32_t ssrc, size_t size)
{
    const bool video = channel.rfind("video", 0) == 0;
    // A size below 20 is raised to 20, so the header and the 8-byte time stamp always fit.
    std::string packet(std::max(size, kRtpHeader + 8), '\0');
    // The timestamp follows from the sequence alone: audio packet 1000 gets 160000, written below
    // as bytes 00 02 71 00. It starts again at 0 when the sequence wraps.
    const uint32_t timestamp = sequence * (video ? 1800u : 160u);
    const uint8_t header[kRtpHeader] = {0x80, static_cast<uint8_t>(video ? 96 : 0),
                                        static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence),
                                        static_cast<uint8_t>(timestamp >> 24), static_cast<uint8_t>(timestamp >> 16),
                                        static_cast<uint8_t>(timestamp >> 8), static_cast<uint8_t>(timestamp),
                                        static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                                        static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    std::memcpy(packet.data(), header, kRtpHeader);
    const int64_t now = NowUs();
    // Copied in host byte order, unlike the header; that works because the same process reads it
    // back.
    std::memcpy(packet.data() + kRtpHeader, &now, sizeof now);
    for (size_t i = kRtpHeader + 8; i < packet.size(); ++i)
        packet[i] = static_cast<char>(0xD5);  // PCMU silence
    return packet;
}

uint16_t SequenceOf(const char* data, size_t size)
{
    // A packet too short to hold a sequence gives 0, which a caller can't tell from a real
    // sequence 0.
    if (size < 4)
        return 0;
    return static_cast<uint16_t>((static_cast<uint8_t>(data[2]) << 8) | static_cast<uint8_t>(data[3]));
}

// One side: its transport and what it hears; candidates it sends go to a
// queue the pair pumps into the other side.
class Side final : public ISendMsg, public IReceiveNtf {
public:
    class Receiver final : public IReceivePkt {
    public:
        explicit Receiver(Side* side) : _side(side) {}
        void ReceivePkt(const char* data, unsigned long length, const std::string* channel) override
        {
            // Dropped before anything is counted, so the count and the lists leave such calls out
            // alike.
            if (!channel || !data || length == 0)
                return;
            const int64_t now = NowUs();
            // Atomic and raised outside the lock, so polling it needs no mutex; it can briefly run
            // ahead of the lists below.
            ++_side->received;
            std::lock_guard lock(_side->_mutex);
            Heard& heard = _side->_heard[*channel];
            heard.sequences.push_back(SequenceOf(data, length));
            heard.arrivalMs.push_back(now / 1000);
            // Shorter packets add no latency, so latencyUs can have fewer entries than sequences
            // and the two can't be paired by index.
            if (length >= kRtpHeader + 8) {
                int64_t sent = 0;
                std::memcpy(&sent, data + kRtpHeader, sizeof sent);
                heard.latencyUs.push_back(now - sent);
            }
        }

    private:
        Side* _side;
    };

    Side(bool recordsFromParams, bool stats)
    {
        if (!recordsFromParams) {
            _prm.rtpDumpMode = 0;
            _prm.logMode = 0;
        }
        // Built in the body, not the initialiser list, because _prm must have its final values
        // first.
        transport = std::make_unique<JTransport>("", _prm, stats);
        transport->SetNtfReceiver(this);
        transport->SetMsgSender(this);
    }

    ~Side() override
    {
        // Callbacks go first, then the transport, while the mutex and containers they use still
        // exist. Left to member destruction, the transport would outlive the mutex, which is
        // declared after it.
        transport->RemoveAllCallbacks();
        transport.reset();
    }

    bool SendMsg(const std::string&, const std::string& text, bool) override
    {
        // Only queues the text, so the other transport is never entered from inside this one's
        // callback.
        std::lock_guard lock(_mutex);
        _outbox.push_back(text);
        ++_candidatesSent;
        return true;
    }

    void ReceiveNtf(int code, void* data) override
    {
        // What data points to depends on the code, so other notifications must leave before the
        // cast.
        if (code != kNtfChannelWritable && code != kNtfChannelNotWritable)
            return;
        const auto* channel = static_cast<cricket::TransportChannel*>(data);
        std::lock_guard lock(_mutex);
        if (code == kNtfChannelWritable)
            _writable.insert(channel->name());
        else
            _writable.erase(channel->name());
    }

    std::deque<std::string> TakeOutbox()
    {
        std::lock_guard lock(_mutex);
        std::deque<std::string> out;
        // Swapping empties the queue under the lock and lets the caller deliver the texts without
        // holding it.
        out.swap(_outbox);
        return out;
    }

    bool AllWritable(const std::vector<std::string>& channels)
    {
        std::lock_guard lock(_mutex);
        for (const std::string& channel : channels) {
            if (!_writable.count(channel))
                return false;
        }
        return true;
    }

    Heard HeardOn(const std::string& channel)
    {
        std::lock_guard lock(_mutex);
        return _heard[channel];
    }
    void ResetHeard()
    {
        std::lock_guard lock(_mutex);
        // Leaves received alone, so that count keeps running across resets.
        _heard.clear();
    }
    int CandidatesSent()
    {
        std::lock_guard lock(_mutex);
        return _candidatesSent;
    }

    JTransportPrm _prm;
    std::unique_ptr<JTransport> transport;
    std::atomic<uint64_t> received = 0;
    Receiver receiver{this};

private:
    std::mutex _mutex;
    std::deque<std::string> _outbox;
    std::set<std::string> _writable;
    std::map<std::string, Heard> _heard;
    int _candidatesSent = 0;
};

FacadePair::FacadePair(const std::vector<std::string>& channels, bool statsOnA) : _channels(channels)
{
    // Set before either transport exists, so both are created under the loopback scope.
    JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
    _sides[0] = std::make_unique<Side>(true, statsOnA);
    _sides[1] = std::make_unique<Side>(false, false);
    // Both sides get all their channels before either connects.
    for (auto& side : _sides) {
        for (const std::string& channel : _channels)
            side->transport->CreateChannel(channel, &side->receiver);
    }
    for (auto& side : _sides)
        side->transport->Connect();
}

FacadePair::~FacadePair()
{
    _sides[0].reset();
    _sides[1].reset();
}

int FacadePair::Pump()
{
    int handed = 0;
    for (int from = 0; from < 2; ++from) {
        // Texts that B queues while taking A's are still collected in this call, on the second
        // pass; new ones from A wait for the next call.
        for (const std::string& text : _sides[from]->TakeOutbox()) {
            _sides[1 - from]->transport->ReceiveMsg(text);
            ++handed;
        }
    }
    return handed;
}

bool FacadePair::WaitWritable(int timeoutMs)
{
    const int64_t deadline = NowUs() + int64_t{timeoutMs} * 1000;
    // Pumps before each check because candidates move only that way. A timeout of 0 normally
    // returns false without a check.
    while (NowUs() < deadline) {
        Pump();
        if (_sides[0]->AllWritable(_channels) && _sides[1]->AllWritable(_channels))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

int FacadePair::Send(int side, const std::string& channel, const std::string& packet)
{
    // The side isn't range-checked and must be 0 or 1. The result is SendPkt()'s own; RunPair()
    // takes zero or less as not sent.
    return _sides[side]->transport->SendPkt(packet.data(), packet.size(), &channel);
}

JTransport& FacadePair::transport(int side)
{
    return *_sides[side]->transport;
}

Heard FacadePair::heard(int side, const std::string& channel) const
{
    return _sides[side]->HeardOn(channel);
}

int FacadePair::candidatesSent(int side) const
{
    return _sides[side]->CandidatesSent();
}

uint64_t FacadePair::receivedCount(int side) const
{
    return _sides[side]->received.load();
}

void FacadePair::ResetHeard()
{
    for (auto& side : _sides)
        side->ResetHeard();
}

}  // namespace transportpair
